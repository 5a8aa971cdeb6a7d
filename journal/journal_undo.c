/* Undo: the journal read back, newest record first, each file's header put
 * back where the file still holds what the record wrote.
 *
 * A file's header, read where the record says, is in one of four states:
 *   - the header the record wrote (its digest): restore the old one;
 *   - the old header, byte for byte: already restored (by an undo killed
 *     before it could note that), or never changed (a run killed between
 *     its record and its write): nothing to do;
 *   - for a change in place, every card either the old one or the new one:
 *     a write cut short by a killed run; restore the old one;
 *   - anything else: changed since; skipped, and said so.
 * A header that grew goes back through a copy that replaces the file, as a
 * growth does, so it is always the old file or the new one. */
#include "journal.h"

#include "journal_text.h"
#include "safe_replace.h"
#include "sha256.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define CARD_LENGTH 80
#define BLOCK_LENGTH 2880
/* A record claiming a longer header is not one this module wrote. */
#define LARGEST_HEADER ((size_t)64 << 20)

struct change {
    size_t card;
    unsigned char text[CARD_LENGTH];
};

struct record {
    int is_change;              /* else an "undone" mark */
    char *id, *path, *time, *tool;
    long long hdu_offset, size;
    size_t before_length, after_length;
    struct journal_text header, after_end;
    struct change *changes;
    size_t change_count;
    char digest[65];
    unsigned char *before, *after; /* the whole headers, rebuilt */
};

/* ---- A JSON reader for the records this module writes. ---- */

struct parser {
    const char *p;
    int failed;
    int depth;  /* arrays and objects open */
};

static void skip_blanks(struct parser *parser)
{
    while (*parser->p == ' ' || *parser->p == '\t' || *parser->p == '\r' || *parser->p == '\n')
        ++parser->p;
}

static int expect(struct parser *parser, char c)
{
    skip_blanks(parser);
    if (*parser->p != c) {
        parser->failed = 1;
        return 0;
    }
    ++parser->p;
    return 1;
}

static int hex_value(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                 : -1;
}

/* A code point from \u: below 256 it is the byte itself (as written);
 * above, its UTF-8 bytes (a journal a person has edited). */
static void add_code_point(struct journal_text *out, unsigned code)
{
    char bytes[4];
    size_t length;
    if (code < 0x100) {
        bytes[0] = (char)code;
        length = 1;
    } else if (code < 0x800) {
        bytes[0] = (char)(0xc0 | code >> 6);
        bytes[1] = (char)(0x80 | (code & 0x3f));
        length = 2;
    } else {
        bytes[0] = (char)(0xe0 | code >> 12);
        bytes[1] = (char)(0x80 | ((code >> 6) & 0x3f));
        bytes[2] = (char)(0x80 | (code & 0x3f));
        length = 3;
    }
    journal_text_add(out, bytes, length);
}

static int parse_string(struct parser *parser, struct journal_text *out)
{
    if (!expect(parser, '"'))
        return 0;
    for (;;) {
        const char *run = parser->p;
        while (*parser->p != '"' && *parser->p != '\\' && *parser->p != '\0')
            ++parser->p;
        journal_text_add(out, run, (size_t)(parser->p - run));
        if (*parser->p == '"') {
            ++parser->p;
            return !out->failed;
        }
        if (*parser->p == '\0') {
            parser->failed = 1;
            return 0;
        }
        static const char escapes[] = "\"\\/bfnrt", meaning[] = "\"\\/\b\f\n\r\t";
        char escaped = *++parser->p;
        const char *plain = escaped != '\0' ? strchr(escapes, escaped) : NULL;
        if (plain != NULL) {
            journal_text_add(out, &meaning[plain - escapes], 1);
            ++parser->p;
            continue;
        }
        if (escaped != 'u') {
            parser->failed = 1;
            return 0;
        }
        unsigned code = 0;
        for (int i = 1; i <= 4; ++i) {
            int digit = hex_value(parser->p[i]);
            if (digit < 0) {
                parser->failed = 1;
                return 0;
            }
            code = code * 16 + (unsigned)digit;
        }
        add_code_point(out, code);
        parser->p += 5;
    }
}

