/*
 * Reads FITS dates, times of day, MJD numbers and time units into two-part Instants, writes
 * Instants back as FITS text, and converts between time scales through ERFA. read_fits_date checks
 * the text's form with read_old_date, read_calendar_date and read_clock, then passes the fields to
 * calendar_instant, where ERFA's eraDtf2d both judges and converts them. julian_parts and
 * from_julian_parts translate between the MJD day and fraction of an Instant and ERFA's two-part
 * Julian dates, and normalized keeps the fraction in [0, 1) by moving whole days. The UTC variants
 * of arithmetic work in TAI so that leap seconds count, and fall back to plain 86,400-second days
 * when ERFA refuses.
 */
#include "fits_time.h"

#include "fits_card.h"

#include <erfa.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace obsfix {

namespace {

constexpr double seconds_per_day = 86400.0;
constexpr double mjd_zero = 2400000.5;  // the Julian date of MJD 0

// floor also handles negatives: normalized(100, 1.25) is {101, 0.25} and normalized(100, -0.25) is
// {99, 0.75}.
Instant normalized(double day, double fraction)
{
    double whole = std::floor(fraction);
    return Instant{day + whole, fraction - whole};
}

// ERFA's two-part Julian date from an instant: the first part is the
// day's start, exact in a double.
void julian_parts(const Instant &instant, double *d1, double *d2)
{
    *d1 = instant.day + mjd_zero;
    *d2 = instant.fraction;
}

// The whole day is taken from d1 and any remainder of it is added to d2: d1 = 2457754.5 and d2 =
// 0.25 give mjd_part 57754, so the result is {57754, 0.25}.
Instant from_julian_parts(double d1, double d2)
{
    double mjd_part = d1 - mjd_zero;
    double whole = std::floor(mjd_part);
    return normalized(whole, (mjd_part - whole) + d2);
}

// ERFA treats "UTC" alone as the scale with leap seconds.
const char *erfa_scale(const std::string &scale)
{
    // An empty scale is handled as UTC; every other scale goes to ERFA as "TAI", that is, as even
    // days without leap seconds.
    return is_utc_scale(scale) || scale.empty() ? "UTC" : "TAI";
}

bool digits_at(const std::string &text, std::size_t at, std::size_t count)
{
    // Positions past the end read as false, so callers may probe without checking the length
    // first.
    if (at + count > text.size())
        return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// Only called where digits_at has vouched for the digits, so atoi sees digits alone.
int number_at(const std::string &text, std::size_t at, std::size_t count)
{
    return std::atoi(text.substr(at, count).c_str());
}

// "hh:mm:ss[.s...]" at `at`, to the end of the text.
bool read_clock(const std::string &text, std::size_t at, int *hour, int *minute, double *second)
{
    if (!digits_at(text, at, 2) || text.size() < at + 8 || text[at + 2] != ':' ||
        !digits_at(text, at + 3, 2) || text[at + 5] != ':' || !digits_at(text, at + 6, 2))
        return false;
    std::size_t end = at + 8;
    // Whatever follows the seconds must be a point and at least one digit, then digits to the end:
    // "12:00:00." and "12:00:00Z" are both refused.
    if (end < text.size()) {
        if (text[end] != '.' || !digits_at(text, end + 1, 1))
            return false;
        ++end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end != text.size())
            return false;
    }
    *hour = number_at(text, at, 2);
    *minute = number_at(text, at + 3, 2);
    *second = std::strtod(text.c_str() + at + 6, nullptr);
    return true;
}

// The date part: [+-]YYYYY or YYYY, "-MM-DD"; the offset after it, or 0.
std::size_t read_calendar_date(const std::string &text, int *year, int *month, int *day)
{
    // A leading sign means a five-digit year ("+02016-..."), otherwise exactly four digits;
    // text[0] needs a non-empty text, which read_fits_date makes sure of.
    std::size_t year_digits = text[0] == '+' || text[0] == '-' ? 5 : 4;
    std::size_t at = year_digits == 5 ? 1 : 0;
    if (!digits_at(text, at, year_digits))
        return 0;
    std::size_t after_year = at + year_digits;
    if (text.size() < after_year + 6 || text[after_year] != '-' ||
        !digits_at(text, after_year + 1, 2) || text[after_year + 3] != '-' ||
        !digits_at(text, after_year + 4, 2))
        return 0;
    *year = number_at(text, at, year_digits) * (text[0] == '-' ? -1 : 1);
    *month = number_at(text, after_year + 1, 2);
    *day = number_at(text, after_year + 4, 2);
    // "2016-12-31T10:00:00" gives 10; a real offset is never 0, so 0 can mean failure.
    return after_year + 6;
}

// The old form DD/MM/YY, which means 19YY.
bool read_old_date(const std::string &text, int *year, int *month, int *day)
{
    // Exactly eight characters: "31/12/99" reads as 1999-12-31.
    if (text.size() != 8 || !digits_at(text, 0, 2) || text[2] != '/' || !digits_at(text, 3, 2) ||
        text[5] != '/' || !digits_at(text, 6, 2))
        return false;
    *day = number_at(text, 0, 2);
    *month = number_at(text, 3, 2);
    *year = 1900 + number_at(text, 6, 2);
    return true;
}

// The instant of a calendar date and time through ERFA, which also judges
// it; false for an impossible one.
bool calendar_instant(const std::string &scale, int year, int month, int day, int hour,
                      int minute, double second, Instant *instant)
{
    double d1 = 0, d2 = 0;
    // ERFA's status: negative for a field out of range, bit 2 for a second
    // past the day's end (a 60th second without a leap second), bit 1 only
    // warns of a year outside the leap-second table.
    int status = eraDtf2d(erfa_scale(scale), year, month, day, hour, minute, second, &d1, &d2);
    if (status < 0 || (status & 2) != 0)
        return false;
    *instant = from_julian_parts(d1, d2);
    return true;
}

} // namespace

