// How a run of hdrtweak ends: each step returns an Outcome, and only main
// (hdrtweak.cpp, with the routines below) turns it into the exit status
// and the message on standard error.  The modes' own output on stdout
// (show, list, the table) is their product, written by the mode.
#pragma once

#include "shared_parts.h"

#include <limits.h>
#include <stddef.h>

constexpr char usage_line[] = "usage: hdrtweak file [ field [ value ] ]\n";

// What failed: a message and the name (or text) concerned; the message
// ends in ": " when a name follows.
struct Outcome {
    bool failed = false;
    bool usage = false;      // the command line asked for something impossible
    bool bad_input = false;  // what the run was given (a table) cannot be used: exit 2
    bool stops_run = false;  // no further file may be changed (the journal failed)
    const char *message = "";
    char detail[PATH_MAX + 256];
    // Of a success: what the user should still hear, one line each, which
    // main says on standard error (after the progress line gives way).
    char notes[2048];

    // The texts begin empty; the rest of their room is not cleared, which
    // for the many outcomes of each file of a large run would cost more
    // than the file's header.
    Outcome()
    {
        detail[0] = '\0';
        notes[0] = '\0';
    }
};

// The run goes on.
Outcome success();

Outcome failure(const char *message, const char *detail);

// "message name: reason", the reason a text of our own: every failure that
// names a file and says why is built here.
Outcome failure_because(const char *message, const char *name, const char *reason);

// The same, the reason being the system's text for `error`.
Outcome failure_with_reason(const char *message, const char *name, int error);

// A failure of the command line's asking, found once the run began.
Outcome usage_failure(const char *message, const char *detail);

// For the modes over many files: "hdrtweak: message detail" on standard
// error, and the run goes on with the next file.
void print_file_failure(const Outcome &outcome);

// The note of a card rewritten by -s that kept only `kept` characters of
// its comment (0: none), naming the file and the keyword: the edit itself
// succeeds, but the user did not ask to lose the comment.
// Appended to `notes` (`capacity` bytes, NUL-terminated; a note that does
// not fit whole is left out).
void add_comment_cut_note(char *notes, size_t capacity, const char *file_name,
                          const char *keyword, size_t kept);

// The note of a string card that -s gave a value of another type (the
// unquoted T, 42 or 1.5 that a batch edit reads the same in every file):
// `type_name` names the new type ("logical"), `value` is its text.  The
// edit stands; the note says how a quoted value keeps the string.
void add_string_retyped_note(char *notes, size_t capacity, const char *file_name,
                             const char *keyword, const char *type_name, const char *value);

// The note of an edit that left a CHECKSUM which did not verify before it
// as it was.
void add_checksum_unverified_note(char *notes, size_t capacity, const char *file_name);

// Says the outcome's notes (names escaped as they were made) on standard
// error.
void print_notes(const Outcome &outcome);

// Writes the message, its detail, a line end and "Exiting ..." to standard
// error.
void print_failure(const Outcome &outcome);

// Writes the usage line to standard error, in one write.
void print_usage();
