// The change log.
//
// Each journal record holds a header before and after one change; the log
// compares the two keyword by keyword, as an archive reads a change:
//
//   - a keyword with a value is matched by its name and its occurrence
//     (the n-th card of a keyword before against the n-th after), never
//     by position, so one card inserted or removed is one row;
//   - its value and comment are read as -k reads them (a long string
//     joined from its CONTINUE cards), and a change of the value is a
//     "value" row, else of the comment a "comment" row;
//   - a card that went and one that came with the same bytes after the
//     keyword (value and comment) are one "renamed" row;
//   - COMMENT, HISTORY and other cards without a value are compared as the
//     texts of each keyword: a text that came is "added", one that went
//     "removed";
//   - blank cards are space kept before END, no keyword.
//
// Rows come oldest record first; within a record, the header before's
// order, then what came, in the header after's order.
#include "changes.h"

#include "cells.h"
#include "escape_text.h"
#include "journal.h"
#include "journal_console.h"
#include "keywords.h"
#include "table_text.h"

#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace hdrtweak {

namespace {

constexpr size_t name_capacity = card_length + 1;

// One card of a header as the log compares it.
struct CardEntry {
    size_t index;                 // in the header
    char name[name_capacity];     // the keyword, or "HIERARCH" and its words
    bool commentary;              // no value: compared by its text
    int occurrence;               // of its name among the cards with values
    bool matched;
};

// The name a card is known by: HIERARCH and its words (blanks between
// them made one), or its keyword columns without trailing blanks.
void card_name(const char *card, char (&name)[name_capacity])
{
    const char *equals = static_cast<const char *>(memchr(card, '=', card_length));
    if (memcmp(card, "HIERARCH ", 9) == 0 && equals != nullptr) {
        size_t used = 0;
        bool blank = false;
        for (const char *c = card; c < equals; ++c) {
            if (*c == ' ') {
                blank = used > 0;
                continue;
            }
            if (blank)
                name[used++] = ' ';
            blank = false;
            name[used++] = *c;
        }
        name[used] = '\0';
        return;
    }
    size_t length = 8;
    while (length > 0 && card[length - 1] == ' ')
        --length;
    memcpy(name, card, length);
    name[length] = '\0';
}

// The header's cards up to END, without CONTINUE and blank cards; null
// when memory runs out.
CardEntry *list_cards(const unsigned char *header, size_t length, size_t *count)
{
    size_t cards = length / card_length;
    CardEntry *entries = static_cast<CardEntry *>(calloc(cards > 0 ? cards : 1, sizeof(CardEntry)));
    if (entries == nullptr)
        return nullptr;
    *count = 0;
    for (size_t c = 0; c < cards; ++c) {
        const char *card = reinterpret_cast<const char *>(header) + c * card_length;
        if (memcmp(card, "END     ", 8) == 0)
            break;
        if (memcmp(card, "        ", 8) == 0 || memcmp(card, "CONTINUE", 8) == 0)
            continue;
        CardEntry &entry = entries[(*count)++];
        entry.index = c;
        card_name(card, entry.name);
        char text[card_length + 1];
        memcpy(text, card, card_length);
        text[card_length] = '\0';
        entry.commentary = !fits_card_has_value_indicator(text) &&
                           !(memcmp(card, "HIERARCH ", 9) == 0 && strchr(text, '=') != nullptr);
        entry.occurrence = 0;
        if (!entry.commentary)
            for (size_t earlier = 0; earlier + 1 < *count; ++earlier)
                entry.occurrence += !entries[earlier].commentary &&
                                    strcmp(entries[earlier].name, entry.name) == 0;
    }
    return entries;
}

// The text of a commentary card, from column 9 without trailing blanks.
void commentary_text(const unsigned char *header, size_t index, char (&text)[card_length + 1])
{
    char card[card_length + 1];
    memcpy(card, header + index * card_length, card_length);
    card[card_length] = '\0';
    size_t length = 0;
    const char *from = fits_card_commentary_text(card, &length);
    snprintf(text, sizeof text, "%.*s", static_cast<int>(length), from);
}

// One side of a row: the value as -k shows it, or none.
struct Side {
    bool present = false;
    CellKind kind = CellKind::missing;
    const char *text = "";
};

class LogWriter {
public:
    explicit LogWriter(TableFormat format)
        : format_(format == TableFormat::csv    ? table_csv
                  : format == TableFormat::json ? table_json
                                                : table_tsv),
          escape_(escape_is_terminal(stdout) != 0)
    {
    }

