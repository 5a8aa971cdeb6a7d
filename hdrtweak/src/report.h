// How a run of hdrtweak ends: each step returns an Outcome, and only main
// turns it into the exit status and the message on standard error.
#pragma once

#include <limits.h>
#include <stddef.h>

constexpr char usage_line[] = "usage: hdrtweak file [ field [ value ] ]\n";

// What failed: a message and the name (or text) concerned; the message
// ends in ": " when a name follows.
struct Outcome {
    bool failed = false;
    bool usage = false;      // the command line asked for something impossible
    bool stops_run = false;  // no further file may be changed (the journal failed)
    const char *message = "";
    char detail[PATH_MAX + 256] = "";
};

// The run goes on.
Outcome success();

Outcome failure(const char *message, const char *detail);

// "message name: reason", the reason being the system's text for `error`.
Outcome failure_with_reason(const char *message, const char *name, int error);

// A failure of the command line's asking, found once the run began.
Outcome usage_failure(const char *message, const char *detail);

// For the modes over many files: "hdrtweak: message detail" on standard
// error, and the run goes on with the next file.
void print_file_failure(const Outcome &outcome);

// Writes the message, its detail, a line end and "Exiting ..." to standard
// error.
void print_failure(const Outcome &outcome);

// Writes the usage line to standard error, in one write.
void print_usage();
