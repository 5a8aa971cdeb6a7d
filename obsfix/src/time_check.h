// Checking the time keywords of an image against the standard (FITS 4.0
// section 9; Rots et al. 2015): every HDU's header is read through
// fits_header, nothing is written, no lock is taken.  Each disagreement is
// one finding, named by a stable code (the man page lists them):
//
//   date-form       a date keyword (or TIME-OBS) that is not a FITS date:
//                   a defaulted field, a dropped zero, a two-digit year
//                   outside DD/MM/YY, or no string at all
//   date-space      a blank where the date's T belongs
//   date-impossible a date or time that does not exist (a 60th second
//                   only on a day with a leap second, in UTC)
//   number-form     an MJD-x, TSTART, TSTOP, reference, XPOSURE, EXPOSURE or
//                   TELAPSE that is not a FITS number
//   date-mjd        DATE-x and MJD-x (OBS, BEG, AVG, END) apart
//   order           not BEG <= AVG <= END
//   tstart, tstop   TSTART or TSTOP (from the reference time, in TIMEUNIT)
//                   apart from the start or the end
//   obs-beg         DATE-OBS apart from DATE-BEG: DATE-OBS is the start
//   time-obs        TIME-OBS apart from DATE-OBS's time of day
//   exposure-long   XPOSURE (or EXPOSURE) longer than END - BEG
//   telapse         TELAPSE apart from END - BEG
//   timesys         a TIMESYS that is not one of the standard's scales
//   timeunit        a TIMEUNIT that gives no fixed length
//   ut-comment      a DATE-OBS whose comment says UT where TIMESYS is not UTC
//   date-written    DATE, when the file was written (UTC), before the end
//
// "Apart" is by more than the tolerance.  Where an MJD-x and its DATE-x are
// both given, the MJD-x is the time, as the standard says.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace obsfix {

struct Finding {
    int hdu = 0;                        // 0 is the primary HDU
    std::string code;
    std::vector<std::string> keywords;  // the keywords involved, in the row's order
    std::vector<std::string> values;    // their values as written (a string unquoted)
    bool has_difference = false;
    double difference = 0;              // seconds
};

struct CheckOptions {
    double tolerance = 0.001;  // seconds
};

// The findings of one HDU's header (`length` bytes, whole blocks through
// END), appended to *findings.
void check_header(const unsigned char *header, std::size_t length, int hdu,
                  const CheckOptions &options, std::vector<Finding> *findings);

// The findings of every HDU of the file `name`, which is opened read-only
// and never locked or written.  Returns 0, or an errno value when the file
// cannot be opened or read, or ENODATA when it does not begin as FITS.
// *reason (when given) is set to a text that says more than errno does:
// a compressed file obsfix does not read, or a damaged gzip stream.
int check_file(const char *name, const CheckOptions &options, std::vector<Finding> *findings,
               const char **reason = nullptr);

} // namespace obsfix
