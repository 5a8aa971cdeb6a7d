// hdrtweak: lists, shows and edits keywords of a FITS file's headers,
// working on the headers' bytes.
//
//   hdrtweak [-e HDU] file               list the header's cards
//   hdrtweak [-e HDU] file field         show one keyword's value and comment
//   hdrtweak [-e HDU] file field value   set the value (a leading blank asks for it)
//   hdrtweak -k KEY[,KEY...] file...      a table of keywords over many files
//   hdrtweak -s KEY=VALUE -d KEY ... file...   many edits, each file in one write
//   hdrtweak --journal FILE ...           any edit, recorded first
//   hdrtweak --undo FILE                  the recorded edits taken back
//
// Written in C++ without the C++ runtime: it needs only the C library.
// Every step returns its Outcome; main alone decides the exit status.
#include "apply.h"
#include "command_read.h"
#include "batch.h"
#include "changes.h"
#include "classic.h"
#include "diff.h"
#include "command_line.h"
#include "options.h"
#include "progress_line.h"
#include "escape_text.h"
#include "extensions.h"
#include "file_list.h"
#include "fits_file.h"
#include "journal.h"
#include "journal_console.h"
#include "keywords.h"
#include "report.h"
#include "settings.h"
#include "table.h"
#include "table_text.h"
#include "verify.h"

#include "safe_replace.h"

#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using namespace hdrtweak;

