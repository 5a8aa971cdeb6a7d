// A keyword's cell as the table mode (-k) shows it: the one reading of a
// header's value that the table, --apply's comparison and the change log
// share, so that what a table says and what applying it back compares
// against can never differ.
#pragma once

#include "keywords.h"
#include "text_buffer.h"

#include <stddef.h>

namespace fitstools {

struct Key : FieldName {                  // keyword: the column's name
    // In a tile-compressed HDU the image's own keyword is kept under a Z
    // name (ZBITPIX for BITPIX): the search key there, and what the image
    // has where the Z keyword is absent.
    char image_key[key_capacity];
    const char *image_default;            // or null
    bool repeats;                         // named earlier in -k: once in a JSON row
};

// Sets the key's image_key and image_default from its keyword.
void set_image_key(Key *key);

// What a cell holds, which JSON writes each in its own way.
enum class CellKind {
    missing,    // no such card, or the file could not be read: empty, null
    undefined,  // the keyword has no value: empty, null
    string,
    logical,    // T or F
    number,     // an integer or a real number as FITS writes them
    other,      // a complex number, or text FITS would not read: its text
};

struct Cell {
    CellKind kind = CellKind::missing;
    TextBuffer text;
};

// The cell of `key` in the header (`header_length` bytes, whole cards): the
// first card of the keyword (in a compressed image, the image's keyword
// under its Z name), a long string joined from its CONTINUE cards, all
// COMMENT (HISTORY) texts one a line.  Out of memory marks cell->text.
void read_cell(const unsigned char *header, size_t header_length, const Key &key,
               bool compressed_image, Cell *cell);

// The cell of the card at index `c` (a keyword's card, not a CONTINUE),
// and, where `comment` is given, its comment (a long string's is its last
// card's), trailing blanks dropped.
void read_cell_at(const unsigned char *header, size_t header_length, size_t c, Cell *cell,
                  char (*comment)[comment_capacity] = nullptr);

// Whether the cell's keyword is held as a string card in the header (a
// missing or commentary keyword is not).
bool holds_string_card(const unsigned char *header, size_t header_length, const Key &key,
                       bool compressed_image);

// The same for card `c` of the header, found already.
bool holds_string_card_at(const unsigned char *header, size_t c);

} // namespace fitstools
