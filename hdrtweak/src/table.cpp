#include "table.h"
#include "fits_header.h"

#include "card.h"
#include "card_warnings.h"
#include "cells.h"
#include "escape_text.h"
#include "table_out.h"
#include "table_text.h"
#include "file_list.h"
#include "progress_line.h"
#include "fits_file.h"
#include "keywords.h"
#include "text_buffer.h"

#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace hdrtweak {

namespace {

// Splits "KEY,KEY,..." into keys, each checked as a field argument is.
Outcome read_keys(const char *text, Key **keys, int *count)
{
    int most = 1;
    for (const char *c = text; *c != '\0'; ++c)
        most += *c == ',';
    *keys = static_cast<Key *>(calloc(static_cast<size_t>(most), sizeof(Key)));
    if (*keys == nullptr)
        return failure("Out of memory", "");
    *count = 0;
    for (const char *start = text;;) {
        const char *comma = strchr(start, ',');
        size_t length = comma != nullptr ? static_cast<size_t>(comma - start) : strlen(start);
        char field[longest_hierarch_field + 1];
        Key &key = (*keys)[(*count)++];
        size_t limit = 0;
        FieldLength verdict = read_field_name(start, length, &key, &limit);
        if (verdict == FieldLength::empty)
            return usage_failure("an empty keyword in -k: ", text);
        if (verdict == FieldLength::too_long) {
            static_assert(longest_hierarch_field == 76 && longest_field_argument == 23,
                          "the messages below say 76 and 23");
            return limit == longest_hierarch_field
                       ? usage_failure("field name too long (more than 76 characters) in -k: ",
                                       text)
                       : usage_failure("field name too long (more than 23 characters) in -k: ",
                                       text);
        }
        memcpy(field, start, length);
        field[length] = '\0';
        if (verdict == FieldLength::cut)
            warn_field_cut(field, key.key);
        set_image_key(&key);
        for (int earlier = 0; earlier + 1 < *count; ++earlier)
            key.repeats |= strcmp((*keys)[earlier].keyword, key.keyword) == 0;
        if (comma == nullptr)
            return success();
        start = comma + 1;
    }
}

// The three formats.  TSV: a tab between cells, a tab or line end inside
// one becomes a blank.  CSV (RFC 4180): a cell with a comma, a quote or a
// line end is quoted, its quotes doubled; lines end in CRLF.  On a
// terminal, control bytes of both are escaped.  JSON: an array of rows,
// {"file": NAME, "keywords": {KEY: value, ...}}: a keyword (FILE among
// them) never meets the row's own member, and a keyword named twice in -k
// is one member; strings escaped, T and F as booleans, numbers as
// numbers, a missing keyword as null.
class TableWriter {
public:
    TableWriter(table_format format, const Key *keys, int key_count)
        : format_(format), keys_(keys), key_count_(key_count),
          escape_(escape_is_terminal(stdout) != 0)
    {
    }

    void header_row()
    {
        if (format_ == table_json) {
            fputs("[", stdout);
            return;
        }
        plain_cell("FILE", true);
        for (int k = 0; k < key_count_; ++k)
            plain_cell(keys_[k].keyword, false);
        end_row();
    }

    void row(const char *file_name, const Cell *cells)
    {
        if (format_ == table_json) {
            json_row(file_name, cells);
            return;
        }
        plain_cell(file_name, true);
        for (int k = 0; k < key_count_; ++k)
            plain_cell(cells[k].text.text(), false);
        end_row();
    }

    void finish()
    {
        if (format_ == table_json)
            fputs(rows_ > 0 ? "\n]\n" : "]\n", stdout);
    }

private:
    void plain_cell(const char *text, bool first)
    {
        table_write_cell(stdout, format_ == table_csv ? table_csv : table_tsv, text,
                         first ? 1 : 0, escape_ ? 1 : 0);
    }

    void end_row() { table_end_row(stdout, format_ == table_csv ? table_csv : table_tsv); }

