/*
 * Sorts argv into option and operand words by a table the caller gives, and checks single option
 * arguments. command_line_read walks argv once. It treats a bare "--" as the end of options, and
 * sends each word starting with "-" to read_option. read_option scans the table linearly and may
 * consume the next argv word as the argument. Every failure goes through refuse, which fills the
 * caller's refusal and yields -1. All returned texts point into argv, nothing is copied.
 */
#include "command_line.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

int command_line_is_negative_number(const char *word)
{
    /* word[1] is read only when word[0] is '-', so "" is safe, and "-" alone fails because word[1]
       is '\0'. */
    return word[0] == '-' && ((word[1] >= '0' && word[1] <= '9') || word[1] == '.');
}

int command_line_asks_for(int argc, char *const *argv, const char *option)
{
    /* Starts at 1 to skip the program name, and stops at the first "--", so a later "--help"
       counts as a file name. */
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
        if (strcmp(argv[i], option) == 0)
            return 1;
    return 0;
}

static int refuse(struct command_line_refusal *refusal, const char *reason, const char *word)
{
    refusal->reason = reason;
    refusal->word = word;
    /* Always -1, so callers can write "return refuse(...)". */
    return -1;
}

/* "--name" or "--name=ARG" against a long name: the length of the name
 * matched, or 0. */
static size_t long_match(const char *word, const char *long_name)
{
    size_t length = strlen(long_name);
    if (strncmp(word, long_name, length) != 0)
        return 0;
    /* The next byte must end the name, so "--hdux=1" against "--hdu" matches 5 characters, then
       finds 'x', and gives 0. */
    return word[length] == '\0' || word[length] == '=' ? length : 0;
}

/* Reads the option at argv[*at] into *word; advances *at past an argument
 * taken from the next word. */
static int read_option(int argc, char **argv, int *at, const struct command_option *options,
                       size_t option_count, struct command_word *word,
                       struct command_line_refusal *refusal)
{
    const char *given = argv[*at];
    word->spelled = given;
    word->text = NULL;
    /* The caller only sends words of at least two bytes starting with '-', so given[1] exists. */
    int is_long = given[1] == '-';
    for (size_t i = 0; i < option_count; ++i) {
        const struct command_option *option = &options[i];
        const char *inline_argument = NULL;
        if (is_long) {
            size_t length = option->long_name != NULL ? long_match(given, option->long_name) : 0;
            if (length == 0)
                continue;
            /* "--journal=" gives an empty inline argument, not a missing one. */
            if (given[length] == '=')
                inline_argument = given + length + 1;
        } else {
            /* Compares only "-x", so "-e1" matches "-e" with "1" as its argument. */
            if (option->short_name == NULL || strncmp(given, option->short_name, 2) != 0)
                continue;
            if (given[2] != '\0') {
                /* With no argument to take, "-nk" is skipped here and ends as an unknown option,
                   since bundling is not supported. */
                if (option->argument == NULL)
                    continue;  /* "-nx" is no option of ours */
                inline_argument = given + 2;
            }
        }
        word->id = option->id;
        if (option->argument == NULL) {
            if (inline_argument != NULL)
                return refuse(refusal, "option takes no argument", given);
            return 0;
        }
        if (inline_argument != NULL) {
            word->text = inline_argument;
            return 0;
        }
        if (*at + 1 >= argc)
            return refuse(refusal, "option needs an argument", given);
        /* The next word is taken as it is, even "-n", and *at moves past it so the caller's loop
           does not read it again. */
        word->text = argv[++*at];
        return 0;
    }
    return refuse(refusal, "unknown option", given);
}

int command_line_read(int argc, char **argv, const struct command_option *options,
                      size_t option_count, struct command_word *words,
                      struct command_line_refusal *refusal)
{
    int count = 0;
    int options_end = 0;
    for (int at = 1; at < argc; ++at) {
        const char *given = argv[at];
        /* Written only when the word is kept. A skipped "--" leaves this slot for the next word,
           so count never exceeds argc - 1. */
        struct command_word *word = &words[count];
        /* Only the first "--" ends options; a later one is an operand. */
        if (!options_end && strcmp(given, "--") == 0) {
            options_end = 1;
            continue;
        }
        int operand = options_end || given[0] != '-' || given[1] == '\0' ||
                      command_line_is_negative_number(given);
        if (operand) {
            word->id = COMMAND_LINE_OPERAND;
            word->text = given;
            word->spelled = given;
        } else if (read_option(argc, argv, &at, options, option_count, word, refusal) != 0) {
            return -1;
        }
        ++count;
    }
    return count;
}

int command_line_seconds(const char *text, double *seconds)
{
    char *end = NULL;
    /* errno is cleared so an ERANGE from strtod is seen. */
    errno = 0;
    double value = strtod(text, &end);
    /* !(value >= 0) rejects NaN and negatives, and the 1e9 bound rejects "inf". strtod skips
       leading spaces, so " 5" passes. */
    if (end == text || *end != '\0' || errno != 0 || !(value >= 0) || value > 1e9)
        return -1;
    *seconds = value;
    return 0;
}
