/*
 * Reads one journal line back into a record, and writes the parts of a change record that hold the
 * headers. Parsing runs through the JSON reader's callbacks: parse_member fills the record member
 * by member, and cards and changes must each decode to exactly 80 bytes. rebuild_headers then
 * builds the header before from the cards, and the header after by laying each change over it. It
 * accepts the record only when the SHA-256 of the header after matches digest_after. The writing
 * half emits exactly what the reading half needs: the cards through END, any non-blank cards after
 * END, and every card that differs.
 */
#include "journal_record.h"

#include "json_reader.h"
#include "sha256.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include "fits_header.h"

/* One card, exactly 80 bytes, added to the cards (the context). */
static int parse_card_element(struct json_parser *parser, void *context)
{
    struct text_buffer *cards = context;
    /* Every card is appended to one shared buffer, so a card's length is the buffer's growth. A
       string that decodes to anything but 80 bytes fails the whole parse. */
    size_t before = cards->length;
    if (!json_parse_string(parser, cards) || cards->length - before != FITS_CARD_LENGTH) {
        parser->failed = 1;
        return 0;
    }
    return 1;
}

/* ["card", "card", ...] into `cards`. */
static int parse_cards(struct json_parser *parser, struct text_buffer *cards)
{
    return json_parse_array(parser, parse_card_element, cards);
}

/* Records whether a change object held both "card" and "new". "old" is skipped, because the header
   after is rebuilt from "new" alone. */
struct change_reading {
    struct change *change;
    int have_card, have_new;
};

static int parse_change_member(struct json_parser *parser, const char *name, void *context)
{
    struct change_reading *reading = context;
    if (strcmp(name, "card") == 0) {
        long long card;
        /* Negative card numbers are refused before the cast to size_t. A number too large for the
           header is refused later by rebuild_headers. */
        if (!json_parse_integer(parser, &card) || card < 0)
            return 0;
        reading->change->card = (size_t)card;
        reading->have_card = 1;
        return 1;
    }
    if (strcmp(name, "new") == 0) {
        struct text_buffer text = {0};
        int ok = json_parse_string(parser, &text) && text.length == FITS_CARD_LENGTH;
        if (ok)
            memcpy(reading->change->text, text.bytes, FITS_CARD_LENGTH);
        free(text.bytes);
        reading->have_new = ok;
        return ok;
    }
    return json_skip_value(parser);
}

/* {"card": n, "old": ..., "new": "..."}, appended to the record's changes. */
static int parse_change_element(struct json_parser *parser, void *context)
{
    struct record *record = context;
    /* The array grows by one before the object is parsed into the new slot. change_count counts
       the slot only once the object is complete; the array itself is kept in the record for
       journal_record_free either way. */
    struct change *grown =
        realloc(record->changes, (record->change_count + 1) * sizeof *record->changes);
    if (grown == NULL)
        return 0;
    record->changes = grown;
    struct change_reading reading = {&record->changes[record->change_count], 0, 0};
    if (!json_parse_object(parser, parse_change_member, &reading) || !reading.have_card ||
        !reading.have_new)
        return 0;
    ++record->change_count;
    return 1;
}

static int parse_changes(struct json_parser *parser, struct record *record)
{
    return json_parse_array(parser, parse_change_element, record);
}

struct record_reading {
    struct record *record;
    /* Owned by the reading and freed by journal_record_parse on every path, not by
       journal_record_free. */
    char *kind;  /* "change" or "undone" */
};

