/*
 * Turns each message from undo into lines for a person. Restored files and dry-run listings go to
 * standard output. Skips, unreadable lines and journal failures go to standard error, each
 * prefixed with the tool name passed as the report context. The dry run compares the header after
 * with the header before, card by card, and prints only the cards that would change back. Standard
 * output is flushed before anything goes to standard error and again after every message, so the
 * two streams keep their order on one terminal.
 */
#include "journal_console.h"

#include "escape_text.h"
#include "fits_header.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>


/* A card as a person reads it: trailing blanks removed, "(blank)" for
 * none, control bytes escaped on a terminal. */
static void print_card(const unsigned char *card, int escape)
{
    /* Only trailing blanks are trimmed, so leading blanks stay. A card of 80 blanks ends at length
       0 and prints as (blank). */
    int length = FITS_CARD_LENGTH;
    while (length > 0 && card[length - 1] == ' ')
        --length;
    if (length == 0)
        fputs("(blank)", stdout);
    else
        escape_write((const char *)card, (size_t)length, escape, stdout);
}

/* The dry run's lines for one record: the file, then each card that would
 * change back, as it is now and as it would be. */
static void print_would_restore(const struct journal_undo_message *m)
{
    int escape = isatty(STDOUT_FILENO);
    fputs("would restore ", stdout);
    escape_write(m->path, strlen(m->path), escape, stdout);
    printf(" (%s run of %s):\n", m->tool ? m->tool : "?", m->time ? m->time : "?");
    /* Walks the header after, which the dry run treats as the longer or equal one, so cards past
       the end of the header before are reached too. For example, 5760 bytes after and 2880 before
       gives 72 cards, and the last 36 have existed false. */
    size_t cards = m->after_length / FITS_CARD_LENGTH;
    for (size_t c = 0; c < cards; ++c) {
        const unsigned char *now = m->after + c * FITS_CARD_LENGTH;
        int existed = c * FITS_CARD_LENGTH < m->before_length;
        if (existed && memcmp(now, m->before + c * FITS_CARD_LENGTH, FITS_CARD_LENGTH) == 0)
            continue;
        int blank = 1;
        for (size_t i = 0; i < FITS_CARD_LENGTH; ++i)
            blank &= now[i] == ' ';
        if (!existed && blank)
            continue;  /* the grown header's fill goes with it */
        fputs("  ", stdout);
        print_card(now, escape);
        fputs(" \xe2\x86\x92 ", stdout); /* → */
        if (existed)
            print_card(m->before + c * FITS_CARD_LENGTH, escape);
        else
            fputs("(gone: the header shrinks back)", stdout);
        putchar('\n');
    }
    /* Only a grown header gets a size line; equal lengths print nothing more. */
    if (m->after_length > m->before_length)
        printf("  header of %zu bytes \xe2\x86\x92 %zu bytes\n", m->after_length,
               m->before_length);
}

static void print_journal_failed(const char *tool, const struct journal_undo_message *m)
{
    /* The text "write" means an undone mark could not be appended, and the message says undo
       stops. Any other text is reported as a read failure. */
    if (strcmp(m->text, "write") == 0) {
        fprintf(stderr, "%s: cannot write the journal ", tool);
        escape_write(m->path, strlen(m->path), 1, stderr);
        fprintf(stderr, ": %s; stopping\n", journal_strerror(m->error));
        return;
    }
    fprintf(stderr, "%s: cannot read the journal ", tool);
    escape_write(m->path, strlen(m->path), 1, stderr);
    fprintf(stderr, ": %s\n", journal_strerror(m->error));
}

void journal_console_report(void *context, const struct journal_undo_message *m)
{
    const char *tool = context;
    switch (m->event) {
    case journal_undo_restored:
        fputs("restored ", stdout);
        escape_write(m->path, strlen(m->path), isatty(STDOUT_FILENO), stdout);
        putchar('\n');
        break;
    case journal_undo_would_restore:
        print_would_restore(m);
        break;
    case journal_undo_skipped:
        /* Flushing standard output first keeps the restored lines already printed ahead of this
           message when both streams share a terminal. */
        fflush(stdout);
        fprintf(stderr, "%s: ", tool);
        escape_write(m->path, strlen(m->path), 1, stderr);
        fprintf(stderr, ": %s; not restored\n", m->text);
        break;
    case journal_undo_unreadable_line:
        fflush(stdout);
        fprintf(stderr, "%s: ", tool);
        escape_write(m->path, strlen(m->path), 1, stderr);
        if (m->too_long)
            fprintf(stderr,
                    ": line %ld is longer than a journal record may be (%zu MiB); not read, "
                    "so what it records is not undone\n",
                    m->line, JOURNAL_LONGEST_LINE >> 20);
        else
            fprintf(stderr,
                    ": line %ld is not a journal record; what it records, if anything, is "
                    "not undone\n",
                    m->line);
        break;
    case journal_undo_journal_failed:
        fflush(stdout);
        print_journal_failed(tool, m);
        break;
    }
    /* Each line reaches its stream before the next file is touched. */
    fflush(stdout);
}