// Days and fractions are subtracted apart, so the large day numbers cancel exactly before the
// small fractions are added.
double seconds_between(const Instant &a, const Instant &b)
{
    return ((a.day - b.day) + (a.fraction - b.fraction)) * seconds_per_day;
}

double seconds_between_in(const Instant &a, const Instant &b, const std::string &scale)
{
    if (!is_utc_scale(scale))
        return seconds_between(a, b);
    double a1 = 0, a2 = 0, b1 = 0, b2 = 0, ta1 = 0, ta2 = 0, tb1 = 0, tb2 = 0;
    julian_parts(a, &a1, &a2);
    julian_parts(b, &b1, &b2);
    // Where ERFA cannot take either date to TAI, the plain difference without leap seconds is
    // given instead.
    if (eraUtctai(a1, a2, &ta1, &ta2) < 0 || eraUtctai(b1, b2, &tb1, &tb2) < 0)
        return seconds_between(a, b);
    return seconds_between(from_julian_parts(ta1, ta2), from_julian_parts(tb1, tb2));
}

Instant instant_plus(const Instant &instant, double seconds)
{
    double days = seconds / seconds_per_day;
    // trunc splits the days toward zero and normalized folds back what is left: {100, 0.25} minus
    // 43,200 s gives whole 0, fraction -0.25, and so {99, 0.75}.
    double whole = std::trunc(days);
    return normalized(instant.day + whole, instant.fraction + (days - whole));
}

Instant instant_plus_in(const Instant &instant, double seconds, const std::string &scale)
{
    if (!is_utc_scale(scale))
        return instant_plus(instant, seconds);
    double u1 = 0, u2 = 0, t1 = 0, t2 = 0;
    julian_parts(instant, &u1, &u2);
    if (eraUtctai(u1, u2, &t1, &t2) < 0)
        return instant_plus(instant, seconds);
    // TAI counts SI seconds evenly; ERFA's UTC day of a leap second is
    // 86,401 of them, which eraTaiutc gives back.
    Instant tai = instant_plus(from_julian_parts(t1, t2), seconds);
    julian_parts(tai, &t1, &t2);
    // Should the way back to UTC fail, the move is made in even days instead.
    if (eraTaiutc(t1, t2, &u1, &u2) < 0)
        return instant_plus(instant, seconds);
    return from_julian_parts(u1, u2);
}

Instant next_day(const Instant &day_start)
{
    // Adding one whole day gives the next day's start in MJD and in ERFA's quasi-JD UTC alike,
    // whether or not the day holds a leap second.
    return normalized(day_start.day + 1, day_start.fraction);
}

