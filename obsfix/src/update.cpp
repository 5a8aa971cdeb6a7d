/*
 * Decides and then makes the DATE-OBS repair of one open FITS header. plan_update reads DATE and
 * picks a rule from its date: copy DATE-BEG, compute a start from DATE less READTIME and EXPOSURE,
 * copy DATE, or do nothing. It fills the FileUpdate with the new value and the time keywords to
 * write, and changes nothing. apply_update, called afterwards on the same FileUpdate, writes
 * DATE-OBS, then the time plan, then (under the computed rule) FRAME's comment. A failure is kept
 * in the FileUpdate's status, failure and keyword fields, which describe_failure turns into text.
 */
#include "update.h"

#include "shown_name.h"
#include "fits_header.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace obsfix {

namespace {

// These are the comments written with DATE-OBS and, under the computed-start rule, put on FRAME's
// card.
constexpr char date_obs_comment[] = "UT exposure start time";
constexpr char frame_comment[] = "UT file save time";

// The keywords the update reads or changes.
constexpr const char *keywords_used[] = {"DATE", "DATE-BEG", "EXPOSURE", "READTIME", "DATE-OBS",
                                         "FRAME"};

// CFITSIO looks for a keyword from the card it read last and wraps round at
// the end, so after reading DATE-OBS it would find a second DATE first.
// Going back to the top makes every search find the first card of its name,
// whatever was read before.
void rewind_header(fitsfile *file, int *status)
{
    // Asking for record 0 reads no card; it only moves CFITSIO back to the start of the header.
    char card[FLEN_CARD];
    fits_read_record(file, 0, card, status);
}

// Returns CFITSIO's status: 0 when the first card of that name held a string, which is now in
// value, and KEY_NO_EXIST when there is no such card. The comment is read and dropped, and any
// error message is left for the caller to clear.
int read_first_string(fitsfile *file, const char *keyword, char (&value)[text_capacity])
{
    int status = 0;
    char comment[FLEN_COMMENT];
    rewind_header(file, &status);
    fits_read_key_str(file, keyword, value, comment, &status);
    return status;
}

// CFITSIO converts the first card's value to a double. A value that does not convert gives a
// status other than KEY_NO_EXIST, which fail_read then reports as not a number.
int read_first_number(fitsfile *file, const char *keyword, double *value)
{
    int status = 0;
    char comment[FLEN_COMMENT];
    rewind_header(file, &status);
    fits_read_key(file, TDOUBLE, keyword, value, comment, &status);
    return status;
}

// A missing keyword is an answer here, not an error, so its message is cleared from CFITSIO's
// stack.
bool has_keyword(fitsfile *file, const char *keyword)
{
    int status = 0;
    char card[FLEN_CARD];
    rewind_header(file, &status);
    fits_read_card(file, keyword, card, &status);
    if (status != 0)
        fits_clear_errmsg();
    return status == 0;
}

// Each call overwrites all three fields, so the last failure recorded is the one reported.
void fail(FileUpdate *update, int status, Failure failure, const char *keyword)
{
    update->status = status;
    update->failure = failure;
    update->keyword = keyword;
}

// A keyword that could not be read: missing, or not what it must be.
void fail_read(FileUpdate *update, int status, Failure otherwise, const char *keyword)
{
    // E.g. a missing DATE-BEG (status 202) becomes keyword_missing, while a DATE-BEG that is
    // present but unreadable becomes the caller's otherwise, here not_a_date.
    fail(update, status, status == KEY_NO_EXIST ? Failure::keyword_missing : otherwise, keyword);
}

// READTIME and EXPOSURE are read as numbers, in this order; the start is
// DATE less both, rounded to the whole second.
void plan_computed_start(fitsfile *file, double date_jd, FileUpdate *update)
{
    double readtime = 0.0, exposure = 0.0;
    int status = read_first_number(file, "READTIME", &readtime);
    if (status != 0)
        return fail_read(update, status, Failure::not_a_number, "READTIME");
    status = read_first_number(file, "EXPOSURE", &exposure);
    if (status != 0)
        return fail_read(update, status, Failure::not_a_number, "EXPOSURE");
    // A value read as a number may still be NaN or infinite; such a value is refused as not a
    // number, with BAD_C2D as the status shown.
    if (!std::isfinite(readtime))
        return fail(update, BAD_C2D, Failure::not_a_number, "READTIME");
    if (!std::isfinite(exposure))
        return fail(update, BAD_C2D, Failure::not_a_number, "EXPOSURE");
    // The new DATE-OBS text comes from DATE, READTIME and EXPOSURE. A nonzero status is reported
    // as start_out_of_range, with no keyword named.
    status = computed_start_text(update->date, date_jd, exposure, readtime, update->new_date_obs,
                                 sizeof update->new_date_obs);
    if (status != 0)
        return fail(update, status, Failure::start_out_of_range, "");
    update->writes = true;
    // FRAME's comment is changed after DATE-OBS is written: a missing FRAME
    // fails the file only then.
    if (!has_keyword(file, "FRAME"))
        fail(update, KEY_NO_EXIST, Failure::frame_missing, "FRAME");
}

} // namespace

