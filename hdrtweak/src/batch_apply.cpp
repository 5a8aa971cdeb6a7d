// --apply: one row of a table applied to one file's header, through the
// same edit in memory as the batch edits (file_edit.h).
#include "batch.h"
#include "file_edit.h"

#include "card.h"
#include "cells.h"
#include "header_compare.h"
#include "keywords.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace hdrtweak {

namespace {

// TSV turns a tab or line end inside a cell into a blank: a cell read back
// is compared with what the table wrote.
bool same_as_written(const char *cell, const char *current, table_format format)
{
    if (format != table_tsv)
        return strcmp(cell, current) == 0;
    for (; *cell != '\0' && *current != '\0'; ++cell, ++current) {
        char shown = *current == '\t' || *current == '\r' || *current == '\n' ? ' ' : *current;
        if (*cell != shown)
            return false;
    }
    return *cell == *current;
}

// Whether the cell reads as -k shows the header's current value: then it
// changes nothing.  Numbers compare by value (same_fits_number), since a
// table that went through a spreadsheet or a JSON library has them
// respelled (and a ".0" dropped).  An empty cell (JSON null) never changes anything.
bool cell_unchanged(const AppliedCell &cell, const Cell &current, table_format format)
{
    const char *now = current.text.text();
    bool has_value = current.kind != CellKind::missing && current.kind != CellKind::undefined;
    switch (cell.kind) {
    case table_cell_null:
        return true;
    case table_cell_text:
        if (cell.text[0] == '\0')
            return true;
        return has_value && (same_as_written(cell.text, now, format) ||
                             (current.kind == CellKind::number && same_fits_number(cell.text, now)));
    case table_cell_string:
        return (current.kind == CellKind::string || current.kind == CellKind::other) &&
               strcmp(cell.text, now) == 0;
    case table_cell_number:
        return current.kind == CellKind::number && same_fits_number(cell.text, now);
    case table_cell_true:
    case table_cell_false:
        return current.kind == CellKind::logical &&
               (now[0] == 'T') == (cell.kind == table_cell_true);
    }
    return false;
}

// The cell's text as a string value: quotes are the writer's.
bool as_string(const char *text, fits_typed_value *value, const char **problem)
{
    size_t length = strlen(text);
    if (!is_fits_text(text)) {
        *problem = "a character that FITS does not allow (printable ASCII only)";
        return false;
    }
    if (length > FITS_CARD_LONGEST_LONG_STRING) {
        *problem = "a string longer than a long string may be (8192 characters)";
        return false;
    }
    while (length > 0 && text[length - 1] == ' ')
        --length;  // a FITS string's trailing blanks do not count
    value->type = FITS_VALUE_STRING;
    memcpy(value->text, text, length);
    value->text[length] = '\0';
    value->has_comment = false;
    value->comment[0] = '\0';
    return true;
}

// The value a changed cell sets.  A TSV or CSV cell of a keyword the
// header holds as a string is that string's text ("42" stays the string
// '42'); any other is read by the value grammar, as -s reads one.  A JSON
// cell's type is its own.
bool typed_cell(const AppliedCell &cell, bool string_card, fits_typed_value *value,
                const char **problem)
{
    switch (cell.kind) {
    case table_cell_text:
        if (string_card)
            return as_string(cell.text, value, problem);
        return fits_value_read(cell.text, value, problem) == 0;
    case table_cell_string:
        return as_string(cell.text, value, problem);
    case table_cell_number:
        return fits_value_read(cell.text, value, problem) == 0;
    case table_cell_true:
    case table_cell_false:
        value->type = FITS_VALUE_LOGICAL;
        snprintf(value->text, sizeof value->text, "%s", cell.kind == table_cell_true ? "T" : "F");
        value->has_comment = false;
        value->comment[0] = '\0';
        return true;
    case table_cell_null:
        break;
    }
    *problem = "no value";
    return false;
}

// One cell of a row: nothing when it reads as the header (as it was in
// the file) already does, else the keyword set to it.
Outcome apply_cell(table_format format, FileEdit *edit, const SavedHeader &saved,
                   const AppliedCell &cell, const ChangeReport *report)
{
    const Operation op{Operation::Kind::cell, cell.keyword};
    Key key{};
    size_t limit = 0;
    if (read_field_name(cell.keyword, strlen(cell.keyword), &key, &limit) != FieldLength::fits)
        return operation_failed(*edit, op, "not a keyword");
    set_image_key(&key);
    Cell current;
    // (the loaded header's card, looked up in the index where it can be)
    const char *search_key = edit->compressed ? key.image_key : key.key;
    long long found = !key.hierarch && !is_commentary_key(key.key) && edit->index.built()
                          ? edit->index.loaded(search_key)
                          : -2;
    if (found >= 0)
        read_cell_at(saved.bytes(), saved.length(), static_cast<size_t>(found), &current);
    else
        read_cell(saved.bytes(), saved.length(), key, edit->compressed, &current);
    if (current.text.out_of_memory())
        return operation_failed(*edit, op, "out of memory");
    if (cell_unchanged(cell, current, format))
        return success();
    if (!key.hierarch && is_commentary_key(key.key))
        return operation_failed(*edit, op,
                                "COMMENT and HISTORY cards are not set from a table (--comment "
                                "and --history add them)");
    if (edit->compressed && strcmp(key.image_key, key.key) != 0)
        return operation_failed(*edit, op,
                                "the tile compression keeps this keyword of the image; it is not "
                                "set from a table");
    Outcome outcome = refuse_unsettable(op, *edit, key);
    if (outcome.failed)
        return outcome;
    fits_typed_value *value = static_cast<fits_typed_value *>(malloc(sizeof(fits_typed_value)));
    const char *problem = nullptr;
    bool string_card = found >= 0 ? holds_string_card_at(saved.bytes(), static_cast<size_t>(found))
                                  : holds_string_card(saved.bytes(), saved.length(), key,
                                                      edit->compressed);
    if (value == nullptr)
        outcome = operation_failed(*edit, op, "out of memory");
    else if (!typed_cell(cell, string_card, value, &problem))
        outcome = operation_failed(*edit, op, problem);
    else
        outcome = set_value(op, edit, key, *value);
    if (!outcome.failed && report != nullptr)
        report->add(report->context, edit->hdu_number, key.keyword,
                    current.kind == CellKind::missing ? nullptr : current.text.text(),
                    value->text);
    free(value);
    return outcome;
}

} // namespace

Outcome apply_row(const Settings &s, const char *file_argument, table_format format,
                  const AppliedCell *cells, int count, const ChangeReport *report)
{
    return edit_header(s, file_argument, !s.dry_run,
                       [&](FileEdit *edit, const SavedHeader &saved) {
                           for (int i = 0; i < count; ++i) {
                               Outcome outcome = apply_cell(format, edit, saved, cells[i], report);
                               if (outcome.failed)
                                   return outcome;
                           }
                           return success();
                       });
}

} // namespace hdrtweak