static int parse_integer(struct parser *parser, long long *value)
{
    skip_blanks(parser);
    char *end = NULL;
    errno = 0;
    *value = strtoll(parser->p, &end, 10);
    if (end == parser->p || errno != 0) {
        parser->failed = 1;
        return 0;
    }
    parser->p = end;
    return 1;
}

static int parse_literal(struct parser *parser, const char *word)
{
    skip_blanks(parser);
    size_t length = strlen(word);
    if (strncmp(parser->p, word, length) != 0) {
        parser->failed = 1;
        return 0;
    }
    parser->p += length;
    return 1;
}

/* JSON nests no deeper than this in a journal; deeper is not a record
 * (and would otherwise cost the reader its stack). */
#define DEEPEST 16

typedef int (*element_reader)(struct parser *parser, void *context);
typedef int (*member_reader)(struct parser *parser, const char *name, void *context);

/* `open` item, ... `close`: the items of an array or an object, each read
 * by `read_item`. */
static int parse_items(struct parser *parser, char open, char close, element_reader read_item,
                       void *context)
{
    if (!expect(parser, open) || ++parser->depth > DEEPEST) {
        parser->failed = 1;
        return 0;
    }
    skip_blanks(parser);
    int ok = 1;
    if (*parser->p == close)
        ++parser->p;
    else
        for (;;) {
            if (!read_item(parser, context)) {
                ok = 0;
                break;
            }
            skip_blanks(parser);
            if (*parser->p == close) {
                ++parser->p;
                break;
            }
            if (!expect(parser, ',')) {
                ok = 0;
                break;
            }
        }
    --parser->depth;
    return ok;
}

/* [element, ...], each read by `each`. */
static int parse_array(struct parser *parser, element_reader each, void *context)
{
    return parse_items(parser, '[', ']', each, context);
}

struct member_reading {
    member_reader each;
    void *context;
};

/* "name": value, the value read by the member reader. */
static int parse_named_member(struct parser *parser, void *context)
{
    const struct member_reading *reading = context;
    struct journal_text name = {0};
    int ok = parse_string(parser, &name) && name.bytes != NULL && expect(parser, ':') &&
             reading->each(parser, name.bytes, reading->context);
    free(name.bytes);
    return ok;
}

/* {"name": value, ...}, each member read by `each`. */
static int parse_object(struct parser *parser, member_reader each, void *context)
{
    struct member_reading reading = {each, context};
    return parse_items(parser, '{', '}', parse_named_member, &reading);
}

static int skip_value(struct parser *parser);

static int skip_element(struct parser *parser, void *context)
{
    (void)context;
    return skip_value(parser);
}

static int skip_member(struct parser *parser, const char *name, void *context)
{
    (void)name;
    (void)context;
    return skip_value(parser);
}

static int skip_value(struct parser *parser)
{
    skip_blanks(parser);
    char c = *parser->p;
    if (c == '"') {
        struct journal_text ignored = {0};
        int ok = parse_string(parser, &ignored);
        free(ignored.bytes);
        return ok;
    }
    if (c == '[')
        return parse_array(parser, skip_element, NULL);
    if (c == '{')
        return parse_object(parser, skip_member, NULL);
    if (c == 't' || c == 'f' || c == 'n')
        return parse_literal(parser, c == 't' ? "true" : c == 'f' ? "false" : "null");
    size_t number = strspn(parser->p, "+-0123456789.eE");
    if (number == 0) {
        parser->failed = 1;
        return 0;
    }
    parser->p += number;
    return 1;
}

/* A string member into a NUL-terminated copy; one that holds a NUL (a
 * path would then name another file) is refused. */