namespace {

// The journals of --undo and --changes: the option's and the further
// operands (files, or directories of them); null when memory runs out
// (said here).
const char **journals_named(const Settings &s, const char *first, size_t *count)
{
    *count = 1 + static_cast<size_t>(s.file_count);
    const char **journals = static_cast<const char **>(malloc(*count * sizeof *journals));
    if (journals == nullptr) {
        fputs("hdrtweak: out of memory\n", stderr);
        return nullptr;
    }
    journals[0] = first;
    for (int i = 0; i < s.file_count; ++i)
        journals[1 + i] = s.files[i];
    return journals;
}

// --undo: 0 when every record was restored (or already was), 1 otherwise.
int run_undo(const Settings &s)
{
    static char tool[] = "hdrtweak";
    journal_undo_options options{tool,      s.dry_run ? 1 : 0, announce_wait, s.lock_wait,
                                 journal_console_report, tool};
    size_t count = 0;
    const char **journals = journals_named(s, s.undo_path, &count);
    if (journals == nullptr)
        return 1;
    int status = journal_undo_all(journals, count, &options);
    free(journals);
    return status == 0 ? 0 : 1;
}

// --changes: the change log.
int run_change_log(const Settings &s)
{
    size_t count = 0;
    const char **journals = journals_named(s, s.changes_path, &count);
    if (journals == nullptr)
        return 1;
    int status = run_changes(s, journals, count);
    free(journals);
    return status;
}

// Every file the settings name, one at a time: `read` does the file's
// work (an edit, a table's cells) and its outcome is said here, a failure
// or a success's notes, the progress line giving way; `write` then writes
// the file's row where the mode has one.  The Outcome is a failure only
// for what ends the run (the journal, standard output).
template <typename Names, typename Read, typename Write>
Outcome over_files(Names &names, int *failed_files, bool rows_to_terminal, Read read,
                   Write write)
{
    progress_line progress;
    progress_line_begin(&progress, "hdrtweak",
                        progress_line_possible() ? names.expected_names() : -1);
    const char *name = nullptr;
    for (;;) {
        Outcome problem;
        FileList::Next next = names.next(&name, &problem);
        if (next == FileList::Next::end)
            break;
        bool named = next == FileList::Next::name;
        if (named)
            problem = read(name);
        if (problem.stops_run) {
            progress_line_clear(&progress);
            return problem;
        }
        bool says = problem.failed || problem.notes[0] != '\0';
        if (says || (named && rows_to_terminal))
            progress_line_suspend(&progress);
        if (problem.failed) {
            print_file_failure(problem);
            ++*failed_files;
        } else {
            print_notes(problem);
        }
        if (named) {
            Outcome written = write(name);
            if (written.failed) {
                progress_line_clear(&progress);
                return written;
            }
        }
        progress_line_resume(&progress);
        progress_line_file_done(&progress);
    }
    progress_line_clear(&progress);
    return success();
}

Outcome run_batch(const Settings &s, int *failed_files)
{
    // The operations are read once; each file's path opens it, applies
    // them, journals and commits.
    EditPlan plan;
    Outcome planned = plan.read(s);
    if (planned.failed)
        return planned;
    FileList names(s.files, s.file_count, s.share);
    return over_files(
        names, failed_files, false,
        [&s, &plan](const char *name) { return edit_file(s, plan, name); },
        [](const char *) { return success(); });
}

Outcome run_table(const Settings &s, int *failed_files)
{
    TableRun table;
    Outcome outcome = table.begin(s);
    if (outcome.failed)
        return outcome;
    // The rows give way to the progress line too when stdout is its terminal.
    FileList names(s.files, s.file_count, s.share);
    outcome = over_files(
        names, failed_files, table.rows_to_terminal(),
        [&table](const char *name) { return table.read(name); },
        [&table](const char *name) { return table.write_row(name); });
    if (!outcome.failed)
        table.finish();
    return outcome;
}

Outcome run_apply(const Settings &s, int *failed_files)
{
    ApplyRun run;
    Outcome outcome = run.begin(s);
    if (outcome.failed)
        return outcome;
    outcome = over_files(
        run, failed_files, run.rows_to_terminal(),
        [&run](const char *name) { return run.apply(name); },
        [&run](const char *name) { return run.write_row(name); });
    if (!outcome.failed)
        run.finish();
    return outcome;
}

// --verify: 0 when every HDU verified, 1 when one was bad, 2 when a file
// could not be read.
int run_verify(const Settings &s)
{
    VerifyRun run;
    Outcome outcome = run.begin(s);
    int failed_files = 0;
    if (!outcome.failed) {
        FileList names(s.files, s.file_count, s.share);
        names.expand_directories();
        outcome = over_files(
            names, &failed_files, run.rows_to_terminal(),
            [&run](const char *name) { return run.verify(name); },
            [](const char *) { return success(); });
    }
    if (!outcome.failed)
        run.finish();
    if (!outcome.failed && stdout_failed())
        outcome = failure("Error writing to standard output", "");
    if (outcome.failed) {
        print_failure(outcome);
        return 2;
    }
    return failed_files > 0 ? 2 : run.found_bad() ? 1 : 0;
}

// Runs the mode asked for, with the journal open for the edits.
int run_mode(Settings &s, int argc, char **argv, Parser *parser)
{
    if (s.mode == Mode::undo)
        return run_undo(s);
    if (s.mode == Mode::changes)
        return run_change_log(s);
    if (s.mode == Mode::verify)
        return run_verify(s);
    if (s.mode == Mode::diff)
        return run_diff(s);
    struct journal journal;
    bool journaled = s.journal_path != nullptr &&
                     (s.mode == Mode::edit || s.mode == Mode::batch ||
                      (s.mode == Mode::apply && !s.dry_run));
    if (journaled) {
        if (journal_open(&journal, s.journal_path, "hdrtweak", argc, argv) != 0) {
            int error = errno;
            fputs("hdrtweak: cannot open the journal ", stderr);
            escape_write(s.journal_path, strlen(s.journal_path), 1, stderr);
            fprintf(stderr, ": %s\n", journal_strerror(error));
            return 1;
        }
        s.journal = &journal;
    }
    int failed_files = 0;
    Outcome outcome = s.mode == Mode::table   ? run_table(s, &failed_files)
                      : s.mode == Mode::batch ? run_batch(s, &failed_files)
                      : s.mode == Mode::apply ? run_apply(s, &failed_files)
                                              : run_classic(s);
    if (journaled)
        journal_close(&journal);
    s.journal = nullptr;
    if (!outcome.failed && stdout_failed())
        outcome = failure("Error writing to standard output", "");
    if (outcome.usage) {
        parser->complaint = outcome.message;
        parser->complaint_detail = outcome.detail;
        print_bad_usage(*parser);
        return 2;
    }
    if (outcome.bad_input) {
        print_file_failure(outcome);
        return 2;
    }
    if (outcome.failed)
        print_failure(outcome);
    return outcome.failed || failed_files > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A write beyond the file-size limit must fail and be reported, not kill
    // the run halfway through a copy.
    signal(SIGXFSZ, SIG_IGN);

    Operation *operations = static_cast<Operation *>(calloc(argc > 0 ? argc : 1, sizeof(Operation)));
    if (operations == nullptr) {
        print_failure(failure("Out of memory", ""));
        return 1;
    }
    command_word *words = static_cast<command_word *>(calloc(argc > 0 ? argc : 1, sizeof(command_word)));
    char **operands = static_cast<char **>(calloc(argc > 0 ? argc : 1, sizeof(char *)));
    char **patterns = static_cast<char **>(calloc(argc > 0 ? argc : 1, sizeof(char *)));
    if (words == nullptr || operands == nullptr || patterns == nullptr) {
        free(words);
        free(operands);
        free(patterns);
        free(operations);
        print_failure(failure("Out of memory", ""));
        return 1;
    }
    Settings s{};
    Parser parser{argc, argv, words, operands, operations, patterns, &s, nullptr, nullptr, false};
    CommandLine command_line = read_command_line(&parser);
    int status = 0;
    if (command_line == CommandLine::usage) {
        print_usage();
        status = 1;
    } else if (command_line == CommandLine::bad_usage) {
        print_bad_usage(parser);
        status = 2;
    } else if (command_line == CommandLine::informational_failed) {
        print_failure(failure("Error writing to standard output", ""));
        status = 1;
    } else if (command_line == CommandLine::run) {
        status = run_mode(s, argc, argv, &parser);
    }
    free(words);
    free(operands);
    free(patterns);
    free(operations);
    return status;
}
