// The time keywords' check: dates read as the standard writes them, and one
// header per finding, with the headers that must give none.
#include "fits_time.h"
#include "time_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using obsfix::DateForm;
using obsfix::Finding;

std::string card(const std::string &text)
{
    std::string padded = text;
    padded.resize(80, ' ');
    return padded;
}

// A primary header of these cards, blank-filled to whole blocks after END.
std::string header_of(const std::vector<std::string> &cards)
{
    std::string bytes = card("SIMPLE  =                    T") +
                        card("BITPIX  =                   16") + card("NAXIS   =                    0");
    for (const std::string &c : cards)
        bytes += card(c);
    bytes += card("END");
    bytes.resize((bytes.size() + 2879) / 2880 * 2880, ' ');
    return bytes;
}

std::vector<Finding> findings_of(const std::vector<std::string> &cards, double tolerance = 0.001)
{
    std::string header = header_of(cards);
    std::vector<Finding> findings;
    obsfix::CheckOptions options;
    options.tolerance = tolerance;
    obsfix::check_header(reinterpret_cast<const unsigned char *>(header.data()), header.size(), 0,
                         options, &findings);
    return findings;
}

std::string codes_of(const std::vector<Finding> &findings)
{
    std::string codes;
    for (const Finding &f : findings)
        codes += (codes.empty() ? "" : " ") + f.code;
    return codes;
}

TEST(FitsDate, FormsAsTheStandardWritesThem)
{
    struct Case {
        const char *text;
        const char *scale;
        DateForm form;
    } cases[] = {
        {"2016-03-01T21:13:35", "UTC", DateForm::date_time},
        {"2016-03-01T21:13:35.123456", "UTC", DateForm::date_time},
        {"2016-03-01", "UTC", DateForm::date_only},
        {"+12016-03-01", "TT", DateForm::date_only},    // the signed five-digit year
        {"01/03/96", "UTC", DateForm::date_only},        // the old form: 1996
        {"2016-03-01 21:13:35", "UTC", DateForm::space},
        {"2016-3-01T21:13:35", "UTC", DateForm::malformed},   // a dropped zero
        {"2016-03-01T21:13", "UTC", DateForm::malformed},     // a defaulted field
        {"16-03-01", "UTC", DateForm::malformed},             // a two-digit year
        {"2016-03-01T21:13:35.", "UTC", DateForm::malformed}, // a point without digits
        {"2016-03-01T21:13:35Z", "UTC", DateForm::malformed},
        {"", "UTC", DateForm::malformed},
        {"2016-02-30", "UTC", DateForm::impossible},
        {"2016-13-01", "UTC", DateForm::impossible},
        {"2016-03-01T24:00:00", "UTC", DateForm::impossible},
        {"2016-03-01T23:60:00", "UTC", DateForm::impossible},
        {"31/02/96", "UTC", DateForm::impossible},
        // A 60th second exists only where a leap second was inserted, and
        // only in UTC.
        {"2016-12-31T23:59:60", "UTC", DateForm::date_time},
        {"2016-12-31T23:59:60.999", "UTC", DateForm::date_time},
        {"2016-12-30T23:59:60", "UTC", DateForm::impossible},
        {"2016-12-31T23:59:60", "TT", DateForm::impossible},
    };
    for (const Case &c : cases)
        EXPECT_EQ(obsfix::read_fits_date(c.text, c.scale).form, c.form) << c.text << " " << c.scale;
}

TEST(FitsDate, TheOldFormIsTheTwentiethCentury)
{
    obsfix::FitsDate old = obsfix::read_fits_date("01/03/96", "UTC");
    obsfix::FitsDate iso = obsfix::read_fits_date("1996-03-01", "UTC");
    EXPECT_EQ(old.instant.day, iso.instant.day);
    EXPECT_EQ(iso.instant.day, 50143);
}

TEST(FitsDate, MjdKeepsEveryDigitOfADecimal)
{
    struct Case {
        const char *text;
        double day, fraction;
    } cases[] = {
        {"57000.123456789012", 57000, 0.123456789012},
        {"57000", 57000, 0},
        {"-12.25", -13, 0.75},
        {"5.7000125E4", 57000, 0.125},
        {"5.7000125D4", 57000, 0.125},
    };
    for (const Case &c : cases) {
        obsfix::Instant instant;
        ASSERT_TRUE(obsfix::read_mjd(c.text, &instant)) << c.text;
        EXPECT_EQ(instant.day, c.day) << c.text;
        EXPECT_NEAR(instant.fraction, c.fraction, 1e-15) << c.text;
    }
    obsfix::Instant unused;
    EXPECT_FALSE(obsfix::read_mjd("NaN", &unused));
    EXPECT_FALSE(obsfix::read_mjd("57000.1.2", &unused));
    EXPECT_EQ(obsfix::format_mjd(obsfix::Instant{57000, 0.123456789012}), "57000.12345678901");
    EXPECT_EQ(obsfix::format_mjd(obsfix::Instant{57000, 0.999999999999999}), "57001.00000000000");
    EXPECT_EQ(obsfix::format_mjd(obsfix::Instant{-13, 0.75}), "-12.25000000000");
}