FitsDate read_fits_date(const std::string &text, const std::string &scale)
{
    FitsDate date;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
    // The old form is tried first; its date stands for the day's start and seconds_of_day stays 0.
    if (read_old_date(text, &year, &month, &day)) {
        date.form = calendar_instant(scale, year, month, day, 0, 0, 0, &date.instant)
                        ? DateForm::date_only
                        : DateForm::impossible;
        return date;
    }
    // Empty text stays malformed; this check also keeps read_calendar_date from reading text[0] of
    // an empty string.
    if (text.empty())
        return date;
    std::size_t after_date = read_calendar_date(text, &year, &month, &day);
    if (after_date == 0)
        return date;
    DateForm form = DateForm::date_only;
    if (after_date < text.size()) {
        char separator = text[after_date];
        // Only 'T' or a blank may follow the date, and a full clock must run to the end of the
        // text; anything else is malformed.
        if ((separator != 'T' && separator != ' ') ||
            !read_clock(text, after_date + 1, &hour, &minute, &second))
            return date;
        form = separator == 'T' ? DateForm::date_time : DateForm::space;
    }
    // The form is right but ERFA refuses the date or time, so it is impossible and the instant is
    // left unset.
    if (!calendar_instant(scale, year, month, day, hour, minute, second, &date.instant)) {
        date.form = DateForm::impossible;
        return date;
    }
    date.form = form;
    // The fields as written: 01:02:03.5 gives 3723.5.
    date.seconds_of_day = hour * 3600.0 + minute * 60.0 + second;
    return date;
}

bool read_time_of_day(const std::string &text, double *seconds)
{
    int hour = 0, minute = 0;
    double second = 0;
    // With no date to tell whether a leap second is due, a 60th second (under 61) is let through.
    if (!read_clock(text, 0, &hour, &minute, &second) || hour > 23 || minute > 59 ||
        second >= 61)
        return false;
    *seconds = hour * 3600.0 + minute * 60.0 + second;
    return true;
}

bool read_number(const std::string &text, double *value)
{
    // Only text that fits_card_is_number accepts goes on to strtod.
    if (!fits_card_is_number(text.c_str()))
        return false;
    std::string c_form = text;
    // strtod reads no D exponent: "1.5D2" becomes "1.5E2", or 150.
    for (char &c : c_form)
        if (c == 'D')
            c = 'E';
    *value = std::strtod(c_form.c_str(), nullptr);
    // A value too large for a double, such as 1E400, becomes infinite and is refused.
    return std::isfinite(*value);
}

bool read_mjd(const std::string &text, Instant *instant)
{
    double value = 0;
    if (!read_number(text, &value))
        return false;
    // sign is 1 when the text starts with a sign, so point - sign counts the digits before the
    // point.
    std::size_t sign = text[0] == '+' || text[0] == '-' ? 1 : 0;
    std::size_t point = text.find('.');
    bool plain_decimal = text.find_first_of("ED") == std::string::npos;
    // Exponent forms, texts with no point, and more than 15 digits before the point cannot be
    // split by text, so one double is split at its floor instead.
    if (!plain_decimal || point == std::string::npos || point - sign > 15) {
        double whole = std::floor(value);
        *instant = normalized(whole, value - whole);
        return true;
    }
    // Day and fraction read apart: 57000.123456789012 keeps every digit.
    double whole = point == sign ? 0 : std::strtod(text.substr(sign, point - sign).c_str(), nullptr);
    // The fraction is read without the day's digits ahead of it, as "0.123456789012", so it keeps
    // a double's full precision.
    double fraction = std::strtod(("0" + text.substr(point)).c_str(), nullptr);
    // Both parts take the sign, and normalized then makes the fraction positive: "-1.25" gives
    // {-2, 0.75}.
    if (text[0] == '-') {
        whole = -whole;
        fraction = -fraction;
    }
    *instant = normalized(whole, fraction);
    return true;
}

// ERFA's calendar covers JD 0 to 1e9 (-4799 to about 2.7 million AD); an
// instant beyond it (or not a number) has no date and is written as none.
static bool within_calendar(const Instant &instant)
{
    // The 1e8-day bound also keeps the day within long long for the casts in format_mjd.
    return std::isfinite(instant.day) && std::isfinite(instant.fraction) &&
           std::fabs(instant.day) < 1e8;
}

std::string format_mjd(const Instant &instant)
{
    if (!within_calendar(instant))
        return "";
    constexpr long long scale = 100000000000LL;  // 11 decimals
    long long day = static_cast<long long>(instant.day);
    // Rounding a fraction just under 1 can reach scale itself; that is carried into the day.
    long long part = std::llround(instant.fraction * static_cast<double>(scale));
    if (part >= scale) {
        ++day;
        part -= scale;
    }
    char text[64];
    // A negative day with a positive fraction is written as a single signed number: {-2, 0.75}
    // gives part 75000000000 and so "-1.25000000000".
    if (day < 0 && part > 0)
        std::snprintf(text, sizeof text, "-%lld.%011lld", -day - 1, scale - part);
    else
        std::snprintf(text, sizeof text, "%lld.%011lld", day, part);
    return text;
}

