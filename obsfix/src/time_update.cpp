/*
 * Works out which time keywords a DATE-OBS repair writes besides DATE-OBS, and writes them.
 * plan_time_writes runs a short-lived Planner over the header. The Planner reads each keyword from
 * the first card of its name, converts between dates and MJDs in the HDU's TIMESYS, and collects
 * TimeWrite entries, each with a finished 80-column card, in a TimePlan. Nothing is written while
 * planning. apply_time_writes later puts the plan's cards into the header in the order they were
 * planned.
 */
#include "time_update.h"

#include "fits_time.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace obsfix {

namespace {

// A keyword's value as written (a string's quotes undone) and comment:
// the first card of its name; false when there is none.
bool read_value(fitsfile *file, const char *keyword, std::string *value, std::string *comment,
                bool *string_form)
{
    int status = 0;
    char card[FLEN_CARD], text[FLEN_VALUE] = "", note[FLEN_COMMENT] = "";
    fits_read_record(file, 0, card, &status);  // from the top: the first card counts
    // A status set by the rewind turns this read into a no-op as well, so either failure ends in
    // false.
    fits_read_keyword(file, keyword, text, note, &status);
    if (status != 0) {
        fits_clear_errmsg();
        return false;
    }
    *string_form = text[0] == '\'';
    if (*string_form) {
        char unquoted[FLEN_VALUE] = "";
        // The quotes are undone by a second read: fits_read_string_key is tried first, and
        // fits_read_key_str takes over when it fails, with the status reset so that the call runs.
        fits_read_string_key(file, keyword, 1, sizeof unquoted - 1, unquoted, nullptr, nullptr,
                             &status);
        if (status != 0) {
            status = 0;
            fits_read_key_str(file, keyword, unquoted, nullptr, &status);
        }
        // Errors from either read are dropped from CFITSIO's message stack; if both reads fail,
        // value is left empty rather than the keyword being reported missing.
        fits_clear_errmsg();
        *value = unquoted;
    } else {
        *value = text;
    }
    if (comment != nullptr)
        *comment = note;
    return true;
}

// Builds the card for keyword: a string goes between quotes from column 11, and any other value is
// right-justified in a 20-character field (columns 11 to 30). Then " / comment" is added where it
// fits in the buffer, and resize(80) pads with blanks or cuts off whatever lies beyond column 80,
// such as a long comment.
std::string card_of(const char *keyword, const std::string &value, bool string_form,
                    const std::string &comment)
{
    char text[2 * FLEN_CARD];
    int length = string_form
                     ? std::snprintf(text, sizeof text, "%-8s= '%s'", keyword, value.c_str())
                     : std::snprintf(text, sizeof text, "%-8s= %20s", keyword, value.c_str());
    // length is negative on an encoding error, and at least sizeof text when the value was already
    // cut short; in both cases the comment is left out.
    if (!comment.empty() && length > 0 && static_cast<std::size_t>(length) < sizeof text)
        std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), " / %s",
                      comment.c_str());
    std::string card = text;
    card.resize(80, ' ');
    return card;
}

// A date to the microsecond, trailing zeros (and a bare point) left off.
std::string date_text(const Instant &instant, const std::string &scale)
{
    std::string text = format_fits_date(instant, scale, 6);
    // E.g. "2024-03-01T12:00:05.250000" becomes "2024-03-01T12:00:05.25", and "…05.000000" also
    // loses its point, because the last non-zero character is the point itself. A text with no
    // point, an empty one included, is returned unchanged.
    std::size_t point = text.rfind('.');
    if (point == std::string::npos)
        return text;
    std::size_t last = text.find_last_not_of('0');
    return text.substr(0, last == point ? point : last + 1);
}

// Holds one planning pass. scale_ is set by plan() before any conversion, and plan_ gathers the
// writes. options_ is a reference, so a Planner must not outlive the call that made it.
class Planner {
public:
    Planner(fitsfile *file, const char *new_date_obs, const TimeOptions &options)
        : file_(file), new_date_obs_(new_date_obs), options_(options)
    {
    }