TEST(FitsDate, ScalesReachUtcThroughTheLeapSecondTable)
{
    // 2017-01-01: TAI - UTC = 37 s, TT - TAI = 32.184 s, TAI - GPS = 19 s.
    obsfix::Instant noon = obsfix::read_fits_date("2017-01-01T12:00:00", "UTC").instant;
    struct Case {
        const char *scale;
        double ahead_of_utc;  // seconds
    } cases[] = {{"UTC", 0}, {"TAI", 37}, {"TT", 69.184}, {"GPS", 18}, {"TDB", 69.184}};
    for (const Case &c : cases) {
        obsfix::Instant utc;
        ASSERT_TRUE(obsfix::to_utc(obsfix::instant_plus(noon, c.ahead_of_utc), c.scale, &utc))
            << c.scale;
        // TDB differs from TT by under 2 ms.
        EXPECT_NEAR(obsfix::seconds_between(utc, noon), 0, c.scale[1] == 'D' ? 2e-3 : 1e-6)
            << c.scale;
    }
    obsfix::Instant unused;
    EXPECT_FALSE(obsfix::to_utc(noon, "LOCAL", &unused));
    EXPECT_FALSE(obsfix::to_utc(noon, "UT1", &unused));
    // Across the leap second at the end of 2016, one more SI second.
    obsfix::Instant before = obsfix::read_fits_date("2016-12-31T23:59:59", "UTC").instant;
    obsfix::Instant after = obsfix::read_fits_date("2017-01-01T00:00:00", "UTC").instant;
    EXPECT_NEAR(obsfix::seconds_between_in(after, before, "UTC"), 2.0, 1e-9);
}

// Seconds added in a scale: SI seconds through TAI in UTC, so that the day
// of a leap second lasts 86,401 s; evenly elsewhere.  Expected values from
// astropy.time (Time(start, scale=...) + seconds * u.s).
TEST(FitsDate, SecondsAreAddedAsTheScaleCountsThem)
{
    struct Case {
        const char *start, *scale;
        double seconds;
        const char *expected;
    } cases[] = {
        {"2016-12-31T12:00:00", "UTC", 3600, "2016-12-31T13:00:00.000"},
        {"2016-12-31T00:00:00", "UTC", 86401, "2017-01-01T00:00:00.000"},
        {"2016-12-31T00:00:00", "UTC", 86400.5, "2016-12-31T23:59:60.500"},
        {"2016-12-31T23:59:30", "UTC", 45, "2017-01-01T00:00:14.000"},
        {"2015-06-30T23:00:00", "UTC", 7200, "2015-07-01T00:59:59.000"},
        {"2017-01-01T00:00:14", "UTC", -45, "2016-12-31T23:59:30.000"},
        {"2016-12-31T00:00:00", "TT", 86400, "2017-01-01T00:00:00.000"},
        {"2020-01-01T10:00:00", "UTC", 300, "2020-01-01T10:05:00.000"},
    };
    for (const Case &c : cases) {
        obsfix::Instant start = obsfix::read_fits_date(c.start, c.scale).instant;
        obsfix::Instant end = obsfix::instant_plus_in(start, c.seconds, c.scale);
        EXPECT_EQ(obsfix::format_fits_date(end, c.scale, 3), c.expected)
            << c.start << " + " << c.seconds << " s " << c.scale;
    }
    // The day of a leap second, from its start to the next day's.
    obsfix::Instant day = obsfix::read_fits_date("2016-12-31", "UTC").instant;
    EXPECT_NEAR(obsfix::seconds_between_in(obsfix::next_day(day), day, "UTC"), 86401.0, 1e-6);
}

