// What the one-keyword modes print (classic_show.cpp).
#pragma once

#include "card.h"
#include "fits_file.h"

#include <stddef.h>

namespace hdrtweak {

// Header text for standard output: a card may hold control bytes, which
// reach a terminal escaped; a file or a pipe gets every byte.
void print_header_text(const char *text, size_t length);

// The show line: its card text escaped on a terminal, its line end not.
void show_card(const ParsedCard &parsed);

// A long string: the matched card's piece (card `c`), then one piece per
// CONTINUE card, each without its "&"; the comment is the last one given.
void show_long_string(const SavedHeader &header, int c, const ParsedCard &first);

// COMMENT and HISTORY: every card of the keyword from card c on, in
// order, as the keyword, a blank and the card's text from column 9,
// trailing blanks removed.
void show_commentary(const SavedHeader &header, int c, const char *key);

// A keyword absent from the primary header may live in an extension, where
// archives keep EXPTIME, OBJECT and the like: one line on stderr says which
// HDUs hold it (stdout and the exit status stay as they are).
void note_extensions_holding(const FitsFile &fits, const char *key, bool hierarch,
                             const char *words);

} // namespace hdrtweak