static int parse_member(struct json_parser *parser, const char *name, void *context)
{
    struct record_reading *reading = context;
    struct record *record = reading->record;
    char **kind = &reading->kind;
    long long number;
    if (strcmp(name, "record") == 0)
        return json_parse_owned_string(parser, kind);
    if (strcmp(name, "id") == 0)
        return json_parse_owned_string(parser, &record->id);
    if (strcmp(name, "marks_done") == 0) {
        unsigned long long marks = 0;
        if (!json_parse_unsigned(parser, &marks))
            return 0;
        record->marks_done = marks != 0;
        return 1;
    }
    if (strcmp(name, "path") == 0)
        return json_parse_owned_string(parser, &record->path);
    if (strcmp(name, "time") == 0)
        return json_parse_owned_string(parser, &record->time);
    if (strcmp(name, "tool") == 0)
        return json_parse_owned_string(parser, &record->tool);
    if (strcmp(name, "header") == 0)
        return parse_cards(parser, &record->header);
    if (strcmp(name, "after_end") == 0)
        return parse_cards(parser, &record->after_end);
    if (strcmp(name, "changes") == 0)
        return parse_changes(parser, record);
    /* digest_after must be "sha256:" followed by 64 characters. Those 64 and the string's NUL are
       copied, giving the text that rebuild_headers compares. */
    if (strcmp(name, "digest_after") == 0) {
        char *digest = NULL;
        int ok = json_parse_owned_string(parser, &digest) && strncmp(digest, "sha256:", 7) == 0 &&
                 strlen(digest) == 7 + 64;
        if (ok)
            memcpy(record->digest, digest + 7, 65);
        free(digest);
        return ok;
    }
    /* dev, ino and their _after forms share one parse. Each sets one bit in has_before_file or
       has_after_file, and journal_record_parse checks the bits against IDENTITY_WHOLE, so an
       identity counts only when both its parts were read. */
    unsigned long long *identity_part =
        strcmp(name, "dev") == 0         ? &record->before_file.dev
        : strcmp(name, "ino") == 0       ? &record->before_file.ino
        : strcmp(name, "dev_after") == 0 ? &record->after_file.dev
        : strcmp(name, "ino_after") == 0 ? &record->after_file.ino
                                         : NULL;
    if (identity_part != NULL) {
        if (!json_parse_unsigned(parser, identity_part))
            return 0;
        if (identity_part == &record->before_file.dev || identity_part == &record->before_file.ino)
            record->has_before_file |=
                identity_part == &record->before_file.dev ? IDENTITY_DEV : IDENTITY_INO;
        else
            record->has_after_file |=
                identity_part == &record->after_file.dev ? IDENTITY_DEV : IDENTITY_INO;
        return 1;
    }
    /* hdu changes from -1 only when the member is present and lies within 0 to INT_MAX. */
    if (strcmp(name, "hdu") == 0) {
        if (!json_parse_integer(parser, &number) || number < 0 || number > INT_MAX)
            return 0;
        record->hdu = (int)number;
        return 1;
    }
    int numbered = strcmp(name, "hdu_offset") == 0 || strcmp(name, "size") == 0 ||
                   strcmp(name, "header_length") == 0 ||
                   strcmp(name, "header_length_after") == 0;
    /* Members not named here are skipped, so a line with extra members still parses. */
    if (!numbered)
        return json_skip_value(parser);
    if (!json_parse_integer(parser, &number) || number < 0)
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

void journal_record_free(struct record *record)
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
    /* Zeroing leaves every pointer NULL, so a second call only frees null pointers. */
    memset(record, 0, sizeof *record);
}

/* The whole headers before and after, from the cards and the changes; the
 * digest must agree, or the record is not read. */
static int rebuild_headers(struct record *record)
{
    size_t before = record->before_length, after = record->after_length;
    size_t given = record->header.length + record->after_end.length;
    /* Refuses lengths that are not whole blocks, a header after that is shorter than before or
       beyond LARGEST_HEADER, a record with no cards, and more cards than the header before holds.
       When after_end is present, the cards must fill the header exactly: with before 2880, header
       plus after_end must total 2880 bytes. */
    if (before == 0 || before % FITS_BLOCK_LENGTH != 0 || after % FITS_BLOCK_LENGTH != 0 || after < before ||
        after > LARGEST_HEADER || record->header.length == 0 || given > before ||
        (record->after_end.length > 0 && given != before))
        return 0;
    record->before = malloc(before);
    record->after = malloc(after);
    /* Any buffer already allocated stays in the record, and journal_record_parse frees it through
       journal_record_free. */
    if (record->before == NULL || record->after == NULL)
        return 0;
    /* The header before is its cards padded with blanks, unless after_end supplied the rest byte
       for byte. */
    memset(record->before, ' ', before);
    memcpy(record->before, record->header.bytes, record->header.length);
    if (record->after_end.length > 0)
        memcpy(record->before + record->header.length, record->after_end.bytes,
               record->after_end.length);
    /* The header after starts as the header before padded with blank cards, so a grown header's
       new cards stay blank unless a change replaces them. */
    memset(record->after, ' ', after);
    memcpy(record->after, record->before, before);
    for (size_t i = 0; i < record->change_count; ++i) {
        /* A change must name a card inside the header after; for 2880 bytes that means cards 0 to
           35. */
        if (record->changes[i].card >= after / FITS_CARD_LENGTH)
            return 0;
        memcpy(record->after + record->changes[i].card * FITS_CARD_LENGTH, record->changes[i].text,
               FITS_CARD_LENGTH);
    }
    char digest[65];
    journal_sha256_hex(record->after, after, digest);
    /* Only a matching digest shows the rebuilt header is the one the run recorded; a mismatch
       refuses the record. */
    return strcmp(digest, record->digest) == 0;
}

/* One line of the journal: a change record, an "undone" or a "done" mark
 * (its id in record->id), or something else (0). */
