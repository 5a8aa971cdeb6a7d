// obsfix's settings, read from its command line before any file is
// opened.
#pragma once

#include "check_command.h"
#include "command_line.h"
#include "fix_file.h"
#include "journal.h"
#include "shard.h"

#include <cstdio>
#include <string>
#include <vector>

namespace obsfix {

inline constexpr char list_file_name[] = "list_all.dat";

// What one run is asked to do.
struct Settings {
    bool dry_run = false;
    const char *list_path = list_file_name;  // --list ("-": standard input)
    shard share = {0, 0};                    // --shard: the whole list by default
    bool strict = false;                     // --strict: exit 1 when a file failed
    const char *summary_path = nullptr;      // --summary
    std::vector<std::string> arguments;      // as given, for the summary
    // Arguments that are no option: --check's files and @LISTs, or the
    // journals after --undo's first.
    std::vector<const char *> operands;
    bool check = false;                  // --check
    bool format_given = false, tolerance_given = false;
    CheckCommand check_command;  // what --check reads and how it reports
    bool stdout_terminal = false;  // names shown escaped on stdout
    FixOptions fix;
    const char *journal_path = nullptr;  // --journal
    const char *undo_path = nullptr;     // --undo
    struct journal *journal = nullptr;   // open for a journaled run
};

// The usage, to `to` (stdout for --help, stderr after a refusal).
void print_usage(std::FILE *to);

// argv as the one command-line reader reads it; false with *refusal.
bool read_words(int argc, char **argv, std::vector<command_word> *words,
                command_line_refusal *refusal);

// --help and --version, wherever they stand (before "--"), even in a
// command line the reader refused: answered, with *exit_status; true when
// the run ends there.
bool handle_informational_argument(int argc, char **argv, const std::vector<command_word> &words,
                                   bool words_read, int *exit_status);

// The words taken into *settings, each option's argument checked and the
// options checked against each other; false after saying why on stderr.
bool read_settings(const std::vector<command_word> &words, Settings *settings);

// Whether the files the run writes (--summary, --journal) are none of
// the files it reads; false after saying which on stderr.
bool targets_agree(const Settings &settings);

} // namespace obsfix