// One header per finding: the cards, and the codes found, in order.
TEST(TimeCheck, OneHeaderPerFinding)
{
    struct Case {
        std::vector<std::string> cards;
        const char *codes;
    } cases[] = {
        // Consistent headers: nothing to say.
        {{"DATE-OBS= '2020-01-01T10:00:00'", "MJD-OBS =       58849.41666667"}, ""},
        {{"DATE-OBS= '2020-01-01T10:00:00'", "DATE-BEG= '2020-01-01T10:00:00'",
          "DATE-AVG= '2020-01-01T10:02:30'", "DATE-END= '2020-01-01T10:05:00'",
          "XPOSURE =                300.0", "TELAPSE =                300.0",
          "DATE    = '2020-01-02T00:00:00'"},
         ""},
        {{"DATE-OBS= '2020-01-01'", "TIME-OBS= '10:00:00'", "MJD-OBS =       58849.41666667"},
         ""},
        {{"DATE-OBS= '02/01/96'"}, ""},
        {{"TIMESYS = 'TT      '", "DATE-OBS= '2020-01-01T10:00:00' / start, TT"}, ""},
        // Syntax.
        {{"DATE-OBS= '2020-01-01 10:00:00'"}, "date-space"},
        {{"DATE-OBS= '20-01-01'"}, "date-form"},
        {{"DATE-OBS= '2020-01-01T10:00'"}, "date-form"},
        {{"DATE-OBS=           2020.00001"}, "date-form"},
        {{"DATE-BEG= '2020-02-30T00:00:00'"}, "date-impossible"},
        {{"DATE    = '2020-01-01T25:00:00'"}, "date-impossible"},
        {{"TIME-OBS= '10:00'", "DATE-OBS= '2020-01-01'"}, "date-form"},
        {{"MJD-OBS = 'soon'"}, "number-form"},
        // A leap second is a real second in UTC.
        {{"DATE-OBS= '2016-12-31T23:59:60'", "MJD-OBS =   57753.999988425926"}, ""},
        // On that day, times counted from a reference or from midnight are
        // SI seconds; MJD-x is ERFA's (and astropy's) day fraction.
        {{"DATEREF = '2016-12-31T00:00:00'", "TSTART  =              43200.0",
          "TSTOP   =              86400.5", "DATE-BEG= '2016-12-31T12:00:00'",
          "DATE-END= '2016-12-31T23:59:60.5'"},
         ""},
        {{"DATE-OBS= '2016-12-31'", "TIME-OBS= '12:00:00'", "MJD-OBS =   57753.499994213031"},
         ""},
        {{"DATE-OBS= '2016-12-31'", "MJD-OBS =   57753.999994213031"}, ""},
        {{"DATE-OBS= '2016-12-31T12:00:00'", "MJD-OBS =              57753.5"}, "date-mjd"},
        // DATE-x against MJD-x; the MJD wins for everything after.
        {{"DATE-OBS= '2020-01-01T10:00:00'", "MJD-OBS =              58849.0"}, "date-mjd"},
        {{"DATE-END= '2020-01-01T10:00:00'", "MJD-END =       58849.41666780"}, "date-mjd"},
        {{"DATE-OBS= '2020-01-01'", "MJD-OBS =              58850.5"}, "date-mjd"},
        // Order.
        {{"DATE-BEG= '2020-01-01T10:05:00'", "DATE-END= '2020-01-01T10:00:00'"}, "order"},
        {{"DATE-BEG= '2020-01-01T10:00:00'", "DATE-AVG= '2020-01-01T10:06:00'",
          "DATE-END= '2020-01-01T10:05:00'"},
         "order"},
        // TSTART and TSTOP, from MJDREF or MJDREFI + MJDREFF, in TIMEUNIT.
        {{"MJDREF  =              58849.0", "TSTART  =              36000.0",
          "DATE-BEG= '2020-01-01T10:00:00'"},
         ""},
        {{"MJDREFI =                58849", "MJDREFF =                  0.5", "TIMEUNIT= 'h       '",
          "TSTART  =                -2.00", "TSTOP   =                -1.00",
          "DATE-BEG= '2020-01-01T10:00:00'", "DATE-END= '2020-01-01T11:00:01'"},
         "tstop"},
        {{"JDREF   =            2458849.5", "TSTART  =              36001.0",
          "DATE-BEG= '2020-01-01T10:00:00'"},
         "tstart"},
        {{"DATEREF = '2020-01-01T00:00:00'", "TSTART  =              36000.0",
          "MJD-BEG =       58849.41666667"},
         ""},
        {{"MJDREF  =              58849.0", "TIMEUNIT= 'ta      '", "TSTART  =                  1.0",
          "DATE-BEG= '2020-01-01T10:00:00'"},
         "timeunit"},
        // DATE-OBS is the start.
        {{"DATE-OBS= '2020-01-01T10:02:30'", "DATE-BEG= '2020-01-01T10:00:00'"}, "obs-beg"},
        {{"DATE-OBS= '2020-01-01T10:00:00'", "TIME-OBS= '10:00:01'"}, "time-obs"},
        // Durations.
        {{"DATE-BEG= '2020-01-01T10:00:00'", "DATE-END= '2020-01-01T10:05:00'",
          "XPOSURE =                301.0"},
         "exposure-long"},
        {{"DATE-BEG= '2020-01-01T10:00:00'", "DATE-END= '2020-01-01T10:05:00'",
          "EXPOSURE=                300.5"},
         "exposure-long"},
        {{"DATE-BEG= '2020-01-01T10:00:00'", "DATE-END= '2020-01-01T10:05:00'",
          "TELAPSE =                290.0"},
         "telapse"},
        {{"DATE-BEG= '2020-01-01T10:00:00'", "DATE-END= '2020-01-01T10:05:00'",
          "TIMEUNIT= 'min     '", "TELAPSE =                  5.0", "XPOSURE =                  4.5"},
         ""},
        // Time scales.
        {{"TIMESYS = 'UTCX    '"}, "timesys"},
        // The standard writes scales in upper case: 'utc' is no scale, and
        // is not taken for UTC (nor its leap seconds applied).
        {{"TIMESYS = 'utc     '"}, "timesys"},
        {{"TIMESYS = 'tt      '", "DATE-OBS= '2020-01-01T10:00:00' / start, TT"}, "timesys"},
        {{"TIMESYS = 'TAI     '", "DATE-OBS= '2020-01-01T10:00:00' / UT exposure start time"},
         "ut-comment"},
        {{"TIMESYS = 'UTC     '", "DATE-OBS= '2020-01-01T10:00:00' / UT exposure start time"}, ""},
        {{"DATE-OBS= '2020-01-01T10:00:00' / UT exposure start time"}, ""},
        // DATE, the writing, in UTC; DATE-END in TT is 69.184 s ahead.
        {{"DATE    = '2020-01-01T10:00:30'", "DATE-END= '2020-01-01T10:01:00'"}, "date-written"},
        {{"TIMESYS = 'TT      '", "DATE    = '2020-01-01T10:00:30'",
          "DATE-END= '2020-01-01T10:01:00'"},
         ""},
        {{"TIMESYS = 'TT      '", "DATE    = '2020-01-01T09:59:00'",
          "DATE-END= '2020-01-01T10:01:00'"},
         "date-written"},
        {{"DATE    = '2020-01-01'", "DATE-END= '2020-01-01T23:00:00'"}, ""},
        {{"TIMESYS = 'TDB     '", "DATE    = '2020-01-01T09:59:55'",
          "MJD-END =       58849.41666667"},
         ""},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &text : c.cards)
            shown += "\n  " + text;
        EXPECT_EQ(codes_of(findings_of(c.cards)), c.codes) << shown;
    }
}

