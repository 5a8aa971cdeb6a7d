#include "header_compare.h"

#include "keywords.h"

#include <errno.h>
#include <math.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace fitstools {

namespace {

constexpr size_t name_capacity = card_length + 1;

// One card of a header as the comparison sees it.
struct CardEntry {
    size_t index;                 // in the header
    char name[name_capacity];     // the keyword, or "HIERARCH" and its words
    bool commentary;              // no value: compared by its text
    long partner;                 // of a card of A: its card in B (-1: none yet)
    bool matched;                 // of a card of B: taken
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

bool is_blank_card(const char *card)
{
    for (int i = 0; i < card_length; ++i)
        if (card[i] != ' ')
            return false;
    return true;
}

// The header's cards up to END, without CONTINUE cards, wholly blank
// cards and ignored keywords; null when memory runs out.
CardEntry *list_cards(const unsigned char *header, size_t length, const CompareRules &rules,
                      size_t *count)
{
    size_t cards = length / card_length;
    CardEntry *entries = static_cast<CardEntry *>(calloc(cards > 0 ? cards : 1, sizeof(CardEntry)));
    if (entries == nullptr)
        return nullptr;
    *count = 0;
    for (size_t c = 0; c < cards; ++c) {
        const char *card = reinterpret_cast<const char *>(header) + c * card_length;
        if (c > 0 && fits_header_is_end(card))
            break;
        if (is_blank_card(card) || memcmp(card, "CONTINUE", 8) == 0)
            continue;
        CardEntry &entry = entries[*count];
        card_name(card, entry.name);
        if (rules.ignored != nullptr && rules.ignored(rules.ignored_context, entry.name))
            continue;
        ++*count;
        entry.index = c;
        char text[card_length + 1];
        memcpy(text, card, card_length);
        text[card_length] = '\0';
        entry.commentary = !fits_card_has_value_indicator(text) &&
                           !(memcmp(card, "HIERARCH ", 9) == 0 && strchr(text, '=') != nullptr);
        entry.partner = -1;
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

// A keyword's value and comment at a card.
struct CardValue {
    Cell cell;
    char comment[comment_capacity];
};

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

// Equal but for trailing blanks.
bool same_string(const char *a, const char *b)
{
    size_t a_length = strlen(a), b_length = strlen(b);
    while (a_length > 0 && a[a_length - 1] == ' ')
        --a_length;
    while (b_length > 0 && b[b_length - 1] == ' ')
        --b_length;
    return a_length == b_length && memcmp(a, b, a_length) == 0;
}

bool same_value(const Cell &a, const Cell &b, const CompareRules &rules)
{
    const char *a_text = a.text.text(), *b_text = b.text.text();
    if (!rules.fits_values)
        return a.kind == b.kind && strcmp(a_text, b_text) == 0;
    if (a.kind == CellKind::number && b.kind == CellKind::number)
        return same_fits_number(a_text, b_text, rules.tolerance);
    if (a.kind != b.kind)
        return false;
    if (a.kind == CellKind::string)
        return same_string(a_text, b_text);
    return strcmp(a_text, b_text) == 0;
}

// The comparison of one pair of headers, its card lists and scratch values.
struct Comparison {
    const unsigned char *a, *b;
    size_t a_length, b_length;
    const CompareRules &rules;
    void (*each)(void *, const char *, Difference, const Side &, const Side &);
    void *context;
    CardEntry *a_cards, *b_cards;
    size_t a_count, b_count;
    CardValue *a_value, *b_value;
};

// A commentary card of A: matched with the next equal text of its keyword
// in B, after the last of its keyword matched.
void compare_text(Comparison &run, CardEntry &card)
{
    char text[card_length + 1], other[card_length + 1];
    commentary_text(run.a, card.index, text);
    size_t from = 0;
    for (size_t k = 0; k < run.b_count; ++k)
        if (run.b_cards[k].commentary && run.b_cards[k].matched &&
            strcmp(run.b_cards[k].name, card.name) == 0)
            from = k + 1;
    for (size_t k = from; k < run.b_count; ++k) {
        CardEntry &candidate = run.b_cards[k];
        if (!candidate.commentary || candidate.matched || strcmp(candidate.name, card.name) != 0)
            continue;
        commentary_text(run.b, candidate.index, other);
        if (strcmp(text, other) == 0) {
            candidate.matched = true;
            return;
        }
    }
    run.each(run.context, card.name, Difference::text_only_a, text_side(text), Side());
}

bool same_rest(const unsigned char *a, const unsigned char *b)
{
    return memcmp(a + 8, b + 8, card_length - 8) == 0;
}

// A card of A that B does not hold: a rename when a card of B that came
// holds the same value and comment, under a keyword A does not hold.
bool report_rename(Comparison &run, const CardEntry &card)
{
    if (!run.rules.find_renames || memcmp(card.name, "HIERARCH", 8) == 0)
        return false;
    const unsigned char *bytes = run.a + card.index * card_length;
    for (size_t k = 0; k < run.b_count; ++k) {
        CardEntry &candidate = run.b_cards[k];
        if (candidate.commentary || candidate.matched || memcmp(candidate.name, "HIERARCH", 8) == 0 ||
            !same_rest(bytes, run.b + candidate.index * card_length))
            continue;
        bool name_in_a = false;
        for (size_t other = 0; other < run.a_count && !name_in_a; ++other)
            name_in_a = !run.a_cards[other].commentary &&
                        strcmp(run.a_cards[other].name, candidate.name) == 0;
        if (name_in_a)
            continue;
        candidate.matched = true;
        run.each(run.context, card.name, Difference::renamed, text_side(card.name),
                 text_side(candidate.name));
        return true;
    }
    return false;
}

// The cards of a keyword with a value are paired in two passes.  First
// each card of A takes the next card of its keyword in B (after the last
// one taken) that holds the same value, so that a card inserted among a
// repeated keyword's cards pairs the others with their own; then each card
// of A left takes the first card of its keyword in B left, in order (its
// value changed).  A keyword's single card takes the other's single card
// either way.
void pair_equal_values(Comparison &run)
{
    for (size_t i = 0; i < run.a_count; ++i) {
        CardEntry &card = run.a_cards[i];
        if (card.commentary)
            continue;
        size_t from = 0;
        for (size_t k = 0; k < run.b_count; ++k)
            if (run.b_cards[k].matched && !run.b_cards[k].commentary &&
                strcmp(run.b_cards[k].name, card.name) == 0)
                from = k + 1;
        bool read = false;
        for (size_t k = from; k < run.b_count; ++k) {
            CardEntry &candidate = run.b_cards[k];
            if (candidate.commentary || candidate.matched || strcmp(candidate.name, card.name) != 0)
                continue;
            if (!read)
                read_cell_at(run.a, run.a_length, card.index, &run.a_value->cell,
                             &run.a_value->comment);
            read = true;
            read_cell_at(run.b, run.b_length, candidate.index, &run.b_value->cell,
                         &run.b_value->comment);
            if (same_value(run.a_value->cell, run.b_value->cell, run.rules)) {
                candidate.matched = true;
                card.partner = static_cast<long>(k);
                break;
            }
        }
    }
}

void compare_valued(Comparison &run, const CardEntry &card)
{
    size_t k = card.partner >= 0 ? static_cast<size_t>(card.partner) : 0;
    if (card.partner < 0)
        while (k < run.b_count && (run.b_cards[k].commentary || run.b_cards[k].matched ||
                                   strcmp(run.b_cards[k].name, card.name) != 0))
            ++k;
    read_cell_at(run.a, run.a_length, card.index, &run.a_value->cell, &run.a_value->comment);
    if (k == run.b_count) {
        if (!report_rename(run, card))
            run.each(run.context, card.name, Difference::only_a, side_of(*run.a_value), Side());
        return;
    }
    run.b_cards[k].matched = true;
    read_cell_at(run.b, run.b_length, run.b_cards[k].index, &run.b_value->cell,
                 &run.b_value->comment);
    if (!same_value(run.a_value->cell, run.b_value->cell, run.rules))
        run.each(run.context, card.name, Difference::value, side_of(*run.a_value),
                 side_of(*run.b_value));
    else if (!run.rules.ignore_comments && strcmp(run.a_value->comment, run.b_value->comment) != 0)
        run.each(run.context, card.name, Difference::comment, text_side(run.a_value->comment),
                 text_side(run.b_value->comment));
}

void report_left_in_b(Comparison &run)
{
    for (size_t k = 0; k < run.b_count; ++k) {
        CardEntry &card = run.b_cards[k];
        if (card.matched)
            continue;
        if (card.commentary) {
            char text[card_length + 1];
            commentary_text(run.b, card.index, text);
            run.each(run.context, card.name, Difference::text_only_b, Side(), text_side(text));
            continue;
        }
        read_cell_at(run.b, run.b_length, card.index, &run.b_value->cell, &run.b_value->comment);
        run.each(run.context, card.name, Difference::only_b, Side(), side_of(*run.b_value));
    }
}

} // namespace

bool same_fits_number(const char *a, const char *b, double tolerance)
{
    // (a number respelled by a writer outside FITS, 1.5e-12, is one too)
    char a_text[card_length + 1], b_text[card_length + 1];
    if (!fits_card_read_number(a, a_text, sizeof a_text) ||
        !fits_card_read_number(b, b_text, sizeof b_text))
        return strcmp(a, b) == 0 && fits_card_is_number(a);
    for (char *c = a_text; *c != '\0'; ++c)
        *c = *c == 'D' || *c == 'd' ? 'E' : *c;
    for (char *c = b_text; *c != '\0'; ++c)
        *c = *c == 'D' || *c == 'd' ? 'E' : *c;
    bool a_real = strpbrk(a_text, ".Ee") != nullptr, b_real = strpbrk(b_text, ".Ee") != nullptr;
    errno = 0;
    if (!a_real && !b_real) {
        long long a_value = strtoll(a_text, nullptr, 10), b_value = strtoll(b_text, nullptr, 10);
        return errno == 0 ? a_value == b_value : strcmp(a_text, b_text) == 0;
    }
    double a_value = strtod(a_text, nullptr), b_value = strtod(b_text, nullptr);
    if (a_value == b_value)
        return true;
    double scale = fabs(a_value) > fabs(b_value) ? fabs(a_value) : fabs(b_value);
    return tolerance > 0 && fabs(a_value - b_value) <= tolerance * scale;
}

bool compare_headers(const unsigned char *a, size_t a_length, const unsigned char *b,
                     size_t b_length, const CompareRules &rules,
                     void (*each)(void *, const char *, Difference, const Side &, const Side &),
                     void *context)
{
    Comparison run{a, b, a_length, b_length, rules, each, context, nullptr, nullptr, 0, 0,
                   nullptr, nullptr};
    run.a_cards = list_cards(a, a_length, rules, &run.a_count);
    run.b_cards = list_cards(b, b_length, rules, &run.b_count);
    void *a_memory = malloc(sizeof(CardValue)), *b_memory = malloc(sizeof(CardValue));
    bool ok = run.a_cards != nullptr && run.b_cards != nullptr && a_memory != nullptr &&
              b_memory != nullptr;
    if (ok) {
        run.a_value = new (a_memory) CardValue();
        run.b_value = new (b_memory) CardValue();
        pair_equal_values(run);
        for (size_t k = 0; k < run.a_count; ++k) {
            if (run.a_cards[k].commentary)
                compare_text(run, run.a_cards[k]);
            else
                compare_valued(run, run.a_cards[k]);
        }
        report_left_in_b(run);
        ok = !run.a_value->cell.text.out_of_memory() && !run.b_value->cell.text.out_of_memory();
        run.a_value->~CardValue();
        run.b_value->~CardValue();
    }
    free(a_memory);
    free(b_memory);
    free(run.a_cards);
    free(run.b_cards);
    return ok;
}

} // namespace fitstools