void plan_update(fitsfile *file, FileUpdate *update, const TimeOptions &times)
{
    // A missing DATE-OBS is not a failure: the old value shows as empty and CFITSIO's message is
    // cleared.
    update->had_date_obs = read_first_string(file, "DATE-OBS", update->date_obs) == 0;
    if (!update->had_date_obs) {
        update->date_obs[0] = '\0';
        fits_clear_errmsg();
    }
    // DATE decides the rule. Without a readable DATE, rule_known stays false, which rule_name
    // shows as "-".
    int status = read_first_string(file, "DATE", update->date);
    if (status != 0)
        return fail_read(update, status, Failure::not_a_date, "DATE");
    double date_jd = 0.0;
    // A DATE that reads but is not a date keeps the keyword DATE, so describe_failure quotes
    // DATE's own text.
    status = date_text_to_jd(update->date, &date_jd);
    if (status != 0)
        return fail(update, status, Failure::not_a_date, "DATE");
    update->rule_known = true;
    update->rule = rule_for(date_jd);
    switch (update->rule) {
    case DateRule::copy_date_beg:
        // DATE-BEG's text is copied into new_date_obs as it stands; describe_failure quotes
        // new_date_obs for a failure here.
        status = read_first_string(file, "DATE-BEG", update->new_date_obs);
        if (status != 0)
            return fail_read(update, status, Failure::not_a_date, "DATE-BEG");
        update->writes = true;
        break;
    case DateRule::computed_start:
        plan_computed_start(file, date_jd, update);
        break;
    case DateRule::copy_date:
        // Both buffers hold text_capacity characters, so DATE's text fits whole.
        std::strcpy(update->new_date_obs, update->date);
        update->writes = true;
        break;
    // With no rule, writes stays false and nothing is planned or written.
    case DateRule::none:
        break;
    }
    // The time plan is made only for a DATE-OBS that will be written: a missing FRAME still lets
    // it be written, and any other recorded failure does not.
    bool planned_failure = update->status != 0 && update->failure != Failure::frame_missing;
    if (update->writes && !planned_failure)
        update->time_plan = plan_time_writes(file, update->new_date_obs, times);
}

bool apply_update(fitsfile *file, FileUpdate *update, int *status)
{
    bool planned_failure = update->status != 0 && update->failure != Failure::frame_missing;
    // Nothing is written when there is no planned value, after any failure other than a missing
    // FRAME, or when the file's CFITSIO status is already set.
    if (!update->writes || planned_failure || *status != 0)
        return false;
    rewind_header(file, status);
    // After the rewind, fits_update_key changes the first DATE-OBS card, or adds one when the
    // header has none, and gives it date_obs_comment.
    fits_update_key(file, TSTRING, "DATE-OBS", update->new_date_obs, date_obs_comment, status);
    if (*status != 0) {
        fail(update, *status, Failure::write, "DATE-OBS");
        return false;
    }
    // A failure in any time card is reported under MJD-OBS; by then DATE-OBS has already been
    // changed in the open file.
    apply_time_writes(file, update->time_plan, status);
    if (*status != 0) {
        fail(update, *status, Failure::write, "MJD-OBS");
        return false;
    }
    // A FRAME already found missing while planning is not tried again.
    if (update->rule == DateRule::computed_start && update->failure != Failure::frame_missing) {
        int frame_status = 0;
        // Because frame_status is separate from *status, a FRAME missing at this point is recorded
        // as frame_missing, and true is still returned, since DATE-OBS is written.
        rewind_header(file, &frame_status);
        fits_modify_comment(file, "FRAME", frame_comment, &frame_status);
        if (frame_status != 0)
            fail(update, frame_status, Failure::frame_missing, "FRAME");
    }
    return true;
}