    void begin()
    {
        if (format_ == table_json) {
            fputs("[", stdout);
            return;
        }
        static const char *const columns[] = {"TIME",    "TOOL",   "FILE",  "HDU",   "KEYWORD",
                                              "CHANGE",  "BEFORE", "AFTER", "UNDONE"};
        for (int c = 0; c < 9; ++c)
            table_write_cell(stdout, format_, columns[c], c == 0, escape_);
        table_end_row(stdout, format_);
    }

    void row(const journal_logged_change &record, const char *keyword, const char *change,
             const Side &before, const Side &after)
    {
        char hdu[24] = "";
        if (record.hdu >= 0)
            snprintf(hdu, sizeof hdu, "%d", record.hdu);
        if (format_ == table_json) {
            fputs(rows_++ > 0 ? ",\n  {\"time\": " : "\n  {\"time\": ", stdout);
            table_write_json_string(stdout, record.time);
            fputs(", \"tool\": ", stdout);
            table_write_json_string(stdout, record.tool);
            fputs(", \"file\": ", stdout);
            table_write_json_string(stdout, record.path);
            fputs(", \"hdu\": ", stdout);
            fputs(record.hdu >= 0 ? hdu : "null", stdout);
            fputs(", \"keyword\": ", stdout);
            table_write_json_string(stdout, keyword);
            fputs(", \"change\": ", stdout);
            table_write_json_string(stdout, change);
            fputs(", \"before\": ", stdout);
            json_value(before);
            fputs(", \"after\": ", stdout);
            json_value(after);
            fputs(record.undone ? ", \"undone\": true}" : ", \"undone\": false}", stdout);
            return;
        }
        const char *cells[] = {record.time, record.tool,  record.path, hdu,
                               keyword,     change,       before.text, after.text,
                               record.undone ? "undone" : ""};
        for (int c = 0; c < 9; ++c)
            table_write_cell(stdout, format_, cells[c], c == 0, escape_);
        table_end_row(stdout, format_);
    }

    void finish()
    {
        if (format_ == table_json)
            fputs(rows_ > 0 ? "\n]\n" : "]\n", stdout);
    }

private:
    // Typed as -k types a JSON cell.
    static void json_value(const Side &side)
    {
        if (!side.present || side.kind == CellKind::missing || side.kind == CellKind::undefined) {
            fputs("null", stdout);
        } else if (side.kind == CellKind::logical) {
            fputs(side.text[0] == 'T' ? "true" : "false", stdout);
        } else if (side.kind == CellKind::number) {
            table_write_json_number(stdout, side.text);
        } else {
            table_write_json_string(stdout, side.text);
        }
    }

