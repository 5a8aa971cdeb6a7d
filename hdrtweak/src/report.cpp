#include "report.h"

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

void print_file_failure(const Outcome &outcome)
{
    fflush(stdout);
    fprintf(stderr, "hdrtweak: %s%s\n", outcome.message, outcome.detail);
}

void print_failure(const Outcome &outcome)
{
    fprintf(stderr, "%s%s\nExiting ...\n", outcome.message, outcome.detail);
}

void print_usage()
{
    // One write: the line arrives whole even on an unbuffered stderr.
    fwrite(usage_line, 1, sizeof usage_line - 1, stderr);
}