void add_note(FileUpdate *update, const char *name, const std::string &text)
{
    update->notes.push_back(std::string("obsfix: ") + ShownName(name).text + ": " + text);
}

void note_repeated_keywords(const unsigned char *header, std::size_t length, const char *name,
                            FileUpdate *update)
{
    // There is one counter per entry of keywords_used, each starting at zero.
    int counts[std::size(keywords_used)] = {};
    long long end = fits_header_end_card(header, length);
    // Only the cards before END are counted, and with no END found every whole card is. E.g. END
    // at card index 36 gives cards 0 to 35.
    std::size_t cards = end >= 0 ? static_cast<std::size_t>(end) : length / 80;
    for (std::size_t c = 0; c < cards; ++c)
        for (std::size_t k = 0; k < std::size(keywords_used); ++k)
            counts[k] += fits_header_keyword_is(header + c * 80, keywords_used[k]);
    // Each keyword seen more than once gives one note, in keywords_used's order; e.g. DATE on two
    // cards gives "keyword DATE appears 2 times; the first one counts".
    for (std::size_t k = 0; k < std::size(keywords_used); ++k)
        if (counts[k] > 1)
            add_note(update, name, std::string("keyword ") + keywords_used[k] + " appears " +
                                       std::to_string(counts[k]) + " times; the first one counts");
}