    void json_row(const char *file_name, const Cell *cells)
    {
        fputs(rows_++ > 0 ? ",\n  {" : "\n  {", stdout);
        json_string("file");
        fputs(": ", stdout);
        json_string(file_name);
        fputs(", ", stdout);
        json_string("keywords");
        fputs(": {", stdout);
        bool first = true;
        for (int k = 0; k < key_count_; ++k) {
            if (keys_[k].repeats)
                continue;
            fputs(first ? "" : ", ", stdout);
            first = false;
            json_string(keys_[k].keyword);
            fputs(": ", stdout);
            json_value(cells[k]);
        }
        fputs("}}", stdout);
    }

    static void json_value(const Cell &cell) { write_json_cell(cell.kind, cell.text.text()); }

    static void json_string(const char *text) { table_write_json_string(stdout, text); }

    table_format format_;
    const Key *keys_;
    int key_count_;
    bool escape_;
    long rows_ = 0;
};

// One file's cells; false (with *problem) when the file cannot be read.
bool read_row(const char *file_argument, const Settings &s, const Key *keys, int key_count,
              SavedHeader *header, Cell *cells, Outcome *problem)
{
    for (int k = 0; k < key_count; ++k) {
        cells[k].kind = CellKind::missing;
        cells[k].text.clear();
    }
    FitsFile fits;
    *problem = open_fits(file_argument, false, s.hdu_text, &fits);
    if (!problem->failed)
        *problem = header->save(fits);
    if (problem->failed)
        return false;
    if (!fits_header_begins_hdu(header->bytes(), header->length(), fits.hdu.number)) {
        *problem = not_a_fits_file(fits);
        return false;
    }
    for (int k = 0; k < key_count; ++k) {
        read_cell(header->bytes(), header->length(), keys[k], fits.hdu.compressed_image,
                  &cells[k]);
        if (cells[k].text.out_of_memory()) {
            *problem = failure("Out of memory reading header file: ", fits.name);
            return false;
        }
    }
    return true;
}

} // namespace

// (Made with malloc and placement new: hdrtweak needs no C++ runtime.)
struct TableRun::Parts {
    Key *keys;
    int key_count;
    Cell *cells;  // key_count of them
    TableWriter writer;
    SavedHeader header;

    Parts(const Settings &s, Key *keys_read, int count, Cell *cells_made)
        : keys(keys_read), key_count(count), cells(cells_made), writer(s.format, keys_read, count)
    {
        for (int k = 0; k < key_count; ++k)
            new (&cells[k]) Cell();
    }
    ~Parts()
    {
        for (int k = 0; k < key_count; ++k)
            cells[k].~Cell();
        free(cells);
        free(keys);
    }
};

TableRun::TableRun() = default;

TableRun::~TableRun()
{
    if (parts_ == nullptr)
        return;
    parts_->~Parts();
    free(parts_);
}

Outcome TableRun::begin(const Settings &s)
{
    settings_ = &s;
    Key *keys = nullptr;
    int key_count = 0;
    Outcome outcome = read_keys(s.keys_text, &keys, &key_count);
    if (outcome.failed) {
        free(keys);  // what read_keys made before it refused a key
        return outcome;
    }
    Cell *cells = static_cast<Cell *>(malloc(static_cast<size_t>(key_count) * sizeof(Cell)));
    void *memory = malloc(sizeof(Parts));
    if (cells == nullptr || memory == nullptr) {
        free(cells);
        free(memory);
        free(keys);
        return failure("Out of memory", "");
    }
    parts_ = new (memory) Parts(s, keys, key_count, cells);
    rows_to_terminal_ = escape_is_terminal(stdout) != 0;  // asked once, not per row
    parts_->writer.header_row();
    return success();
}

Outcome TableRun::read(const char *name)
{
    Outcome problem;
    if (read_row(name, *settings_, parts_->keys, parts_->key_count, &parts_->header,
                 parts_->cells, &problem))
        return success();
    for (int k = 0; k < parts_->key_count; ++k) {
        parts_->cells[k].kind = CellKind::missing;
        parts_->cells[k].text.clear();
    }
    return problem;
}

Outcome TableRun::write_row(const char *name)
{
    parts_->writer.row(name, parts_->cells);
    if (rows_to_terminal_)
        fflush(stdout);
    if (ferror(stdout))
        return failure("Error writing to standard output", "");
    return success();
}

void TableRun::finish()
{
    parts_->writer.finish();
}

} // namespace hdrtweak
