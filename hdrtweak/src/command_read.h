// hdrtweak's command line, read into its settings before any file is
// opened.
#pragma once

#include "command_line.h"
#include "settings.h"

namespace hdrtweak {

// How a command line ends: a run of the mode it asks for; the short usage
// (no argument); a refusal (status 2); --help or --version answered, or
// not written.
enum class CommandLine { run, usage, bad_usage, informational, informational_failed };

// The command line and what it is read into; `complaint` (and its
// detail, a word of the user's) says why it was refused, and `brief`
// that the complaint stands without the usage.
struct Parser {
    int argc;
    char **argv;
    command_word *words;      // argc of them
    char **operands;          // argc of them: the words that are no option, in order
    Operation *operations;
    char **patterns;          // argc of them: -x's
    Settings *s;
    const char *complaint;    // why the command line is refused
    const char *complaint_detail;
    bool brief;               // the complaint alone, without the usage
};

// Reads argv into p->s: every option, the mode, its operands.
CommandLine read_command_line(Parser *p);

// The refusal on stderr: "hdrtweak: COMPLAINT: WORD" (the word's control
// bytes escaped), then the usage unless brief.
void print_bad_usage(const Parser &p);

// Whether standard output failed (flushed first).
bool stdout_failed();

} // namespace hdrtweak