static int parse_owned_string(struct parser *parser, char **out)
{
    struct journal_text text = {0};
    if (!parse_string(parser, &text) || (text.bytes != NULL && strlen(text.bytes) != text.length)) {
        free(text.bytes);
        parser->failed = 1;
        return 0;
    }
    free(*out);
    *out = text.bytes != NULL ? text.bytes : strdup("");
    return *out != NULL;
}

/* One card, exactly 80 bytes, added to the cards (the context). */
static int parse_card_element(struct parser *parser, void *context)
{
    struct journal_text *cards = context;
    size_t before = cards->length;
    if (!parse_string(parser, cards) || cards->length - before != CARD_LENGTH) {
        parser->failed = 1;
        return 0;
    }
    return 1;
}

/* ["card", "card", ...] into `cards`. */
static int parse_cards(struct parser *parser, struct journal_text *cards)
{
    return parse_array(parser, parse_card_element, cards);
}

struct change_reading {
    struct change *change;
    int have_card, have_new;
};

static int parse_change_member(struct parser *parser, const char *name, void *context)
{
    struct change_reading *reading = context;
    if (strcmp(name, "card") == 0) {
        long long card;
        if (!parse_integer(parser, &card) || card < 0)
            return 0;
        reading->change->card = (size_t)card;
        reading->have_card = 1;
        return 1;
    }
    if (strcmp(name, "new") == 0) {
        struct journal_text text = {0};
        int ok = parse_string(parser, &text) && text.length == CARD_LENGTH;
        if (ok)
            memcpy(reading->change->text, text.bytes, CARD_LENGTH);
        free(text.bytes);
        reading->have_new = ok;
        return ok;
    }
    return skip_value(parser);
}

/* {"card": n, "old": ..., "new": "..."}, appended to the record's changes. */
static int parse_change_element(struct parser *parser, void *context)
{
    struct record *record = context;
    struct change *grown =
        realloc(record->changes, (record->change_count + 1) * sizeof *record->changes);
    if (grown == NULL)
        return 0;
    record->changes = grown;
    struct change_reading reading = {&record->changes[record->change_count], 0, 0};
    if (!parse_object(parser, parse_change_member, &reading) || !reading.have_card ||
        !reading.have_new)
        return 0;
    ++record->change_count;
    return 1;
}

static int parse_changes(struct parser *parser, struct record *record)
{
    return parse_array(parser, parse_change_element, record);
}

struct record_reading {
    struct record *record;
    char *kind;  /* "change" or "undone" */
};

static int parse_member(struct parser *parser, const char *name, void *context)
{
    struct record_reading *reading = context;
    struct record *record = reading->record;
    char **kind = &reading->kind;
    long long number;
    if (strcmp(name, "record") == 0)
        return parse_owned_string(parser, kind);
    if (strcmp(name, "id") == 0)
        return parse_owned_string(parser, &record->id);
    if (strcmp(name, "path") == 0)
        return parse_owned_string(parser, &record->path);
    if (strcmp(name, "time") == 0)
        return parse_owned_string(parser, &record->time);
    if (strcmp(name, "tool") == 0)
        return parse_owned_string(parser, &record->tool);
    if (strcmp(name, "header") == 0)
        return parse_cards(parser, &record->header);
    if (strcmp(name, "after_end") == 0)
        return parse_cards(parser, &record->after_end);
    if (strcmp(name, "changes") == 0)
        return parse_changes(parser, record);
    if (strcmp(name, "digest_after") == 0) {
        char *digest = NULL;
        int ok = parse_owned_string(parser, &digest) && strncmp(digest, "sha256:", 7) == 0 &&
                 strlen(digest) == 7 + 64;
        if (ok)
            memcpy(record->digest, digest + 7, 65);
        free(digest);
        return ok;
    }
    int numbered = strcmp(name, "hdu_offset") == 0 || strcmp(name, "size") == 0 ||
                   strcmp(name, "header_length") == 0 ||
                   strcmp(name, "header_length_after") == 0;
    if (!numbered)
        return skip_value(parser);
    if (!parse_integer(parser, &number) || number < 0)
        return 0;
    if (strcmp(name, "hdu_offset") == 0)
        record->hdu_offset = number;
    else if (strcmp(name, "size") == 0)
        record->size = number;
    else if (strcmp(name, "header_length") == 0)
        record->before_length = (size_t)number;
    else
        record->after_length = (size_t)number;
    return 1;
}

