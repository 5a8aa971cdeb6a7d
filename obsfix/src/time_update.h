// The time keywords a repair keeps consistent with the DATE-OBS it writes.
// DATE-OBS alone is the default; MJD-OBS left stale beside it is only
// noted (a reader that follows the standard takes the MJD).  On request:
//
//   --times           MJD-OBS, where the header holds it, is written from
//                     the new DATE-OBS;
//   --complete-times  keywords that follow exactly from present ones are
//                     added, never changed: MJD-x from DATE-x and DATE-x
//                     from MJD-x (OBS, BEG, AVG, END), and DATE-END from
//                     DATE-BEG + TELAPSE.
//
// Dates and MJDs are in the HDU's TIMESYS (UTC by default), as the
// standard has them; an MJD is written with 11 decimals (under 1 us), a
// date to the microsecond with trailing zeros left off.
#pragma once

#include <fitsio.h>

#include <string>
#include <vector>

namespace obsfix {

struct TimeOptions {
    bool times = false;           // --times
    bool complete = false;        // --complete-times
    double tolerance = 0.001;     // seconds: MJD-OBS farther from DATE-OBS is noted
};

// One card the repair writes besides DATE-OBS.
struct TimeWrite {
    std::string keyword;
    std::string value;  // as the card holds it (a string between quotes)
    std::string card;   // the whole card, 80 columns
    bool adds = false;  // a new card, not one changed
};

struct TimePlan {
    std::vector<TimeWrite> writes;
    bool mjd_obs_apart = false;   // MJD-OBS is left disagreeing with the new DATE-OBS
    double mjd_obs_apart_s = 0;   // by this much (DATE-OBS - MJD-OBS, seconds)
    std::string mjd_obs;          // MJD-OBS as the header holds it
    int cards_added() const;
};

// What the repair writing `new_date_obs` into the header of `file` (open
// in CFITSIO, read only) writes besides, by `options`.
TimePlan plan_time_writes(fitsfile *file, const char *new_date_obs, const TimeOptions &options);

// Writes the plan's cards (changed ones in place, new ones before END).
void apply_time_writes(fitsfile *file, const TimePlan &plan, int *status);

} // namespace obsfix
