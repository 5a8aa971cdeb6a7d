#include "report.h"

#include "escape_text.h"

#include <stdio.h>
#include <string.h>

Outcome success()
{
    return Outcome{};
}

Outcome failure(const char *message, const char *detail)
{
    Outcome outcome;
    outcome.failed = true;
    outcome.message = message;
    snprintf(outcome.detail, sizeof outcome.detail, "%s", detail);
    return outcome;
}

Outcome failure_with_reason(const char *message, const char *name, int error)
{
    Outcome outcome = failure(message, "");
    snprintf(outcome.detail, sizeof outcome.detail, "%s: %s", name, strerror(error));
    return outcome;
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
    fflush(stdout);
    fprintf(stderr, "hdrtweak: %s", outcome.message);
    escape_write(outcome.detail, strlen(outcome.detail), 1, stderr);
    fputc('\n', stderr);
}

void print_failure(const Outcome &outcome)
{
    fputs(outcome.message, stderr);
    escape_write(outcome.detail, strlen(outcome.detail), 1, stderr);
    fputs("\nExiting ...\n", stderr);
}

void print_usage()
{
    // One write: the line arrives whole even on an unbuffered stderr.
    fwrite(usage_line, 1, sizeof usage_line - 1, stderr);
}
