// The DATE-OBS update of one open FITS file, in two halves: what it would
// write (read-only, which is all a dry run does), and writing it.  Every
// keyword read or changed is the FIRST card of that name in the header,
// as a reader of the header from the top takes it.
#pragma once

#include "start_time.h"
#include "time_update.h"

#include <fitsio.h>

#include <cstddef>
#include <string>
#include <vector>

namespace obsfix {

// Why a file failed.
enum class Failure {
    none,
    open,                // the file could not be opened (as FITS)
    not_regular,         // the name leads to a FIFO, a device, a directory
    lock,                // the file's edit lock could not be taken
    read,                // the file could not be read
    truncated,           // the data unit is shorter than the header declares
    keyword_missing,     // `keyword` is not in the header
    not_a_date,          // DATE is not a FITS date
    not_a_number,        // `keyword` is not a number
    start_out_of_range,  // the computed start is not a date of years 0..9999
    frame_missing,       // FRAME is missing: found after DATE-OBS is written
    write,               // CFITSIO could not write, flush or close the file
    wrong_size,          // after the write the file is not of the size expected
    identity,            // a copy would change the owner or split hard links
    copy_name,           // the copy's name holds something that is not our copy
    copy,                // the copy could not be made
    no_room,             // no copy, and no room to grow the header in place
    replace,             // the repaired copy could not replace the file
    not_durable,         // replaced, but the directory could not be synced
    checksum,            // CHECKSUM could not be written
    journal,             // the header after the update could not be worked out for the journal
    unplanned,           // the header after the update could not be worked out in memory
    journal_no_copy,     // journaled: no copy beside the file, and no growth in place
    journal_file,        // the file is the run's own journal
    lock_wait,           // another run held the file's lock beyond the wait allowed
    compressed,          // the file is compressed (`keyword` names how): not updated
};

// Keyword values and comments are at most 68 and 72 characters; the buffers
// leave room to spare.
constexpr std::size_t text_capacity = 200;

// One file's update: what the header holds, what is written, and how it
// ended.  `status` is what the status line shows.
struct FileUpdate {
    int status = 0;
    Failure failure = Failure::none;
    const char *keyword = "";  // the keyword a failure concerns
    int system_error = 0;      // errno behind a failure, where there is one
    long long file_bytes = 0;      // truncated, wrong_size: the size found;
    long long declared_bytes = 0;  // and the size expected (no_room: free, needed)
    std::string detail;            // copy_name: the name
    bool rule_known = false;   // DATE was read and is a date
    DateRule rule = DateRule::none;
    bool had_date_obs = false;
    char date_obs[text_capacity] = "";      // DATE-OBS before the update
    bool writes = false;                    // DATE-OBS gets a value
    char new_date_obs[text_capacity] = "";  // the value it gets
    char date[text_capacity] = "";          // DATE as read
    TimePlan time_plan;                     // the time keywords written besides DATE-OBS
    // What the user should hear besides the status (a repeated keyword, a
    // CHECKSUM left as it was, a growth in place...): whole lines, names
    // escaped, without their line end.  obsfix_core prints nothing; the
    // program says these on stderr, in order, before the file's status.
    std::vector<std::string> notes;
};

// Adds a note: "obsfix: NAME: text", the name escaped.
void add_note(FileUpdate *update, const char *name, const std::string &text);

// Whether the header was written (or, in a dry run, would be): a clean
// update, or one whose DATE-OBS went in before a missing FRAME was found.
// A status other than 0 then is a warning, not a failure.
inline bool header_written(const FileUpdate &update)
{
    return update.status == 0 || (update.failure == Failure::frame_missing && update.writes);
}

// Reads what the update needs and decides it, the time keywords written
// besides DATE-OBS by `times`; changes nothing.
void plan_update(fitsfile *file, FileUpdate *update, const TimeOptions &times = {});

// Writes the planned DATE-OBS (and FRAME's comment under the computed-start
// rule, and the planned time keywords), with *status as CFITSIO's status of the file.  Returns true when
// the header was changed.  A missing FRAME, found
// after DATE-OBS is written, is reported in `update` but does not set the
// CFITSIO status of the file, so that the close still finishes the header.
bool apply_update(fitsfile *file, FileUpdate *update, int *status);

// Notes, one each, the keywords the update reads or changes that the
// header (its bytes, `length` a multiple of 80) holds more than once.
void note_repeated_keywords(const unsigned char *header, std::size_t length, const char *name,
                            FileUpdate *update);

// "keyword DATE-BEG not found (status 202: keyword not found in header)".
void describe_failure(const FileUpdate &update, char *text, std::size_t capacity);

// The rule's name as the dry run shows it: "DATE-BEG", "computed", "DATE",
// "none" (a date that is not a number), or "-" when DATE was not read.
const char *rule_name(const FileUpdate &update);

} // namespace obsfix
