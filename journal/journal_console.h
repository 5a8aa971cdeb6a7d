/* How both tools tell their user what undo did: the program hands this to
 * journal_undo() as its report, with the tool's name as the context.
 * Restored files and the dry run go to standard output (names escaped on
 * a terminal), the rest to standard error (always escaped). */
#ifndef JOURNAL_CONSOLE_H
#define JOURNAL_CONSOLE_H

#include "journal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* `tool` is the program's name (a const char *), for its messages. */
void journal_console_report(void *tool, const struct journal_undo_message *message);

#ifdef __cplusplus
}
#endif

#endif