    TimePlan plan()
    {
        // Without MJD-OBS and --complete-times there is nothing to plan:
        // the repair of most images costs one keyword search more.
        std::string mjd_text, comment;
        bool string_form = false;
        bool has_mjd = read_value(file_, "MJD-OBS", &mjd_text, &comment, &string_form);
        if (!has_mjd && !options_.complete)
            return plan_;
        std::string timesys;
        bool timesys_string = false;
        // TIMESYS is taken as written, whatever its form; with no TIMESYS the scale is UTC.
        scale_ = read_value(file_, "TIMESYS", &timesys, nullptr, &timesys_string) ? timesys : "UTC";
        FitsDate obs = read_fits_date(new_date_obs_, scale_);
        // A DATE-OBS with no time of day gives no instant, so MJD-OBS is neither checked against
        // it nor derived from it.
        bool obs_timed = obs.form == DateForm::date_time;
        if (has_mjd && obs_timed)
            keep_mjd_obs(obs.instant, mjd_text, comment, string_form);
        if (options_.complete)
            complete(obs_timed ? &obs.instant : nullptr, has_mjd);
        return plan_;
    }

private:
    void keep_mjd_obs(const Instant &obs, const std::string &mjd_text, const std::string &comment,
                      bool string_form)
    {
        plan_.mjd_obs = mjd_text;
        Instant mjd;
        bool readable = !string_form && read_mjd(mjd_text, &mjd);
        // apart is DATE-OBS minus MJD-OBS in seconds. It is NaN when MJD-OBS is a string or not an
        // MJD, and a NaN is never noted below.
        double apart = readable ? seconds_between_in(obs, mjd, scale_) : NAN;
        std::string value = format_mjd(obs);
        if (options_.times) {
            // An MJD-OBS that already says DATE-OBS to the precision written
            // (half of 1e-11 day) keeps its own digits: nothing to change.
            bool agrees = readable && std::fabs(apart) <= 0.5e-11 * 86400.0;
            // Under --times an MJD-OBS that cannot be read is overwritten too; adds is false
            // because the card already exists.
            if (!agrees)
                add("MJD-OBS", value, false, comment, false);
            return;
        }
        // Without --times the difference is only noted: with a tolerance of 0.001 s, an MJD-OBS
        // 0.5 s behind DATE-OBS sets mjd_obs_apart, with mjd_obs_apart_s at 0.5.
        if (readable && std::fabs(apart) > options_.tolerance) {
            plan_.mjd_obs_apart = true;
            plan_.mjd_obs_apart_s = apart;
        }
    }

    void complete(const Instant *obs, bool has_mjd_obs)
    {
        // DATE-OBS comes from the new value, not from the header, so the OBS pair is handled here
        // rather than by complete_pair; an MJD-OBS already present is left to keep_mjd_obs.
        if (obs != nullptr && !has_mjd_obs)
            add("MJD-OBS", format_mjd(*obs), false, "MJD of DATE-OBS", true);
        Instant beg;
        bool has_beg = false;
        // All three pairs are completed, but only BEG's instant is kept, for DATE-END below. That
        // instant may come from MJD-BEG, so a DATE-END can follow from an MJD-BEG alone.
        for (const char *which : {"BEG", "AVG", "END"}) {
            Instant instant;
            bool known = complete_pair(which, &instant);
            if (std::strcmp(which, "BEG") == 0) {
                beg = instant;
                has_beg = known;
            }
        }
        if (has_beg)
            complete_end(beg);
    }

