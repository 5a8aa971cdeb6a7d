/*
 * Checks the start-time arithmetic: date text read into Julian days, the rule a date selects, and
 * a start computed from a date, an exposure and a readout time, then written as text to whole
 * seconds. Each TEST runs a table of cases through the function under test and tags any failure
 * with its input text. The helpers start_text and start_text_across chain parsing, computing and
 * formatting as a caller would. They turn a nonzero status into the text "status N", so a failure
 * shows up in the same string comparison.
 */
#include "start_time.h"

#include "mycommon.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using obsfix::DateRule;

TEST(DateText, ParsesFitsDates)
{
    // Each expected value is the Julian day of the date in the text. The old DD/MM/YY cases show
    // that the year is always taken as 19YY, with 00 meaning 1900.
    struct Case { const char *text; double expected_jd; };
    const Case cases[] = {
        {"2015-07-02T12:00:00", 2457206.0},
        {"2014-09-26T00:00:00", 2456926.5},
        {"2014-09-26", 2456926.5},             // a date alone is 0h UT
        {"2015-07-02T06:00:00.5", 2457205.75 + 0.5 / 86400},
        // the form before 2000: DD/MM/YY, always 19YY
        {"10/01/15", 2420507.5},   // 1915-01-10
        {"31/12/99", 2451543.5},   // 1999-12-31
        {"01/01/00", 2415020.5},   // 1900-01-01
    };
    for (const Case &c : cases) {
        double value = 0;
        // A status of 0 means success; the value is checked only to within 1e-9 days.
        EXPECT_EQ(obsfix::date_text_to_jd(c.text, &value), 0) << c.text;
        EXPECT_NEAR(value, c.expected_jd, 1e-9) << c.text;
    }
}

TEST(DateText, RefusesIncompleteOrBadDates)
{
    // Each text must give BAD_DATE: missing seconds, a non-numeric or out-of-range field, a
    // leading space, an unpadded month, trailing text, a time alone, month 13 in the old form, the
    // old form with a time, and an overlong fraction.
    for (const char *text : {"", "hello", "2015-01-10T00:10", "2015-01-10Tnan:00:00",
                             "2015-01-10T00:10:xx", "2015-13-10", "2015-02-30",
                             "2015-01-10T25:00:00", " 2015-01-10", "2015-1-10",
                             "2015-01-10T00:10:00 junk",
                             "12:00:00", "10/13/15", "10/01/15T00:00:00",
                             "2015-01-10T00:10:00.0000000000000000000000000000000000000000000000000000000000000001"}) {
        double value = 0;
        EXPECT_EQ(obsfix::date_text_to_jd(text, &value), BAD_DATE) << text;
    }
}

// The thresholds are 2457206.0 (2015-07-02T12:00:00 in the parse test) and 2456926.5 (2014-09-26).
// A day equal to a threshold takes the later rule. nextafter toward 0 gives the largest double
// below it, which takes the earlier rule. NaN selects no rule.
TEST(Rules, ThresholdsAreInclusiveFromBelow)
{
    EXPECT_EQ(obsfix::rule_for(2457206.0), DateRule::copy_date_beg);
    EXPECT_EQ(obsfix::rule_for(std::nextafter(2457206.0, 0)), DateRule::computed_start);
    EXPECT_EQ(obsfix::rule_for(2456926.5), DateRule::computed_start);
    EXPECT_EQ(obsfix::rule_for(std::nextafter(2456926.5, 0)), DateRule::copy_date);
    EXPECT_EQ(obsfix::rule_for(NAN), DateRule::none);
}

// Parses the date, computes the start from it, and formats the result into a 200-byte buffer.
std::string start_text(const char *date, double exposure, double readtime)
{
    double date_jd = 0;
    EXPECT_EQ(obsfix::date_text_to_jd(date, &date_jd), 0);
    char text[200];
    int status = obsfix::format_start(obsfix::computed_start_jd(date_jd, exposure, readtime),
                                      text, sizeof text);
    return status == 0 ? std::string(text) : "status " + std::to_string(status);
}