static void free_record(struct record *record)
{
    free(record->id);
    free(record->path);
    free(record->time);
    free(record->tool);
    free(record->header.bytes);
    free(record->after_end.bytes);
    free(record->changes);
    free(record->before);
    free(record->after);
    memset(record, 0, sizeof *record);
}

/* The whole headers before and after, from the cards and the changes; the
 * digest must agree, or the record is not read. */
static int rebuild_headers(struct record *record)
{
    size_t before = record->before_length, after = record->after_length;
    size_t given = record->header.length + record->after_end.length;
    if (before == 0 || before % BLOCK_LENGTH != 0 || after % BLOCK_LENGTH != 0 || after < before ||
        after > LARGEST_HEADER || record->header.length == 0 || given > before ||
        (record->after_end.length > 0 && given != before))
        return 0;
    record->before = malloc(before);
    record->after = malloc(after);
    if (record->before == NULL || record->after == NULL)
        return 0;
    memset(record->before, ' ', before);
    memcpy(record->before, record->header.bytes, record->header.length);
    if (record->after_end.length > 0)
        memcpy(record->before + record->header.length, record->after_end.bytes,
               record->after_end.length);
    memset(record->after, ' ', after);
    memcpy(record->after, record->before, before);
    for (size_t i = 0; i < record->change_count; ++i) {
        if (record->changes[i].card >= after / CARD_LENGTH)
            return 0;
        memcpy(record->after + record->changes[i].card * CARD_LENGTH, record->changes[i].text,
               CARD_LENGTH);
    }
    char digest[65];
    journal_sha256_hex(record->after, after, digest);
    return strcmp(digest, record->digest) == 0;
}

/* One line of the journal: a change record, an "undone" mark (its id in
 * record->id), or something else (0). */
static int parse_line(const char *line, struct record *record)
{
    struct parser parser = {line, 0, 0};
    memset(record, 0, sizeof *record);
    struct record_reading reading = {record, NULL};
    int ok = parse_object(&parser, parse_member, &reading);
    char *kind = reading.kind;
    if (ok && kind != NULL && strcmp(kind, "undone") == 0 && record->id != NULL) {
        free(kind);
        record->is_change = 0;
        return 1;
    }
    ok = ok && kind != NULL && strcmp(kind, "change") == 0 && record->id != NULL &&
         record->path != NULL && record->path[0] == '/' && rebuild_headers(record);
    free(kind);
    record->is_change = 1;
    if (!ok)
        free_record(record);
    return ok;
}

/* ---- The journal in memory. ---- */

struct records {
    struct record *items;
    size_t count;
    char **undone;  /* the ids marked undone, sorted */
    size_t undone_count;
};

