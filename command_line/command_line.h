/* The one reader of both programs' command lines, in the GNU convention.
 *
 * What it guarantees:
 *   - Options may stand anywhere among the operands; "--" ends them, and
 *     every word after it is an operand.
 *   - A word that starts with "-" before "--" is an option of the table or
 *     a usage error; it is never taken for a file, a keyword or a value.
 *     Three kinds of word are operands all the same: "-" alone (standard
 *     input), and a "-" followed by a digit or a point ("-30.5", "-5",
 *     "-.5E2"), which is a negative number: no option of either program
 *     begins with a digit or a point.
 *   - A long option is spelled whole ("--journal"; no abbreviations, so a
 *     typo is refused rather than taken for another option); its argument
 *     is "--name=ARG" or the next word.  A short option is "-x"; its
 *     argument is the next word, or what follows in the same word ("-e1").
 *   - The words come back in the order given, options and operands mixed,
 *     so that a program whose edits apply in order keeps that order.
 *   - Nothing is printed: a refusal comes back with its reason, and the
 *     program says it with its own name and usage (exit status 2).
 *
 * Assumptions: the table is small (a linear search per word); argv lives
 * as long as the words read from it (they point into it).
 * Plain C over the C library; both programs compile it in.
 *
 * Error convention: the reader returns what it found, a refusal as a
 * kind with its reason (never errno); the number readers return 0, or -1
 * for text that is no such number. */
#ifndef COMMAND_LINE_H
#define COMMAND_LINE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct command_option {
    int id;                  /* the program's own number for the option, >= 0 */
    const char *short_name;  /* "-e", or NULL */
    const char *long_name;   /* "--hdu", or NULL */
    const char *argument;    /* its argument's name for --help ("HDU"), or NULL: none */
    const char *help;        /* one line for --help (the program may say more) */
};

/* The id of a word that is an operand. */
#define COMMAND_LINE_OPERAND (-1)

struct command_word {
    int id;               /* an option's id, or COMMAND_LINE_OPERAND */
    const char *text;     /* the option's argument (NULL: it takes none), or the operand */
    const char *spelled;  /* the word as given, for messages ("-e", "--hdu=1") */
};

struct command_line_refusal {
    const char *reason;  /* "unknown option", "option needs an argument", ... */
    const char *word;    /* the word refused */
};

/* Reads argv[1..argc-1] by `options` into `words` (room for argc words at
 * least: argc - 1 always suffice).  Returns the number of words, or -1
 * with *refusal filled when a word is an unknown option, an option lacks
 * its argument, or an option that takes none is given one
 * ("--dry-run=yes"). */
int command_line_read(int argc, char **argv, const struct command_option *options,
                      size_t option_count, struct command_word *words,
                      struct command_line_refusal *refusal);

/* Whether `word` reads as a negative number's beginning: "-" and a digit
 * or a point. */
int command_line_is_negative_number(const char *word);

/* Whether `option` ("--help") stands as a word of argv before any "--":
 * for --help and --version in a command line the reader refused, which
 * are still answered. */
int command_line_asks_for(int argc, char *const *argv, const char *option);

/* An option's argument that is a number of seconds (--lock-wait,
 * --tolerance): all of `text` a number from 0 to 1e9.  Returns 0, or -1
 * for anything else (NaN, a sign, a unit, an empty text). */
int command_line_seconds(const char *text, double *seconds);

#ifdef __cplusplus
}
#endif

#endif