// Rounds to the nearest whole second and carries through minutes, days and years. In the last
// case, the bare date counts as 0h, and an hour before that falls on the previous day at 23:00.
TEST(Start, ComputedAndRounded)
{
    struct Case { const char *date; double exposure, readtime; const char *expected; };
    const Case cases[] = {
        {"2015-01-10T00:10:00", 30, 1.0E-05, "2015-01-10T00:08:48"},   // 00:08:48.057
        {"2015-01-01T00:00:10", 20, 0, "2014-12-31T23:59:50"},         // across the year
        {"2015-01-10T00:10:00", 60.3, 0, "2015-01-10T00:09:00"},       // 00:08:59.7 carries
        {"2015-01-01T00:00:00.4", 0.8, 0, "2015-01-01T00:00:00"},      // 23:59:59.6 carries a year
        {"2015-03-01T00:01:00", 60, 0, "2015-03-01T00:00:00"},         // whole minute
        {"2015-01-10T00:10:00", 0.4, 0, "2015-01-10T00:10:00"},        // 00:09:59.6 rounds up
        {"2015-01-10", 3600, 0, "2015-01-09T23:00:00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(start_text(c.date, c.exposure, c.readtime), c.expected) << c.date;
}

// Only years 0000 through 9999 can be written. The last refused case lies a fraction of a second
// before the end of 9999, so it is refused once rounding to whole seconds would carry it into the
// year 10000.
TEST(Start, OutsideTheCalendarIsRefused)
{
    char text[200];
    EXPECT_EQ(obsfix::format_start(NAN, text, sizeof text), BAD_DATE);
    EXPECT_EQ(obsfix::format_start(INFINITY, text, sizeof text), BAD_DATE);
    EXPECT_EQ(obsfix::format_start(jd(-1, 1, 1, 0), text, sizeof text), BAD_DATE);
    EXPECT_EQ(obsfix::format_start(jd(10000, 1, 1, 0), text, sizeof text), BAD_DATE);
    EXPECT_EQ(obsfix::format_start(jd(9999, 12, 31, 23.9999999), text, sizeof text), BAD_DATE);
    EXPECT_EQ(obsfix::format_start(jd(0, 1, 1, 0), text, sizeof text), 0);
    EXPECT_STREQ(text, "0000-01-01T00:00:00");
}

} // namespace

namespace {

// Unlike start_text, this passes the date text itself to computed_start_text, along with its
// Julian day.
std::string start_text_across(const char *date, double exposure, double readtime)
{
    double date_jd = 0;
    EXPECT_EQ(obsfix::date_text_to_jd(date, &date_jd), 0);
    char text[200];
    int status = obsfix::computed_start_text(date, date_jd, exposure, readtime, text, sizeof text);
    return status == 0 ? std::string(text) : "status " + std::to_string(status);
}

// The middle rule counts SI seconds: across the leap second at the end of
// 2015-06-30 the start is one second later than a day count gives, and may
// be 23:59:60 itself; away from it, the text of the day count.  The
// expected values are astropy.time's (UTC - seconds, rounded).
TEST(Start, AcrossTheLeapSecondOf2015)
{
    struct Case { const char *date; double exposure, readtime; const char *expected; };
    const Case cases[] = {
        {"2015-07-01T00:00:10", 20, 0, "2015-06-30T23:59:51"},
        {"2015-07-01T00:00:10", 11, 0, "2015-06-30T23:59:60"},
        {"2015-07-01T00:00:00", 0.4, 0, "2015-07-01T00:00:00"},   // 23:59:60.6 rounds up
        {"2015-07-01T00:00:30", 60, 0, "2015-06-30T23:59:31"},
        {"2015-07-01T00:10:00", 30, 1.0E-05, "2015-07-01T00:08:48"},  // after it: as ever
        {"2015-06-30T23:59:50", 20, 0, "2015-06-30T23:59:30"},    // before it: as ever
        {"2015-01-10T00:10:00", 30, 1.0E-05, "2015-01-10T00:08:48"},
        {"2015-01-01T00:00:00.4", 0.8, 0, "2015-01-01T00:00:00"},
    };
    // A failure message names both the date and the exposure, since several cases share one date.
    for (const Case &c : cases)
        EXPECT_EQ(start_text_across(c.date, c.exposure, c.readtime), c.expected)
            << c.date << " - " << c.exposure;
}

} // namespace
