// Time values as FITS headers give them (FITS 4.0 sections 4.4.2.1 and 9;
// Rots et al. 2015, A&A 574, A36): ISO dates, modified Julian dates, time
// scales and units, read exactly enough to compare two of them to 1 us.
//
// An instant is kept as a modified Julian date in two parts, a whole day
// and the fraction of it, as ERFA keeps its two-part Julian dates: one
// double resolves a Julian date of 2.46e6 days only to about 40 us, a day
// fraction to some 1e-11 s.  In UTC the fraction is ERFA's quasi-JD one: a
// day that holds a leap second is 86,401 s long.
//
// Every routine here is pure: it neither prints nor keeps state.
#pragma once

#include <string>

namespace obsfix {

struct Instant {
    double day = 0;       // whole days of the modified Julian date
    double fraction = 0;  // the part of a day, [0, 1) once normalized
};

// a - b in seconds (days of 86,400 s).
double seconds_between(const Instant &a, const Instant &b);

// a - b in SI seconds for two instants in `scale`: in UTC through TAI, so
// that a leap second between them counts as the second it is.
double seconds_between_in(const Instant &a, const Instant &b, const std::string &scale);

// `instant` moved by `seconds` (days of 86,400 s), normalized.
Instant instant_plus(const Instant &instant, double seconds);

// `instant` in `scale` moved by `seconds` SI seconds: in UTC through TAI,
// so that a day with a leap second lasts its 86,401 s (DATE-BEG
// 2016-12-31T00:00:00 plus 86,401 s is 2017-01-01T00:00:00, as
// astropy.time has it); in any other scale as instant_plus().
Instant instant_plus_in(const Instant &instant, double seconds, const std::string &scale);

// The start of the next calendar day in `scale` after the start of the
// day `day_start` (a date alone), whatever the day's length.
Instant next_day(const Instant &day_start);

enum class DateForm {
    date_time,   // YYYY-MM-DDThh:mm:ss[.s...]
    date_only,   // YYYY-MM-DD, or the old DD/MM/YY (19YY)
    space,       // a blank where the T belongs
    malformed,   // a defaulted field, a dropped zero, a two-digit year, other text
    impossible,  // the form is right, the date or time is not (month 13, 25:00, a 60th
                 // second on a day without a leap second)
};

struct FitsDate {
    DateForm form = DateForm::malformed;
    Instant instant;            // for date_time and date_only (the day's start)
    double seconds_of_day = 0;  // date_time: the time of day, in seconds
};

// Reads a FITS date in the time scale `scale` (a TIMESYS value; UTC lets
// a leap second's 60th second through on the days that have one, as
// ERFA's leap-second table says).
FitsDate read_fits_date(const std::string &text, const std::string &scale);

// Reads TIME-OBS's "hh:mm:ss[.s...]": the seconds of the day; false for
// any other text.
bool read_time_of_day(const std::string &text, double *seconds);

// Reads a modified Julian date written as a FITS number.  A plain decimal
// is split at its point, so that no digit is lost to one double.
bool read_mjd(const std::string &text, Instant *instant);

// Reads a FITS number (integer or real, E or D exponent).
bool read_number(const std::string &text, double *value);

// The modified Julian date of `instant` as FITS writes it: 11 decimals
// (under 1 us), the whole day exact; empty for an instant that is not a
// number or lies beyond 1e8 days.
std::string format_mjd(const Instant &instant);

// The FITS date of `instant` in `scale`, with `decimals` digits of the
// second; empty where ERFA cannot say (or the instant is not a number, or
// lies beyond 1e8 days).
std::string format_fits_date(const Instant &instant, const std::string &scale, int decimals);

// Whether `scale` is one of the standard's time scales (FITS 4.0 Table
// 30): TAI, TT, TDT, ET, IAT, UT1, UTC, GMT, GPS, TCG, TCB, TDB, LOCAL.
bool is_time_scale(const std::string &scale);

// Whether the scale counts the way UTC does (UTC, and GMT before it).
bool is_utc_scale(const std::string &scale);

// `instant` in `scale` as UTC, through ERFA and its leap-second table;
// false for LOCAL, UT1 and unknown scales, where no conversion is defined
// without further data.
bool to_utc(const Instant &instant, const std::string &scale, Instant *utc);

// Seconds in one TIMEUNIT (s when empty): s, min, h, d, a and yr (the
// Julian year of 365.25 d) and cy (the Julian century); false for
// anything else (the standard's ta and Ba, whose length varies, among
// them).
bool seconds_per_unit(const std::string &unit, double *seconds);

} // namespace obsfix
