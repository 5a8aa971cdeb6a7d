/*
 * Builds the Outcome values that each step returns and writes them, or their notes, to standard
 * error. The failure builders layer on each other: failure_because and usage_failure start from
 * failure, and failure_with_reason from failure_because. The note builders escape names and append
 * whole lines to an Outcome's notes buffer, which print_notes writes out later.
 */
#include "report.h"

#include "escape_text.h"
#include "safe_replace.h"

#include <stdio.h>
#include <string.h>

Outcome success()
{
    // Not failed, with empty message, detail and notes.
    return Outcome{};
}

Outcome failure(const char *message, const char *detail)
{
    Outcome outcome;
    outcome.failed = true;
    // Only the pointer is kept, so the message must outlive the Outcome (the callers pass string
    // literals).
    outcome.message = message;
    // A detail longer than the buffer is cut to fit and stays NUL-terminated.
    snprintf(outcome.detail, sizeof outcome.detail, "%s", detail);
    return outcome;
}

Outcome failure_because(const char *message, const char *name, const char *reason)
{
    Outcome outcome = failure(message, "");
    // This replaces the empty detail with "name: reason", cut to the buffer's size.
    snprintf(outcome.detail, sizeof outcome.detail, "%s: %s", name, reason);
    return outcome;
}

Outcome failure_with_reason(const char *message, const char *name, int error)
{
    return failure_because(message, name, replace_strerror(error));
}

Outcome usage_failure(const char *message, const char *detail)
{
    Outcome outcome = failure(message, detail);
    outcome.usage = true;
    return outcome;
}

// Names and values in messages may hold any byte: stderr is read by
// people, so control bytes are always escaped there.
void print_file_failure(const Outcome &outcome)
{
    // Rows already written to stdout come out before the message, so the two streams stay in order
    // on one terminal.
    fflush(stdout);
    fprintf(stderr, "hdrtweak: %s", outcome.message);
    escape_write(outcome.detail, strlen(outcome.detail), 1, stderr);
    fputc('\n', stderr);
}

namespace {

// Appends one line to `notes`, or nothing when it does not fit whole.
void append_note(char *notes, size_t capacity, const char *line)
{
    // The line goes in only with its NUL. With capacity 2048 and 2000 bytes used, a 60-byte line
    // (2061 > 2048) is dropped rather than cut.
    size_t used = strlen(notes), length = strlen(line);
    if (used + length + 1 <= capacity)
        memcpy(notes + used, line, length + 1);
}

} // namespace

void add_checksum_unverified_note(char *notes, size_t capacity, const char *file_name)
{
    // Each buffer has room for every byte of the path escaped as four characters.
    char shown_file[4 * PATH_MAX + 1], line[4 * PATH_MAX + 128];
    escape_into(shown_file, sizeof shown_file, file_name, 1);
    snprintf(line, sizeof line,
             "hdrtweak: warning: CHECKSUM of %s did not verify before this edit; it is left as "
             "it was\n",
             shown_file);
    append_note(notes, capacity, line);
}

void add_comment_cut_note(char *notes, size_t capacity, const char *file_name,
                          const char *keyword, size_t kept)
{
    // The names escaped here: the notes go out as they are.
    char shown_file[4 * PATH_MAX + 1], shown_keyword[4 * 80 + 1], how[128];
    escape_into(shown_file, sizeof shown_file, file_name, 1);
    escape_into(shown_keyword, sizeof shown_keyword, keyword, 1);
    // Singular for one character: kept 1 gives "1 character", 5 gives "5 characters".
    if (kept == 0)
        snprintf(how, sizeof how, "leaves no room for the card's comment, which is dropped");
    else
        snprintf(how, sizeof how,
                 "leaves room for %zu character%s of the card's comment, which is cut there",
                 kept, kept == 1 ? "" : "s");
    char line[4 * PATH_MAX + 4 * 80 + 256];
    snprintf(line, sizeof line, "hdrtweak: warning: %s: %s: the new value %s\n", shown_file,
             shown_keyword, how);
    append_note(notes, capacity, line);
}

void add_string_retyped_note(char *notes, size_t capacity, const char *file_name,
                             const char *keyword, const char *type_name, const char *value)
{
    char shown_file[4 * PATH_MAX + 1], shown_keyword[4 * 80 + 1], shown_value[4 * 80 + 1];
    escape_into(shown_file, sizeof shown_file, file_name, 1);
    escape_into(shown_keyword, sizeof shown_keyword, keyword, 1);
    escape_into(shown_value, sizeof shown_value, value, 1);
    char line[4 * PATH_MAX + 16 * 80 + 256];
    // The message shows the quoted form that would have kept the string, for example -s
    // "KEY='42'".
    snprintf(line, sizeof line,
             "hdrtweak: warning: %s: %s was a string and is now the %s %s; a value in quotes "
             "(-s \"%s='%s'\") keeps it a string\n",
             shown_file, shown_keyword, type_name, shown_value, shown_keyword, shown_value);
    append_note(notes, capacity, line);
}

void print_notes(const Outcome &outcome)
{
    // An empty buffer returns before the flush, so a run without notes never forces stdout out.
    if (outcome.notes[0] == '\0')
        return;
    fflush(stdout);
    fputs(outcome.notes, stderr);
}

void print_failure(const Outcome &outcome)
{
    // Unlike print_file_failure, there is no "hdrtweak: " prefix and no flush of stdout.
    fputs(outcome.message, stderr);
    escape_write(outcome.detail, strlen(outcome.detail), 1, stderr);
    fputs("\nExiting ...\n", stderr);
}

void print_usage()
{
    // One write: the line arrives whole even on an unbuffered stderr.
    fwrite(usage_line, 1, sizeof usage_line - 1, stderr);
}