TEST(TimeCheck, AFindingNamesItsKeywordsValuesAndDifference)
{
    std::vector<Finding> findings =
        findings_of({"DATE-OBS= '2020-01-01T10:00:00'", "MJD-OBS =       58849.41666782"});
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].code, "date-mjd");
    EXPECT_EQ(findings[0].keywords, (std::vector<std::string>{"DATE-OBS", "MJD-OBS"}));
    EXPECT_EQ(findings[0].values,
              (std::vector<std::string>{"2020-01-01T10:00:00", "58849.41666782"}));
    ASSERT_TRUE(findings[0].has_difference);
    EXPECT_NEAR(findings[0].difference, -0.099648, 1e-6);  // DATE-OBS - MJD-OBS
}

TEST(TimeCheck, TheToleranceDecides)
{
    std::vector<std::string> cards = {"DATE-OBS= '2020-01-01T10:00:00.0005'",
                                      "DATE-BEG= '2020-01-01T10:00:00'"};
    EXPECT_EQ(codes_of(findings_of(cards, 0.001)), "");
    EXPECT_EQ(codes_of(findings_of(cards, 0.0001)), "obs-beg");
    // Microseconds count: a date with six decimals against its MJD.
    std::vector<std::string> fine = {"DATE-OBS= '2020-01-01T10:00:00.000010'",
                                     "MJD-OBS =    58849.416666666667"};
    EXPECT_EQ(codes_of(findings_of(fine, 0.000005)), "date-mjd");
    EXPECT_EQ(codes_of(findings_of(fine, 0.000015)), "");
}

} // namespace