int journal_record_parse(const char *line, struct record *record)
{
    struct json_parser parser = {line, 0, 0};
    memset(record, 0, sizeof *record);
    /* Stays -1 when the line has no "hdu", which callers read as a record that names no HDU. */
    record->hdu = -1;
    struct record_reading reading = {record, NULL};
    int ok = json_parse_object(&parser, parse_member, &reading);
    char *kind = reading.kind;
    /* A "done" mark needs only an id. is_done sets it apart from an undone mark, and both leave
       is_change 0. */
    if (ok && kind != NULL && strcmp(kind, "done") == 0 && record->id != NULL) {
        free(kind);
        record->is_change = 0;
        record->is_done = 1;
        return 1;
    }
    if (ok && kind != NULL && strcmp(kind, "undone") == 0 && record->id != NULL) {
        free(kind);
        record->is_change = 0;
        /* An undone mark names, in "dev" and "ino", the file its undo left. */
        record->after_file = record->before_file;
        /* The copied identity counts only when both dev and ino were read. */
        record->has_after_file = record->has_before_file == IDENTITY_WHOLE ? IDENTITY_WHOLE : 0;
        return 1;
    }
    /* A change record needs an id, an absolute path, the file's whole identity before, an after
       identity that is either absent or whole, and headers that rebuild to the recorded digest. */
    ok = ok && kind != NULL && strcmp(kind, "change") == 0 && record->id != NULL &&
         record->path != NULL && record->path[0] == '/' && record->has_before_file == IDENTITY_WHOLE &&
         (record->has_after_file == 0 || record->has_after_file == IDENTITY_WHOLE) &&
         rebuild_headers(record);
    free(kind);
    record->is_change = 1;
    /* On failure, journal_record_free frees what the parse allocated and zeroes the record,
       is_change included. */
    if (!ok)
        journal_record_free(record);
    return ok;
}


/* ---- Writing: the parts of a change record that hold the headers. ---- */

/* The header's cards through END, and the cards after END only when they
 * are not all blank (they then come back byte for byte). */
void journal_record_add_header(struct text_buffer *text, const unsigned char *header,
                             size_t length)
{
    /* Card 0 is never taken as END. end stays at cards when no END follows, so every card goes
       into "header". For example, END at card 9 of 36 gives end 10: cards 0 to 9 are written, and
       cards 10 to 35 are checked for blanks. */
    size_t cards = length / FITS_CARD_LENGTH, end = cards;
    for (size_t c = 1; c < cards; ++c)
        if (fits_header_is_end(header + c * FITS_CARD_LENGTH)) {
            end = c + 1;
            break;
        }
    text_buffer_append(text, ",\"header\":[");
    for (size_t c = 0; c < end; ++c) {
        if (c > 0)
            text_buffer_append(text, ",");
        journal_text_string(text, header + c * FITS_CARD_LENGTH, FITS_CARD_LENGTH);
    }
    text_buffer_append(text, "]");
    /* All-blank trailing cards are left out because rebuild_headers refills them with blanks. Any
       other byte sends them all as after_end, and the reader then requires them to fill the header
       exactly. */
    int blank_after = 1;
    for (size_t at = end * FITS_CARD_LENGTH; at < length; ++at)
        blank_after &= header[at] == ' ';
    if (blank_after)
        return;
    text_buffer_append(text, ",\"after_end\":[");
    for (size_t c = end; c < cards; ++c) {
        if (c > end)
            text_buffer_append(text, ",");
        journal_text_string(text, header + c * FITS_CARD_LENGTH, FITS_CARD_LENGTH);
    }
    text_buffer_append(text, "]");
}

/* Every card that differs afterwards: "old" (null past the old header's
 * end) and "new". */
void journal_record_add_changes(struct text_buffer *text, const unsigned char *before,
                        size_t before_length, const unsigned char *after, size_t after_length)
{
    text_buffer_append(text, ",\"changes\":[");
    int first = 1;
    /* Cards beyond the header before get "old": null; the reader skips "old" in every case. */
    for (size_t c = 0; c < after_length / FITS_CARD_LENGTH; ++c) {
        size_t at = c * FITS_CARD_LENGTH;
        int existed = at < before_length;
        if (existed && memcmp(before + at, after + at, FITS_CARD_LENGTH) == 0)
            continue;
        char number[64];
        /* The comma before every object but the first goes into the same formatted prefix, and 64
           bytes hold it with any size_t card number. */
        snprintf(number, sizeof number, "%s{\"card\":%zu,\"old\":", first ? "" : ",", c);
        text_buffer_append(text, number);
        if (existed)
            journal_text_string(text, before + at, FITS_CARD_LENGTH);
        else
            text_buffer_append(text, "null");
        text_buffer_append(text, ",\"new\":");
        journal_text_string(text, after + at, FITS_CARD_LENGTH);
        text_buffer_append(text, "}");
        first = 0;
    }
    text_buffer_append(text, "]");
}

