// A low-precision Sun model, the heliocentric Julian date, and airmass.
#include "mycommon.h"

#include <cmath>

namespace {

constexpr double radians_per_degree = 0.017453292519943295;

} // namespace

// Notes.  Both Sun routines are one-term expansions of the Earth's
// elliptical orbit.  The periodic terms take their arguments in radians as
// written: 0.017202 rad/day is 2 pi / 365.26 d, one anomalistic year
// (365.2596 d), and the phases -245.313 and -1547.15 are radians that put
// the mean anomaly M at -2.47 deg at J2000.0 (JD 2451545.0), as in Meeus
// (M = 357.529 deg).
//
// earth_sun_dist is a (1 - e cos M) in light-minutes, times 60: the mean
// distance a is 8.31791 light-minutes (499.07 s; 1 au is 499.005 s) and
// the amplitude 0.138764 = e a with e = 0.01668 (Meeus: 0.016709 at
// J2000.0).  The neglected e^2 terms are about 0.1 s of light time.
//
// sun_ecl_long is the mean longitude L = 0.985647 deg/day * d - 1242.37 deg
// (d = JD - 2450000; 0.985647 = 360 / 365.2422, the tropical year; L is
// 280.455 deg at J2000.0, Meeus 280.466) plus the equation of the centre
// to first order, 1.9121 deg sin M (Meeus 1.9146 deg; 2e in degrees).  The
// error is about 0.01 deg near 2000, and grows by about 0.01 deg a century
// as the constants age.
//
// References.  J. Meeus, Astronomical Algorithms, 2nd ed. (Willmann-Bell,
// 1998), chapter 25, the Sun's low-accuracy position.
extern "C" double earth_sun_dist(double julian_date)
{
    return (0.138764 * std::sin(0.017202 * julian_date - 245.313) + 8.31791) * 60.0;
}

extern "C" double sun_ecl_long(double julian_date)
{
    double d = julian_date - 2450000.0;
    double mean_longitude = 0.985647 * d - 1242.37;
    double l = 1.9121 * std::sin(0.017202 * d - 1547.15) + mean_longitude;
    return l - 360.0 * std::floor(l / 360.0);
}

extern "C" double hjd(double julian_date, double ra, double dec)
{
    double lambda = ra, beta = dec;
    eq_to_ecl(&lambda, &beta);
    double sun_longitude = sun_ecl_long(julian_date);
    double sun_latitude = 0.0;
    double light_days = earth_sun_dist(julian_date) / 86400.0;
    double s = std::sin(sun_latitude * radians_per_degree) * std::sin(beta * radians_per_degree);
    double c = std::cos(sun_latitude * radians_per_degree) * std::cos(beta * radians_per_degree);
    return julian_date -
           (std::cos((lambda - sun_longitude) * radians_per_degree) * c + s) * light_days;
}

// Kasten and Young's interpolation formula for the relative optical air
// mass, zenith distance in degrees: within 0.1 % of their model atmosphere
// (ISO 1976 standard) from the zenith to the horizon, where it gives 37.92.
// Reference: F. Kasten and A. T. Young, Applied Optics 28, 4735 (1989).
extern "C" double airmass(double zenith_distance)
{
    return 1.0 / (0.50572 * std::pow(96.07995 - zenith_distance, -1.6364) +
                  std::cos(3.141592653589793 * zenith_distance / 180.0));
}