static int compare_ids(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

static int is_undone(const struct records *records, const char *id)
{
    return records->undone_count > 0 &&
           bsearch(&id, records->undone, records->undone_count, sizeof(char *), compare_ids) !=
               NULL;
}

static void free_records(struct records *records)
{
    for (size_t i = 0; i < records->count; ++i)
        free_record(&records->items[i]);
    for (size_t i = 0; i < records->undone_count; ++i)
        free(records->undone[i]);
    free(records->items);
    free(records->undone);
}

/* Reads every line; a line that is not a record (one cut short by a crash
 * of a run that was appending, or text a person added) is passed over with
 * a note. */
static int read_records(const char *path, const char *tool, struct records *records)
{
    FILE *in = fopen(path, "re");
    if (in == NULL) {
        fprintf(stderr, "%s: cannot read the journal %s: %s\n", tool, path, strerror(errno));
        return -1;
    }
    char *line = NULL;
    size_t capacity = 0;
    long line_number = 0;
    int result = 0;
    while (getline(&line, &capacity, in) >= 0) {
        ++line_number;
        struct record record;
        if (strspn(line, " \t\r\n") == strlen(line))
            continue;
        if (!parse_line(line, &record)) {
            fprintf(stderr, "%s: %s: line %ld is not a journal record; passed over\n", tool,
                    path, line_number);
            continue;
        }
        if (!record.is_change) {
            char **grown = realloc(records->undone, (records->undone_count + 1) * sizeof(char *));
            if (grown == NULL) {
                free_record(&record);
                result = -1;
                break;
            }
            records->undone = grown;
            records->undone[records->undone_count++] = record.id;
            record.id = NULL;
            free_record(&record);
            continue;
        }
        struct record *grown = realloc(records->items, (records->count + 1) * sizeof *grown);
        if (grown == NULL) {
            free_record(&record);
            result = -1;
            break;
        }
        records->items = grown;
        records->items[records->count++] = record;
    }
    if (ferror(in)) {
        fprintf(stderr, "%s: cannot read the journal %s: %s\n", tool, path, strerror(errno));
        result = -1;
    } else if (result != 0) {
        fprintf(stderr, "%s: out of memory reading the journal %s\n", tool, path);
    }
    free(line);
    fclose(in);
    if (records->undone_count > 1)
        qsort(records->undone, records->undone_count, sizeof(char *), compare_ids);
    return result;
}

/* ---- One file. ---- */

enum file_state { state_written, state_as_before, state_cut_short, state_changed };

/* What the header at the record's place holds now. */
static enum file_state state_of(const struct record *record, const unsigned char *current,
                                size_t current_length)
{
    if (current_length >= record->after_length) {
        char digest[65];
        journal_sha256_hex(current, record->after_length, digest);
        if (strcmp(digest, record->digest) == 0)
            return state_written;
    }
    if (current_length >= record->before_length &&
        memcmp(current, record->before, record->before_length) == 0)
        return state_as_before;
    if (record->before_length != record->after_length || current_length < record->before_length)
        return state_changed;
    for (size_t at = 0; at < record->before_length; at += CARD_LENGTH)
        if (memcmp(current + at, record->before + at, CARD_LENGTH) != 0 &&
            memcmp(current + at, record->after + at, CARD_LENGTH) != 0)
            return state_changed;
    return state_cut_short;
}

/* The header grew: a copy with the old header, and the rest as it is,
 * replaces the file. */
static int shrink_through_copy(int fd, const struct record *record, const char *tag)
{
    char target[PATH_MAX], copy_path[PATH_MAX];
    struct stat original;
    if (replace_resolve(record->path, target, &original) != 0 ||
        replace_name_beside(target, tag, copy_path, sizeof copy_path) != 0)
        return -1;
    int refusal = replace_keeps_identity(&original);
    if (refusal != 0) {
        errno = refusal;
        return -1;
    }
    int copy = replace_open_locked(copy_path);
    if (copy < 0)
        return -1;
    off_t offset = (off_t)record->hdu_offset;
    if (replace_copy_range(fd, 0, copy, 0, record->hdu_offset) != 0 ||
        replace_write_all(copy, record->before, record->before_length, offset) != 0 ||
        replace_copy_to_end(fd, offset + (off_t)record->after_length, copy,
                            offset + (off_t)record->before_length) != 0 ||
        replace_commit(copy, copy_path, target, &original, tag) == replace_failed) {
        int error = errno;
        replace_remove_own(copy, copy_path);
        close(copy);
        errno = error;
        return -1;
    }
    close(copy);
    return 0;
}

static int restore_header(int fd, const struct record *record, const char *tag)
{
    if (record->after_length > record->before_length)
        return shrink_through_copy(fd, record, tag);
    if (replace_write_all(fd, record->before, record->before_length, (off_t)record->hdu_offset) !=
        0)
        return -1;
    return fsync(fd);
}

/* A card as a person reads it: trailing blanks removed, "(blank)" for none. */
static void print_card(const unsigned char *card)
{
    int length = CARD_LENGTH;
    while (length > 0 && card[length - 1] == ' ')
        --length;
    if (length == 0)
        fputs("(blank)", stdout);
    else
        fwrite(card, 1, (size_t)length, stdout);
}

/* The dry run's lines for one record: the file, then each card that would
 * change back, as it is now and as it would be. */
static void print_would_restore(const struct record *record)
{
    printf("would restore %s (%s run of %s):\n", record->path, record->tool ? record->tool : "?",
           record->time ? record->time : "?");
    size_t cards = record->after_length / CARD_LENGTH;
    for (size_t c = 0; c < cards; ++c) {
        const unsigned char *now = record->after + c * CARD_LENGTH;
        int existed = c * CARD_LENGTH < record->before_length;
        if (existed && memcmp(now, record->before + c * CARD_LENGTH, CARD_LENGTH) == 0)
            continue;
        int blank = 1;
        for (size_t i = 0; i < CARD_LENGTH; ++i)
            blank &= now[i] == ' ';
        if (!existed && blank)
            continue;  /* the grown header's fill goes with it */
        fputs("  ", stdout);
        print_card(now);
        fputs(" \xe2\x86\x92 ", stdout); /* → */
        if (existed)
            print_card(record->before + c * CARD_LENGTH);
        else
            fputs("(gone: the header shrinks back)", stdout);
        putchar('\n');
    }
    if (record->after_length > record->before_length)
        printf("  header of %zu bytes \xe2\x86\x92 %zu bytes\n", record->after_length,
               record->before_length);
}

/* A dry run changes nothing, so it remembers the header each file would
 * have after a newer record is undone: an older record of the same file is
 * judged against that. */
struct undo_run {
    const struct journal_undo_options *options;
    int journal_fd;   /* for the "undone" marks */
    int problems;
    const struct record **simulated;  /* undone by the dry run, in its order */
    size_t simulated_count;
};

static const struct record *simulated_for(const struct undo_run *run, const struct record *record)
{
    for (size_t i = run->simulated_count; i-- > 0;) {
        const struct record *newer = run->simulated[i];
        if (newer->hdu_offset == record->hdu_offset && strcmp(newer->path, record->path) == 0)
            return newer;
    }
    return NULL;
}

static void simulate(struct undo_run *run, const struct record *record)
{
    const struct record **grown =
        realloc(run->simulated, (run->simulated_count + 1) * sizeof *run->simulated);
    if (grown == NULL)
        return;  /* a dry run's judgement of older records may then differ */
    run->simulated = grown;
    run->simulated[run->simulated_count++] = record;
}

static int mark_undone(struct undo_run *run, const struct record *record)
{
    if (run->options->dry_run)
        return 0;
    struct journal_text mark = {0};
    char time_text[64];
    journal_time_now(time_text, sizeof time_text);
    journal_text_append(&mark, "{\"record\":\"undone\",");
    journal_text_member_string(&mark, "id", record->id);
    journal_text_append(&mark, ",");
    journal_text_member_string(&mark, "time", time_text);
    journal_text_append(&mark, ",");
    journal_text_member_string(&mark, "tool", run->options->tool);
    journal_text_append(&mark, "}\n");
    int result = mark.failed ? -1 : journal_append_synced(run->journal_fd, mark.bytes, mark.length);
    free(mark.bytes);
    return result;
}

static void skip(struct undo_run *run, const struct record *record, const char *why)
{
    fflush(stdout);
    fprintf(stderr, "%s: %s: %s; not restored\n", run->options->tool, record->path, why);
    ++run->problems;
}

/* Reads the header region the record concerns: as long as the longer of
 * its two headers, or as much as the file has. */
static unsigned char *read_current(int fd, const struct record *record, size_t *length)
{
    size_t wanted = record->after_length;
    unsigned char *bytes = malloc(wanted);
    if (bytes == NULL)
        return NULL;
    size_t got = 0;
    while (got < wanted) {
        ssize_t n = pread(fd, bytes + got, wanted - got, (off_t)(record->hdu_offset + (long long)got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            free(bytes);
            return NULL;
        }
        if (n == 0)
            break;
        got += (size_t)n;
    }
    *length = got;
    return bytes;
}

/* A run killed while it copied the file to grow its header leaves its
 * copy beside the file; once the record is dealt with, a stale one goes. */
static void remove_stale_copy_of(const struct record *record)
{
    if (record->after_length <= record->before_length || record->tool == NULL ||
        (strcmp(record->tool, "obsfix") != 0 && strcmp(record->tool, "hdrtweak") != 0))
        return;
    char target[PATH_MAX], copy_path[PATH_MAX];
    struct stat original;
    if (replace_resolve(record->path, target, &original) == 0 &&
        replace_name_beside(target, record->tool, copy_path, sizeof copy_path) == 0)
        (void)replace_remove_stale(copy_path);
}

/* Returns -1 only when the journal itself cannot be written. */
static int undo_record(struct undo_run *run, const struct record *record)
{
    struct stat status;
    int flags = run->options->dry_run ? O_RDONLY : O_RDWR;
    int fd = replace_open_regular(record->path, flags, &status);
    if (fd < 0) {
        skip(run, record, errno == ENOENT ? "no longer there (moved or deleted)"
                                          : replace_strerror(errno));
        return 0;
    }
    if (!run->options->dry_run &&
        replace_lock_for_edit(&fd, record->path, O_RDWR, run->options->announce_wait, &status) != 0) {
        int error = errno;
        close(fd);
        skip(run, record, replace_strerror(error));
        return 0;
    }
    size_t length = 0;
    unsigned char *current = read_current(fd, record, &length);
    if (current == NULL) {
        int error = errno;
        close(fd);
        skip(run, record, strerror(error));
        return 0;
    }
    const struct record *newer = run->options->dry_run ? simulated_for(run, record) : NULL;
    if (newer != NULL) {
        /* The header as the newer record's undo would leave it. */
        size_t shown = newer->before_length < length ? newer->before_length : length;
        memcpy(current, newer->before, shown);
    }
    enum file_state state = state_of(record, current, length);
    free(current);
    int result = 0;
    if (state == state_changed) {
        skip(run, record, "changed since the journaled run");
    } else if (state == state_as_before) {
        if (!run->options->dry_run)
            remove_stale_copy_of(record);
        if (mark_undone(run, record) != 0)
            result = -1;
    } else if (run->options->dry_run) {
        print_would_restore(record);
        simulate(run, record);
    } else if (restore_header(fd, record, run->options->tool) != 0) {
        skip(run, record, strerror(errno));
    } else {
        printf("restored %s\n", record->path);
        if (mark_undone(run, record) != 0)
            result = -1;
    }
    close(fd);
    return result;
}

int journal_undo(const char *path, const struct journal_undo_options *options)
{
    struct records records = {0};
    if (read_records(path, options->tool, &records) != 0) {
        free_records(&records);
        return 2;
    }
    struct undo_run run = {options, -1, 0, NULL, 0};
    if (!options->dry_run) {
        run.journal_fd = journal_open_append(path);
        if (run.journal_fd < 0) {
            fprintf(stderr, "%s: cannot write the journal %s: %s\n", options->tool, path,
                    replace_strerror(errno));
            free_records(&records);
            return 2;
        }
    }
    int status = 0;
    for (size_t i = records.count; i-- > 0;) {
        const struct record *record = &records.items[i];
        if (is_undone(&records, record->id))
            continue;
        if (undo_record(&run, record) != 0) {
            fprintf(stderr, "%s: cannot write the journal %s: %s; stopping\n", options->tool,
                    path, strerror(errno));
            status = 2;
            break;
        }
        fflush(stdout);
    }
    if (run.journal_fd >= 0)
        close(run.journal_fd);
    free(run.simulated);
    free_records(&records);
    if (status == 0 && run.problems > 0)
        status = 1;
    return status;
}