std::string format_fits_date(const Instant &instant, const std::string &scale, int decimals)
{
    if (!within_calendar(instant))
        return "";
    double d1 = 0, d2 = 0;
    julian_parts(instant, &d1, &d2);
    int year = 0, month = 0, day = 0, hmsf[4] = {0, 0, 0, 0};
    // ERFA rounds to `decimals` digits and gives the fraction of the second in hmsf[3] as a whole
    // number of those digits; a negative status means it cannot.
    if (eraD2dtf(erfa_scale(scale), decimals, d1, d2, &year, &month, &day, hmsf) < 0)
        return "";
    char text[64];
    // Years 0 to 9999 take four digits; any other year takes a sign and five digits, year -1
    // becoming "-00001".
    int length = std::snprintf(text, sizeof text,
                               year >= 0 && year <= 9999 ? "%04d-%02d-%02dT%02d:%02d:%02d"
                                                         : "%+06d-%02d-%02dT%02d:%02d:%02d",
                               year, month, day, hmsf[0], hmsf[1], hmsf[2]);
    if (decimals > 0)
        std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%0*d",
                      decimals, hmsf[3]);
    return text;
}

bool is_time_scale(const std::string &scale)
{
    // Compared exactly, so the case of the letters matters.
    static const char *const scales[] = {"TAI", "TT",  "TDT", "ET",  "IAT", "UT1",  "UTC",
                                         "GMT", "GPS", "TCG", "TCB", "TDB", "LOCAL"};
    for (const char *known : scales)
        if (scale == known)
            return true;
    return false;
}

bool is_utc_scale(const std::string &scale) { return scale == "UTC" || scale == "GMT"; }

bool to_utc(const Instant &instant, const std::string &scale, Instant *utc)
{
    // UTC and GMT need no conversion; the instant is returned as it is.
    if (is_utc_scale(scale)) {
        *utc = instant;
        return true;
    }
    double a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    julian_parts(instant, &a1, &a2);
    // Each step moves one scale nearer to TAI; ERFA's TAI to UTC then
    // applies the leap seconds.
    if (scale == "TCB") {
        // The steps below add up: TCB goes on through TDB and TT to TAI, TDB through TT, and TCG
        // through TT.
        if (eraTcbtdb(a1, a2, &b1, &b2) != 0)
            return false;
        a1 = b1, a2 = b2;
    }
    if (scale == "TCB" || scale == "TDB") {
        // TDB - TT is under 2 ms; the site-dependent part (dtr) is taken
        // as 0, as for a geocentric observer.
        if (eraTdbtt(a1, a2, 0.0, &b1, &b2) != 0)
            return false;
        a1 = b1, a2 = b2;
    }
    if (scale == "TCG") {
        if (eraTcgtt(a1, a2, &b1, &b2) != 0)
            return false;
        a1 = b1, a2 = b2;
    }
    // TDB, TCB and TCG belong here because the steps above have already brought them to TT.
    bool terrestrial = scale == "TT" || scale == "TDT" || scale == "ET" || scale == "TDB" ||
                       scale == "TCB" || scale == "TCG";
    if (terrestrial) {
        if (eraTttai(a1, a2, &b1, &b2) != 0)
            return false;
        a1 = b1, a2 = b2;
    } else if (scale == "GPS") {
        a2 += 19.0 / seconds_per_day;  // TAI - GPS is 19 s exactly
    } else if (scale != "TAI" && scale != "IAT") {
        return false;  // UT1, LOCAL, or no scale at all
    }
    // A negative status is a failure; positive ones are warnings only, and the result is kept.
    if (eraTaiutc(a1, a2, &b1, &b2) < 0)
        return false;
    *utc = from_julian_parts(b1, b2);
    return true;
}

bool seconds_per_unit(const std::string &unit, double *seconds)
{
    struct Unit {
        const char *name;
        double seconds;
    };
    static const Unit units[] = {{"s", 1},
                                 {"min", 60},
                                 {"h", 3600},
                                 {"d", seconds_per_day},
                                 {"a", 365.25 * seconds_per_day},
                                 {"yr", 365.25 * seconds_per_day},
                                 {"cy", 36525 * seconds_per_day}};
    // An empty TIMEUNIT means seconds.
    if (unit.empty()) {
        *seconds = 1;
        return true;
    }
    // Names must match exactly; "sec" or "S" are refused.
    for (const Unit &u : units)
        if (unit == u.name) {
            *seconds = u.seconds;
            return true;
        }
    return false;
}

} // namespace obsfix
