// What the one-keyword modes print: cards, long strings and commentary
// cards on standard output (their bytes escaped on a terminal), and the
// note on standard error when a keyword lives only in an extension.
#include "classic_show.h"

#include "escape_text.h"
#include "extensions.h"
#include "fits_header.h"
#include "gzip_view.h"
#include "keywords.h"

#include <stdio.h>
#include <string.h>

namespace hdrtweak {

// Header text for standard output: a card may hold control bytes, which
// reach a terminal escaped; a file or a pipe gets every byte.
void print_header_text(const char *text, size_t length)
{
    escape_write(text, length, escape_is_terminal(stdout), stdout);
}

// The show line: its card text escaped on a terminal, its line end not.
void show_card(const ParsedCard &parsed)
{
    char line[keyword_capacity + value_capacity + comment_capacity + 8];
    int length = format_show_line(&parsed, line, sizeof line);
    if (length <= 0)
        return;
    bool line_end = line[length - 1] == '\n';
    print_header_text(line, static_cast<size_t>(line_end ? length - 1 : length));
    if (line_end)
        putchar('\n');
}

// A long string: the matched card's piece, then one piece per CONTINUE
// card, each without its "&"; the comment is the last one given.
static void print_piece(void *, const char *piece, size_t length)
{
    print_header_text(piece, length);
}

void show_long_string(const SavedHeader &header, int c, const ParsedCard &first)
{
    printf("%s = ", first.keyword);
    char comment[comment_capacity];
    fits_card_read_long_string(reinterpret_cast<const char *>(header.bytes()), header.cards(), c,
                               print_piece, nullptr, comment);
    if (comment[0] != '\0') {
        fputs(" / ", stdout);
        print_header_text(comment, strlen(comment));
    }
    putchar('\n');
}

// COMMENT and HISTORY: every card of the keyword from card c on, in
// order, as the keyword, a blank and the card's text from column 9,
// trailing blanks removed.
void show_commentary(const SavedHeader &header, int c, const char *key)
{
    char card[card_length + 1];
    for (; c < header.cards(); ++c) {
        header.card_text(c, card);
        if (fits_header_is_end(card))
            return;
        if (memcmp(card, key, 8) != 0)
            continue;
        size_t text_length = 0;
        const char *text = fits_card_commentary_text(card, &text_length);
        printf("%.7s ", card);
        print_header_text(text, text_length);
        putchar('\n');
    }
}

// A keyword absent from the primary header may live in an extension, where
// archives keep EXPTIME, OBJECT and the like: one line on stderr says which
// HDUs hold it (stdout and the exit status stay as they are).
void note_extensions_holding(const FitsFile &fits, const char *key, bool hierarch,
                             const char *words)
{
    // A gzip file's view holds the primary header alone: the extensions'
    // headers are read for the note (and only then) through a view of them all.
    const byte_source *source = fits.bytes();
    byte_source every_header{};
    if (fits.gzip) {
        byte_source file{};
        byte_source_of_file(&file, fits.fd());
        gzip_view_request request{GZIP_VIEW_EVERY_HDU, 0, nullptr};
        gzip_view_facts facts;
        int viewed = gzip_view_open(&file, &request, &facts, &every_header);
        byte_source_free(&file);
        if (viewed != 0)
            return;  // (a note, not a verdict: the show itself stands)
        source = &every_header;
    }
    HduWalk walk(source);
    Hdu hdu;
    char holders[512] = "";
    size_t used = 0;
    int held = 0;
    while (walk.next(&hdu) && used < sizeof holders - 100) {
        if (hdu.number == 0 ||
            !header_has_key(source, hdu.header_offset, key, hierarch, words))
            continue;
        int n = hdu.extname[0] != '\0'
                    ? snprintf(holders + used, sizeof holders - used, "%s%d (%s)",
                               held > 0 ? ", " : "", hdu.number, hdu.extname)
                    : snprintf(holders + used, sizeof holders - used, "%s%d",
                               held > 0 ? ", " : "", hdu.number);
        if (n > 0)
            used += static_cast<size_t>(n);
        ++held;
    }
    byte_source_free(&every_header);
    if (held == 0)
        return;
    char keyword[keyword_name_capacity];
    keyword_of_key(key, keyword);
    fflush(stdout);
    fprintf(stderr, "hdrtweak: note: %s is not in the primary header; extension HDU%s %s %s it\n",
            keyword, held > 1 ? "s" : "", holders, held > 1 ? "hold" : "holds");
}

} // namespace hdrtweak