void describe_failure(const FileUpdate &update, char *text, std::size_t capacity)
{
    // The buffer has room for a keyword, a value of text_capacity and a path, the largest parts
    // any message below includes.
    char what[2 * text_capacity + PATH_MAX];
    // strerror is called only when an errno was recorded. Messages that need a reason fall back to
    // "no reason given", and others use a shorter text without one.
    const char *system = update.system_error != 0 ? std::strerror(update.system_error) : nullptr;
    const char *system_or_none = system != nullptr ? system : "no reason given";
    switch (update.failure) {
    case Failure::none:
        // Failure::none still has a status to show, so its text is just "failed".
        std::snprintf(what, sizeof what, "failed");
        break;
    case Failure::open:
        if (system != nullptr)
            std::snprintf(what, sizeof what, "cannot open the file: %s", system);
        else
            std::snprintf(what, sizeof what, "cannot open the file as FITS");
        break;
    case Failure::not_regular:
        std::snprintf(what, sizeof what, "not a regular file; only FITS files on disk are updated");
        break;
    case Failure::lock:
        std::snprintf(what, sizeof what, "cannot lock the file for the update: %s",
                      system_or_none);
        break;
    case Failure::read:
        // (a damaged gzip stream says what is wrong with it)
        std::snprintf(what, sizeof what, "cannot read the file: %s",
                      update.detail.empty() ? system_or_none : update.detail.c_str());
        break;
    case Failure::truncated:
        std::snprintf(what, sizeof what,
                      "the file has %lld bytes, fewer than the %lld its header declares: "
                      "the data unit is cut short; the file is left as it was",
                      update.file_bytes, update.declared_bytes);
        break;
    case Failure::compressed:
        // For this failure, keyword holds the name of the compression, not a header keyword.
        std::snprintf(what, sizeof what,
                      "a %s-compressed file, which obsfix does not update; decompress it, "
                      "update it and compress it again; the file is left as it was",
                      update.keyword);
        break;
    case Failure::keyword_missing:
        std::snprintf(what, sizeof what, "keyword %s not found", update.keyword);
        break;
    case Failure::not_a_date:
        std::snprintf(what, sizeof what, "keyword %s is not a FITS date: '%s'", update.keyword,
                      std::strcmp(update.keyword, "DATE") == 0 ? update.date
                                                                 : update.new_date_obs);
        break;
    case Failure::not_a_number:
        std::snprintf(what, sizeof what, "keyword %s is not a number", update.keyword);
        break;
    case Failure::start_out_of_range:
        std::snprintf(what, sizeof what,
                      "the computed start falls outside the years 0 to 9999");
        break;
    case Failure::frame_missing:
        std::snprintf(what, sizeof what,
                      "keyword FRAME not found; DATE-OBS is written all the same");
        break;
    case Failure::write:
        if (system != nullptr)
            std::snprintf(what, sizeof what, "cannot write the file: %s; it is left as it was",
                          system);
        else
            std::snprintf(what, sizeof what, "cannot write the file; it is left as it was");
        break;
    case Failure::wrong_size:
        std::snprintf(what, sizeof what,
                      "the updated file would have %lld bytes where %lld were expected; "
                      "it is left as it was",
                      update.file_bytes, update.declared_bytes);
        break;
    case Failure::identity:
        // A system_error of EMLINK marks the hard-link case; any other value gives the
        // owner-and-group text.
        std::snprintf(what, sizeof what, "%s; --allow-owner-change accepts that",
                      update.system_error == EMLINK
                          ? "the header must grow through a copy that replaces the file, and "
                            "the file has other hard links that would keep the old bytes"
                          : "the header must grow through a copy that replaces the file, and "
                            "the copy cannot keep the file's owner and group");
        break;
    case Failure::copy_name:
        std::snprintf(what, sizeof what,
                      "cannot make the copy %s: that name holds a file that is not a copy "
                      "left by this user; the file is left as it was",
                      update.detail.c_str());
        break;
    case Failure::copy:
        std::snprintf(what, sizeof what,
                      "cannot copy the file beside itself: %s; it is left as it was",
                      system_or_none);
        break;
    case Failure::no_room:
        // For no_room, file_bytes holds the bytes free and declared_bytes the bytes needed.
        std::snprintf(what, sizeof what,
                      "cannot copy the file beside itself (%s), and there is no room to grow "
                      "its header in place (%lld bytes free, %lld needed, or the file-size "
                      "limit); it is left as it was",
                      system_or_none, update.file_bytes,
                      update.declared_bytes);
        break;
    case Failure::replace:
        std::snprintf(what, sizeof what,
                      "the repaired copy could not replace the file: %s; it is left as it was",
                      system_or_none);
        break;
    case Failure::not_durable:
        std::snprintf(what, sizeof what,
                      "the file was replaced, but its directory could not be synced to disk: %s",
                      system_or_none);
        break;
    case Failure::checksum:
        std::snprintf(what, sizeof what, "cannot update CHECKSUM: %s",
                      system_or_none);
        break;
    case Failure::journal:
        std::snprintf(what, sizeof what,
                      "the header after the update could not be worked out for the journal, "
                      "so the file was not changed");
        break;
    case Failure::unplanned:
        std::snprintf(what, sizeof what,
                      "the header after the update could not be worked out in memory, so the "
                      "file was not changed");
        break;
    case Failure::journal_no_copy:
        std::snprintf(what, sizeof what,
                      "cannot copy the file beside itself (%s), and a journaled run never grows "
                      "a header in place, which its undo could not take back; it is left as it "
                      "was",
                      system_or_none);
        break;
    case Failure::journal_file:
        std::snprintf(what, sizeof what,
                      "this is the run's journal, not an image to update; it is left as it was");
        break;
    case Failure::lock_wait:
        std::snprintf(what, sizeof what,
                      "another run held the file's lock for longer than --lock-wait allows; "
                      "it is left as it was");
        break;
    }
    char reason[FLEN_STATUS];
    // Every message ends with update.status and CFITSIO's text for it, whatever the kind of
    // failure.
    fits_get_errstatus(update.status, reason);
    std::snprintf(text, capacity, "%s (status %d: %s)", what, update.status, reason);
}

const char *rule_name(const FileUpdate &update)
{
    // "-" means DATE was never read as a date, so no rule was chosen.
    if (!update.rule_known)
        return "-";
    switch (update.rule) {
    case DateRule::copy_date_beg:
        return "DATE-BEG";
    case DateRule::computed_start:
        return "computed";
    case DateRule::copy_date:
        return "DATE";
    case DateRule::none:
        break;
    }
    // This line is reached for DateRule::none and, since the switch has no default, for any other
    // value.
    return "none";
}

} // namespace obsfix