    // DATE-x and MJD-x: the one given makes the other.  True with the
    // instant when either is there.
    bool complete_pair(const char *which, Instant *instant)
    {
        std::string date_keyword = std::string("DATE-") + which;
        std::string mjd_keyword = std::string("MJD-") + which;
        std::string date, mjd, ignored;
        bool date_string = false, mjd_string = false;
        bool has_date = read_value(file_, date_keyword.c_str(), &date, &ignored, &date_string);
        bool has_mjd = read_value(file_, mjd_keyword.c_str(), &mjd, &ignored, &mjd_string);
        FitsDate from_date = read_fits_date(date, scale_);
        // A DATE-x counts only when it is a quoted string with a time of day; an MJD-x counts only
        // when it is an unquoted number that read_mjd accepts.
        bool date_timed = has_date && date_string && from_date.form == DateForm::date_time;
        bool mjd_read = has_mjd && !mjd_string && read_mjd(mjd, instant);
        // Each branch only adds: a keyword already present is never rewritten. When both are
        // readable, no branch runs and *instant stays as read_mjd set it, so the MJD is the time.
        if (date_timed && !has_mjd) {
            *instant = from_date.instant;
            add(mjd_keyword.c_str(), format_mjd(*instant), false, "MJD of " + date_keyword, true);
        } else if (mjd_read && !has_date) {
            std::string text = date_text(*instant, scale_);
            if (!text.empty())
                add(date_keyword.c_str(), text, true, "date of " + mjd_keyword, true);
        } else if (date_timed && !mjd_read) {
            *instant = from_date.instant;
        }
        return date_timed || mjd_read;
    }

    // DATE-END from DATE-BEG + TELAPSE (in TIMEUNIT), where neither
    // DATE-END nor MJD-END is there.
    void complete_end(const Instant &beg)
    {
        std::string text, ignored;
        bool string_form = false;
        // Nothing is derived when either end keyword exists, or when TELAPSE is missing or written
        // as a string.
        if (read_value(file_, "DATE-END", &text, &ignored, &string_form) ||
            read_value(file_, "MJD-END", &text, &ignored, &string_form) ||
            !read_value(file_, "TELAPSE", &text, &ignored, &string_form) || string_form)
            return;
        double elapsed = 0, unit = 1;
        std::string timeunit;
        bool unit_string = false;
        if (!read_value(file_, "TIMEUNIT", &timeunit, &ignored, &unit_string))
            timeunit.clear();
        // E.g. TELAPSE 300 with a TIMEUNIT whose length is one second (unit 1) puts DATE-END 300 s
        // after BEG. A non-numeric TELAPSE or a unit with no fixed length adds nothing.
        if (!read_number(text, &elapsed) || !seconds_per_unit(timeunit, &unit))
            return;
        std::string end = date_text(instant_plus_in(beg, elapsed * unit, scale_), scale_);
        if (!end.empty())
            add("DATE-END", end, true, "DATE-BEG + TELAPSE", true);
    }

    void add(const char *keyword, const std::string &value, bool string_form,
             const std::string &comment, bool adds)
    {
        if (value.empty())
            return;  // a time beyond the calendar: nothing follows from it
        // Only the first write of a keyword is kept, so a later attempt never replaces an earlier
        // one.
        for (const TimeWrite &w : plan_.writes)
            if (w.keyword == keyword)
                return;
        TimeWrite write;
        write.keyword = keyword;
        // value keeps the quotes as the card holds them, while card_of is given the bare text and
        // adds the quotes itself.
        write.value = string_form ? "'" + value + "'" : value;
        write.card = card_of(keyword, value, string_form, comment);
        write.adds = adds;
        plan_.writes.push_back(write);
    }

    fitsfile *file_;
    const char *new_date_obs_;
    const TimeOptions &options_;
    std::string scale_;
    TimePlan plan_;
};

} // namespace

int TimePlan::cards_added() const
{
    int added = 0;
    for (const TimeWrite &w : writes)
        added += w.adds;
    return added;
}

TimePlan plan_time_writes(fitsfile *file, const char *new_date_obs, const TimeOptions &options)
{
    return Planner(file, new_date_obs, options).plan();
}

void apply_time_writes(fitsfile *file, const TimePlan &plan, int *status)
{
    // Each card replaces the first card of its name, or is added when there is none. Once *status
    // is set, later CFITSIO calls do nothing, so the rest of the plan is skipped.
    for (const TimeWrite &w : plan.writes) {
        char scratch[FLEN_CARD], card[FLEN_CARD];
        fits_read_record(file, 0, scratch, status);  // from the top: the first card counts
        // The copy into a FLEN_CARD buffer keeps at most 80 characters plus the terminator.
        std::snprintf(card, sizeof card, "%s", w.card.c_str());
        fits_update_card(file, w.keyword.c_str(), card, status);
    }
}

} // namespace obsfix