    table_format format_;
    bool escape_;
    long rows_ = 0;
};

struct LogRun {
    LogWriter writer;
    bool out_of_memory;
};

// A keyword's value and comment at card `index` of the header.
struct CardValue {
    Cell cell;
    char comment[comment_capacity];
};

void read_value(const unsigned char *header, size_t length, size_t index, CardValue *value)
{
    read_cell_at(header, length, index, &value->cell, &value->comment);
}

Side side_of(const CardValue &value)
{
    Side side;
    side.present = true;
    side.kind = value.cell.kind;
    side.text = value.cell.text.text();
    return side;
}

Side text_side(const char *text)
{
    Side side;
    side.present = true;
    side.kind = CellKind::string;
    side.text = text;
    return side;
}

bool same_rest(const unsigned char *a, const unsigned char *b)
{
    return memcmp(a + 8, b + 8, card_length - 8) == 0;
}

// The rows of one record.
bool log_record(LogRun *run, const journal_logged_change &record)
{
    size_t before_count = 0, after_count = 0;
    CardEntry *before = list_cards(record.before, record.before_length, &before_count);
    CardEntry *after = list_cards(record.after, record.after_length, &after_count);
    CardValue *old_value = static_cast<CardValue *>(malloc(sizeof(CardValue)));
    CardValue *new_value = static_cast<CardValue *>(malloc(sizeof(CardValue)));
    bool ok = before != nullptr && after != nullptr && old_value != nullptr && new_value != nullptr;
    if (ok) {
        new (old_value) CardValue();
        new (new_value) CardValue();
    }
    const Side none;
    for (size_t b = 0; ok && b < before_count; ++b) {
        CardEntry &old_card = before[b];
        const unsigned char *old_bytes = record.before + old_card.index * card_length;
        if (old_card.commentary) {
            char text[card_length + 1], other[card_length + 1];
            commentary_text(record.before, old_card.index, text);
            bool kept = false;
            for (size_t a = 0; a < after_count && !kept; ++a) {
                if (!after[a].commentary || after[a].matched ||
                    strcmp(after[a].name, old_card.name) != 0)
                    continue;
                commentary_text(record.after, after[a].index, other);
                kept = strcmp(text, other) == 0;
                after[a].matched = kept;
            }
            if (!kept)
                run->writer.row(record, old_card.name, "removed", text_side(text), none);
            continue;
        }
        size_t a = 0;
        while (a < after_count && (after[a].commentary || after[a].occurrence != old_card.occurrence ||
                                   strcmp(after[a].name, old_card.name) != 0))
            ++a;
        read_value(record.before, record.before_length, old_card.index, old_value);
        if (a < after_count) {
            after[a].matched = true;
            read_value(record.after, record.after_length, after[a].index, new_value);
            bool value_changed = old_value->cell.kind != new_value->cell.kind ||
                                 strcmp(old_value->cell.text.text(), new_value->cell.text.text()) != 0;
            if (value_changed)
                run->writer.row(record, old_card.name, "value", side_of(*old_value),
                                side_of(*new_value));
            else if (strcmp(old_value->comment, new_value->comment) != 0)
                run->writer.row(record, old_card.name, "comment", text_side(old_value->comment),
                                text_side(new_value->comment));
            continue;
        }
        // Gone: renamed when a card that came holds the same value and
        // comment, else removed.
        size_t renamed = 0;
        while (renamed < after_count &&
               (after[renamed].commentary || after[renamed].matched ||
                !same_rest(old_bytes, record.after + after[renamed].index * card_length) ||
                memcmp(after[renamed].name, "HIERARCH", 8) == 0))
            ++renamed;
        bool is_renamed = renamed < after_count && memcmp(old_card.name, "HIERARCH", 8) != 0;
        // A card that came is renamed only if its name is not in the header
        // before (else it is another card of that name that came).
        for (size_t other = 0; is_renamed && other < before_count; ++other)
            is_renamed = before[other].commentary ||
                         strcmp(before[other].name, after[renamed].name) != 0;
        if (is_renamed) {
            after[renamed].matched = true;
            run->writer.row(record, old_card.name, "renamed", text_side(old_card.name),
                            text_side(after[renamed].name));
        } else {
            run->writer.row(record, old_card.name, "removed", side_of(*old_value), none);
        }
    }
    for (size_t a = 0; ok && a < after_count; ++a) {
        if (after[a].matched)
            continue;
        if (after[a].commentary) {
            char text[card_length + 1];
            commentary_text(record.after, after[a].index, text);
            run->writer.row(record, after[a].name, "added", none, text_side(text));
            continue;
        }
        read_value(record.after, record.after_length, after[a].index, new_value);
        run->writer.row(record, after[a].name, "added", none, side_of(*new_value));
    }
    if (old_value != nullptr && ok)
        old_value->~CardValue();
    if (new_value != nullptr && ok)
        new_value->~CardValue();
    free(old_value);
    free(new_value);
    free(before);
    free(after);
    return ok;
}

void each_record(void *context, const journal_logged_change *record)
{
    LogRun *run = static_cast<LogRun *>(context);
    if (!run->out_of_memory && !log_record(run, *record))
        run->out_of_memory = true;
}

} // namespace

int run_changes(const Settings &s, const char *const *journals, size_t count)
{
    static char tool[] = "hdrtweak";
    journal_undo_options options{tool, 1, nullptr, -1, journal_console_report, tool};
    LogRun run{LogWriter(s.format), false};
    run.writer.begin();
    int status = journal_read_changes(journals, count, &options, each_record, &run);
    run.writer.finish();
    if (run.out_of_memory) {
        fputs("hdrtweak: out of memory writing the change log\n", stderr);
        status = 1;
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("hdrtweak: Error writing to standard output\n", stderr);
        status = 1;
    }
    return status == 0 ? 0 : 1;
}

} // namespace hdrtweak
