#include "batch.h"
#include "fits_header.h"

#include "card.h"
#include "file_list.h"
#include "progress_line.h"
#include "fits_checksum.h"
#include "fits_file.h"
#include "grow.h"
#include "journal_step.h"
#include "keywords.h"
#include "safe_replace.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace hdrtweak {

namespace {

constexpr size_t commentary_text_width = card_length - 8;  // 72

// The header being edited: fits_header's cards in memory, held for the
// edit's life.
class CardList {
public:
    CardList() = default;
    CardList(const CardList &) = delete;
    CardList &operator=(const CardList &) = delete;
    ~CardList() { fits_header_cards_free(&cards_); }

    bool load(const unsigned char *header, size_t length)
    {
        return fits_header_cards_load(&cards_, header, length) == 0;
    }
    int count() const { return cards_.count; }
    char *card(int c) { return fits_header_card(&cards_, c); }
    void text(int c, char (&out)[card_length + 1])
    {
        memcpy(out, card(c), card_length);
        out[card_length] = '\0';
    }
    bool is_blank(int c) { return fits_header_card_is_blank(&cards_, c) != 0; }
    void erase(int first, int n) { fits_header_cards_erase(&cards_, first, n); }
    bool insert(int at, const char *new_card)
    {
        return fits_header_cards_insert(&cards_, at, new_card) == 0;
    }
    bool add(const char *new_card) { return fits_header_cards_add(&cards_, new_card) == 0; }
    unsigned char *build(size_t *length) { return fits_header_cards_build(&cards_, length); }

private:
    struct fits_header_cards cards_ = {nullptr, 0, 0, 0};
};

// One file's edit in memory.
struct FileEdit {
    const char *file_name;
    int hdu_number;
    bool compressed;         // a tile-compressed image: its Z keywords are layout too
    bool allow_data_change;  // --allow-data-change
    bool touches_checksum;   // CHECKSUM or DATASUM edited: the user's own business
    CardList cards;
};

const char *option_name(Operation::Kind kind)
{
    switch (kind) {
    case Operation::Kind::set:
        return "-s";
    case Operation::Kind::remove:
        return "-d";
    case Operation::Kind::rename:
        return "--rename";
    case Operation::Kind::history:
        return "--history";
    case Operation::Kind::comment:
        return "--comment";
    }
    return "";
}

// "file: -d KEY: reason"
Outcome operation_failed(const FileEdit &edit, const Operation &op, const char *reason,
                         const char *detail = "")
{
    Outcome outcome = failure("", "");
    snprintf(outcome.detail, sizeof outcome.detail, "%s: %s %s: %s%s", edit.file_name,
             option_name(op.kind), op.text, reason, detail);
    return outcome;
}

// An edit of a keyword by which the data unit reads, which the user did
// not allow.
bool changes_data_reading(const FileEdit &edit, const char *keyword)
{
    return !edit.allow_data_change && decides_data_reading(keyword, edit.compressed);
}

Outcome refuse_data_change(const FileEdit &edit, const Operation &op)
{
    return operation_failed(edit, op,
                            "refusing to change a keyword that decides how the data read "
                            "(--allow-data-change accepts that)");
}

// A keyword as an option names it: the search key, and for HIERARCH its
// words.  False (with *problem) for a field that does not fit.
using Field = FieldName;

// The field of an edit: a keyword, or HIERARCH and its words.  A field
// longer than a keyword's eight columns is refused: an edit of many files
// does not guess which keyword was meant.
bool read_field(const char *text, size_t length, Field *field, const char **problem)
{
    while (length > 0 && text[length - 1] == ' ')
        --length;
    size_t limit = 0;
    switch (read_field_name(text, length, field, &limit)) {
    case FieldLength::fits:
        return true;
    case FieldLength::empty:
        *problem = "no keyword given";
        return false;
    case FieldLength::too_long:
        if (limit == longest_hierarch_field) {
            *problem = "field name too long (more than 76 characters)";
            return false;
        }
        [[fallthrough]];
    case FieldLength::cut:
        *problem = "keyword longer than 8 characters (a longer one is a HIERARCH keyword)";
        return false;
    }
    return false;
}

int find_card(FileEdit *edit, const Field &field)
{
    char card[card_length + 1];
    for (int c = 1; c < edit->cards.count(); ++c) {
        edit->cards.text(c, card);
        if (card_matches(card, field.key, field.hierarch, field.words))
            return c;
    }
    return -1;
}

// The CONTINUE cards that carry on a long string at card c.
int continuation_cards(FileEdit *edit, int c)
{
    return fits_card_continuations(edit->cards.card(0), edit->cards.count(), c);
}

// "VALUE / comment": a quoted value runs to its closing quote; a plain one
// to the first "/" after a blank (so "a/b" stays one value).
void split_value(const char *text, char (&value)[value_capacity + 1],
                 char (&comment)[comment_capacity], bool *has_comment)
{
    while (*text == ' ')
        ++text;
    const char *value_end = nullptr, *slash = nullptr;
    if (*text == '\'') {
        const char *c = text + 1;
        while (*c != '\0' && !(*c == '\'' && c[1] != '\''))
            c += *c == '\'' ? 2 : 1;
        if (*c == '\'') {
            value_end = c + 1;
            const char *rest = value_end + strspn(value_end, " ");
            slash = *rest == '/' ? rest : nullptr;
            if (slash == nullptr && *rest != '\0')
                value_end = nullptr;  // not a string and a comment: all of it is the value
        }
    } else {
        for (const char *c = text; *c != '\0' && slash == nullptr; ++c)
            if (*c == '/' && c > text && c[-1] == ' ')
                slash = c;
        value_end = slash;
    }
    if (value_end == nullptr || slash == nullptr)
        value_end = text + strlen(text);
    size_t length = static_cast<size_t>(value_end - text);
    while (length > 0 && text[length - 1] == ' ')
        --length;
    if (length > value_capacity)
        length = value_capacity;  // longer than a value may be: refused by the caller
    memcpy(value, text, length);
    value[length] = '\0';
    *has_comment = slash != nullptr;
    comment[0] = '\0';
    if (slash != nullptr) {
        const char *start = slash + 1 + strspn(slash + 1, " ");
        snprintf(comment, sizeof comment, "%s", start);
        for (size_t n = strlen(comment); n > 0 && comment[n - 1] == ' ';)
            comment[--n] = '\0';
    }
}

// A new card and, when one is given, its comment after " / ", cut at
// column 80.
void add_comment(char (&card)[card_length + 1], const char *comment)
{
    size_t used = card_length;
    while (used > 0 && card[used - 1] == ' ')
        --used;
    char text[2 * card_length + comment_capacity];
    snprintf(text, sizeof text, "%.*s / %s", static_cast<int>(used), card, comment);
    snprintf(card, sizeof card, "%-80.80s", text);
}

// The long-string convention (FITS 4.0 section 4.2.1.2): a string too long
// for one card goes on in CONTINUE cards (fits_card_long_string).
constexpr size_t longest_long_string = FITS_CARD_LONGEST_LONG_STRING;

struct LongString {
    char text[longest_long_string + 1];  // the string, quotes not doubled
    char comment[comment_capacity];
    bool has_comment;
};

// The string a "-s KEY=..." gives: quoted ('...', doubled quotes, then
// nothing or "/ comment"), or, for a string card, the plain text up to a
// "/" after a blank.  False when a quoted string is followed by anything
// but a comment, or is too long.
bool read_long_string(const char *given, bool quoted, LongString *out)
{
    while (*given == ' ')
        ++given;
    size_t length = 0;
    const char *rest = nullptr;
    if (quoted) {
        const char *c = given + 1;
        for (; *c != '\0'; ++c) {
            if (*c == '\'' && c[1] != '\'')
                break;
            if (*c == '\'')
                ++c;
            if (length == longest_long_string)
                return false;
            out->text[length++] = *c;
        }
        if (*c != '\'')
            return false;
        rest = c + 1 + strspn(c + 1, " ");
        if (*rest != '\0' && *rest != '/')
            return false;
    } else {
        const char *slash = nullptr;
        for (const char *c = given; *c != '\0' && slash == nullptr; ++c)
            if (*c == '/' && c > given && c[-1] == ' ')
                slash = c;
        size_t end = slash != nullptr ? static_cast<size_t>(slash - given) : strlen(given);
        while (end > 0 && given[end - 1] == ' ')
            --end;
        if (end > longest_long_string)
            return false;
        memcpy(out->text, given, end);
        length = end;
        rest = slash != nullptr ? slash : given + strlen(given);
    }
    out->text[length] = '\0';
    out->has_comment = *rest == '/';
    out->comment[0] = '\0';
    if (out->has_comment) {
        snprintf(out->comment, sizeof out->comment, "%s", rest + 1 + strspn(rest + 1, " "));
        for (size_t n = strlen(out->comment); n > 0 && out->comment[n - 1] == ' ';)
            out->comment[--n] = '\0';
    }
    return true;
}

constexpr char refuse_nan_text[] =
    "refusing to write NaN or Inf: a header value must be a FITS number";

// A string that needs (or had) CONTINUE cards: a string card whose new
// value does not fit one card, or that goes on in CONTINUE cards now; or
// a new keyword given a quoted value too long for one card.
bool wants_long_string(FileEdit *edit, int c, const char *value)
{
    char card[card_length + 1];
    if (c < 0) {
        char probe[card_length + 1];
        return value[0] == '\'' && (strlen(value) >= value_capacity ||
                                    new_card("PROBE   ", value, probe) != CardBuild::ok);
    }
    edit->cards.text(c, card);
    ParsedCard parsed;
    fits_card_parse(card, &parsed);
    if (!parsed.string_form || !fits_card_has_value_indicator(card))
        return false;
    if (continuation_cards(edit, c) > 0 || strlen(value) >= value_capacity)
        return true;
    char rebuilt[card_length + 1];
    return rebuild_card(&parsed, value, rebuilt) != CardBuild::ok;
}

// A header that uses the long-string convention says so, as CFITSIO and
// astropy write it and as fitsverify asks (HEASARC's LONGSTRN keyword).
Outcome announce_long_strings(const Operation &op, FileEdit *edit)
{
    char key[key_capacity];
    make_search_key("LONGSTRN", key);
    for (int c = 1; c < edit->cards.count(); ++c)
        if (memcmp(edit->cards.card(c), key, 8) == 0)
            return success();
    char card[card_length + 1];
    snprintf(card, sizeof card, "%-80s",
             "LONGSTRN= 'OGIP 1.0'           / The HEASARC Long String Convention may be used.");
    return edit->cards.add(card) ? success() : operation_failed(*edit, op, "out of memory");
}

// Sets a long string: the card (and the CONTINUE cards it had) give way to
// the new sequence at the same place, or the sequence is added.
Outcome set_long_string(const Operation &op, FileEdit *edit, const Field &field, int c,
                        const char *given)
{
    // A new keyword's string is given quoted; a string card's new value is
    // its text, as for a string that fits one card.
    const char *start = given + strspn(given, " ");
    bool quoted = c < 0 && *start == '\'';
    LongString *string = static_cast<LongString *>(malloc(sizeof(LongString)));
    if (string == nullptr)
        return operation_failed(*edit, op, "out of memory");
    Outcome outcome = success();
    if (!read_long_string(given, quoted, string)) {
        outcome = operation_failed(*edit, op,
                                   "a long string is given quoted, then at most a comment, "
                                   "and holds at most 8192 characters");
        free(string);
        return outcome;
    }
    char keep_comment[comment_capacity] = "";
    if (c >= 0 && !string->has_comment) {
        // The comment the string had: the last one its cards give.
        char card[card_length + 1];
        edit->cards.text(c, card);
        ParsedCard parsed;
        fits_card_parse(card, &parsed);
        if (parsed.field_count > 2)
            snprintf(keep_comment, sizeof keep_comment, "%s", parsed.comment);
        for (int n = 1, pieces = continuation_cards(edit, c); n <= pieces; ++n) {
            edit->cards.text(c + n, card);
            if (fits_card_parse_continue(card, &parsed) && parsed.field_count > 2)
                snprintf(keep_comment, sizeof keep_comment, "%s", parsed.comment);
        }
        // A card's comment runs to column 80: its trailing blanks go.
        for (size_t n = strlen(keep_comment); n > 0 && keep_comment[n - 1] == ' ';)
            keep_comment[--n] = '\0';
    }
    const char *comment = string->has_comment ? string->comment : keep_comment;
    constexpr int most_cards = longest_long_string / 40 + 4;
    char *cards = static_cast<char *>(malloc(static_cast<size_t>(most_cards) * card_length));
    int count = cards != nullptr ? fits_card_long_string(field.keyword, string->text, comment, cards,
                                                     most_cards)
                                 : -1;
    if (count < 0) {
        outcome = operation_failed(*edit, op, "out of memory");
    } else {
        if (c >= 0)
            edit->cards.erase(c, 1 + continuation_cards(edit, c));
        for (int i = 0; i < count && !outcome.failed; ++i) {
            bool added = c >= 0 ? edit->cards.insert(c + i, cards + i * card_length)
                                : edit->cards.add(cards + i * card_length);
            if (!added)
                outcome = operation_failed(*edit, op, "out of memory");
        }
    }
    free(cards);
    free(string);
    if (!outcome.failed)
        outcome = announce_long_strings(op, edit);
    return outcome;
}

Outcome apply_set(const Operation &op, FileEdit *edit)
{
    const char *equals = strchr(op.text, '=');
    if (equals == nullptr)
        return operation_failed(*edit, op, "expected KEY=VALUE");
    Field field;
    const char *problem = nullptr;
    if (!read_field(op.text, static_cast<size_t>(equals - op.text), &field, &problem))
        return operation_failed(*edit, op, problem);
    if (is_end_key(field.key))
        return operation_failed(*edit, op, "refusing to write a keyword that reads as the END card");
    if (!field.hierarch && names_no_value_card(field.key))
        return operation_failed(*edit, op,
                                "refusing to write a value to a card that holds none (use "
                                "--history or --comment)");
    if (!field.hierarch && changes_data_reading(*edit, field.keyword))
        return refuse_data_change(*edit, op);
    if (!is_fits_text(equals + 1))
        return operation_failed(*edit, op,
                                "a character that FITS does not allow (printable ASCII only)");
    char value[value_capacity + 1], comment[comment_capacity];
    bool has_comment = false;
    split_value(equals + 1, value, comment, &has_comment);
    edit->touches_checksum |= is_checksum_keyword(field.keyword);
    int c = find_card(edit, field);
    if (!field.hierarch && wants_long_string(edit, c, value))
        return set_long_string(op, edit, field, c, equals + 1);
    if (strlen(value) > longest_value)
        return operation_failed(*edit, op, "value too long (more than 127 characters)");

    char card[card_length + 1];
    if (c < 0) {
        if (new_card(field.key, value, card) != CardBuild::ok)
            return operation_failed(*edit, op, "the new value does not fit in the card");
        if (has_comment)
            add_comment(card, comment);
        if (is_nan_or_infinity(value))
            return operation_failed(*edit, op, refuse_nan_text);
        warn_if_not_fits_value(field.keyword, value);
        if (!edit->cards.add(card))
            return operation_failed(*edit, op, "out of memory");
        return success();
    }
    char old[card_length + 1];
    edit->cards.text(c, old);
    if (!fits_card_has_value_indicator(old))
        return operation_failed(*edit, op,
                                "refusing to write a value to a card that holds none (no \"= \" "
                                "in columns 9 and 10)");
    ParsedCard parsed;
    fits_card_parse(old, &parsed);
    if (parsed.keyword_too_long)
        return operation_failed(*edit, op, "the card's keyword is too long to rewrite");
    if (continuation_cards(edit, c) > 0)
        return operation_failed(*edit, op,
                                "refusing to rewrite a long string continued on CONTINUE cards");
    // The card already says this: it stays as it is, byte for byte, so
    // that a set done again (a task run again) changes nothing.
    bool same_comment = !has_comment || (parsed.field_count > 2 && strcmp(parsed.comment, comment) == 0);
    if (parsed.field_count >= 2 && !parsed.blank_string && strcmp(parsed.value, value) == 0 &&
        same_comment)
        return success();
    if (has_comment) {
        snprintf(parsed.comment, sizeof parsed.comment, "%s", comment);
        parsed.field_count = 3;
    }
    if (rebuild_card(&parsed, value, card) != CardBuild::ok)
        return operation_failed(*edit, op, "the new value does not fit in the card");
    if (!parsed.string_form && is_nan_or_infinity(value))
        return operation_failed(*edit, op, refuse_nan_text);
    if (!parsed.string_form)
        warn_if_not_fits_value(parsed.keyword, value);
    warn_if_quoted_twice(parsed, value, card);
    memcpy(edit->cards.card(c), card, card_length);
    return success();
}

Outcome apply_delete(const Operation &op, FileEdit *edit)
{
    Field field;
    const char *problem = nullptr;
    if (!read_field(op.text, strlen(op.text), &field, &problem))
        return operation_failed(*edit, op, problem);
    if (!field.hierarch && (is_end_key(field.key) || memcmp(field.key, "        ", 8) == 0 ||
                            memcmp(field.key, "CONTINUE", 8) == 0))
        return operation_failed(*edit, op, "refusing to delete this card");
    if (!field.hierarch && is_structural(field.keyword, edit->compressed))
        return operation_failed(*edit, op, "refusing to delete a keyword that defines the HDU's layout");
    if (!field.hierarch && changes_data_reading(*edit, field.keyword))
        return refuse_data_change(*edit, op);
    edit->touches_checksum |= is_checksum_keyword(field.keyword);
    int c = find_card(edit, field);
    if (c < 0) {
        char where[32];
        snprintf(where, sizeof where, "%d", edit->hdu_number);
        return operation_failed(*edit, op, "no such keyword in HDU ", where);
    }
    edit->cards.erase(c, 1 + continuation_cards(edit, c));
    return success();
}

bool is_plain_keyword(const char *keyword)
{
    if (keyword[0] == '\0')
        return false;
    for (const char *c = keyword; *c != '\0'; ++c)
        if (!isupper(static_cast<unsigned char>(*c)) && !isdigit(static_cast<unsigned char>(*c)) &&
            *c != '-' && *c != '_')
            return false;
    return true;
}

Outcome apply_rename(const Operation &op, FileEdit *edit)
{
    const char *equals = strchr(op.text, '=');
    if (equals == nullptr)
        return operation_failed(*edit, op, "expected OLD=NEW");
    Field from, to;
    const char *problem = nullptr;
    if (!read_field(op.text, static_cast<size_t>(equals - op.text), &from, &problem) ||
        !read_field(equals + 1, strlen(equals + 1), &to, &problem))
        return operation_failed(*edit, op, problem);
    if (from.hierarch || to.hierarch || !is_plain_keyword(from.keyword) ||
        !is_plain_keyword(to.keyword) || strcmp(from.keyword, "END") == 0 ||
        strcmp(to.keyword, "END") == 0 || strcmp(from.keyword, "CONTINUE") == 0 ||
        strcmp(to.keyword, "CONTINUE") == 0)
        return operation_failed(*edit, op,
                                "only a keyword of up to 8 letters, digits, \"-\" and \"_\" can "
                                "be renamed, and only to one");
    if (is_structural(from.keyword, edit->compressed) || is_structural(to.keyword, edit->compressed))
        return operation_failed(*edit, op,
                                "refusing to rename a keyword that defines the HDU's layout");
    if (changes_data_reading(*edit, from.keyword) || changes_data_reading(*edit, to.keyword))
        return refuse_data_change(*edit, op);
    if (is_commentary_key(from.key) != is_commentary_key(to.key))
        return operation_failed(*edit, op,
                                "a COMMENT or HISTORY card can only be renamed to one of these");
    edit->touches_checksum |= is_checksum_keyword(from.keyword) || is_checksum_keyword(to.keyword);
    int c = find_card(edit, from);
    if (c < 0) {
        char where[32];
        snprintf(where, sizeof where, "%d", edit->hdu_number);
        return operation_failed(*edit, op, "no such keyword in HDU ", where);
    }
    if (!is_commentary_key(to.key) && strcmp(from.keyword, to.keyword) != 0 &&
        find_card(edit, to) >= 0)
        return operation_failed(*edit, op, "the new keyword is in the header already");
    memcpy(edit->cards.card(c), to.key, 8);
    return success();
}

// HISTORY or COMMENT: the text over as many cards as it needs, 72
// characters to a card.
Outcome apply_commentary(const Operation &op, FileEdit *edit)
{
    if (!is_fits_text(op.text))
        return operation_failed(*edit, op,
                                "a character that FITS does not allow (printable ASCII only)");
    const char *keyword = op.kind == Operation::Kind::history ? "HISTORY" : "COMMENT";
    size_t length = strlen(op.text);
    size_t done = 0;
    do {
        size_t piece = length - done < commentary_text_width ? length - done : commentary_text_width;
        char card[card_length + 1];
        snprintf(card, sizeof card, "%-8s%-72.*s", keyword, static_cast<int>(piece), op.text + done);
        if (!edit->cards.add(card))
            return operation_failed(*edit, op, "out of memory");
        done += piece;
    } while (done < length);
    return success();
}

Outcome apply(const Operation &op, FileEdit *edit)
{
    switch (op.kind) {
    case Operation::Kind::set:
        return apply_set(op, edit);
    case Operation::Kind::remove:
        return apply_delete(op, edit);
    case Operation::Kind::rename:
        return apply_rename(op, edit);
    case Operation::Kind::history:
    case Operation::Kind::comment:
        return apply_commentary(op, edit);
    }
    return success();
}

// The edited header's CHECKSUM, made in memory before the one write, when
// CHECKSUM verified before the edit.
Outcome plan_checksum(const FitsFile &fits, const SavedHeader &saved, const FileEdit &edit,
                      fits_checksum_plan *plan)
{
    *plan = fits_checksum_plan{fits_checksum_absent, 0};
    if (edit.touches_checksum)
        return success();
    if (fits_checksum_prepare_header_at(fits.fd(), fits.hdu.header_offset, saved.bytes(),
                                        saved.length(), plan) != 0)
        return read_failed(fits);
    warn_if_checksum_unverified(fits, *plan);
    return success();
}

// The new header goes in with one write where the old one's blocks hold
// it (a failed write puts the old one back), or through one copy of the
// file that grows it by the blocks it needs.
Outcome write_header(const Settings &s, FitsFile *fits, const SavedHeader &saved,
                     const unsigned char *header, size_t length)
{
    bool unchanged = length == saved.length() && memcmp(header, saved.bytes(), length) == 0;
    if (unchanged)
        return close_fits(fits);
    Outcome refused = refuse_short_block_for_journal(s, *fits, saved);
    if (refused.failed)
        return refused;
    if (length != saved.length())
        return grow_journaled(s, fits, saved.bytes(), saved.length(), header, length);
    Outcome journaled = journal_change(s.journal, s.journal_path, *fits, saved.bytes(),
                                       saved.length(), header, length);
    if (journaled.failed)
        return journaled;
    if (fits_header_write_in_place(fits->fd(), fits->hdu.header_offset, saved.bytes(), header,
                                   length, saved.write_length(header, length)) != 0)
        return saved.restore(*fits);
    return close_fits(fits);
}

Outcome edit_file(const Settings &s, const char *file_argument)
{
    FitsFile fits;
    Outcome outcome = open_fits(file_argument, true, s.hdu_text, &fits, s.lock_wait);
    SavedHeader saved;
    if (!outcome.failed)
        outcome = saved.save(fits);
    if (outcome.failed)
        return outcome;
    const char *first = fits.hdu.number == 0 ? "SIMPLE  =" : "XTENSION=";
    if (memcmp(saved.bytes(), first, 9) != 0)
        return failure("Not a fits file: ", fits.name);
    FileEdit edit{fits.name, fits.hdu.number, fits.hdu.compressed_image, s.allow_data_change,
                  false, {}};
    if (!edit.cards.load(saved.bytes(), saved.length()))
        return failure("Out of memory reading header file: ", fits.name);
    for (int i = 0; i < s.operation_count; ++i) {
        outcome = apply(s.operations[i], &edit);
        if (outcome.failed)
            return outcome;
    }
    fits_checksum_plan plan;
    outcome = plan_checksum(fits, saved, edit, &plan);
    if (outcome.failed)
        return outcome;
    size_t length = 0;
    unsigned char *header = edit.cards.build(&length);
    if (header == nullptr)
        return failure("Out of memory reading header file: ", fits.name);
    if (fits_checksum_update_header(header, length, &plan) != 0)
        outcome = failure("Error updating CHECKSUM of: ", fits.name);
    else
        outcome = write_header(s, &fits, saved, header, length);
    free(header);
    return outcome;
}

} // namespace

Outcome run_batch(const Settings &s, int *failed_files)
{
    FileNames names(s.files, s.file_count, s.share);
    progress_line progress;
    progress_line_begin(&progress, "hdrtweak", names.expected_names());
    const char *name = nullptr;
    Outcome problem;
    for (;;) {
        FileNames::Next next = names.next(&name, &problem);
        if (next == FileNames::Next::end) {
            progress_line_clear(&progress);
            return success();
        }
        if (next == FileNames::Next::name)
            problem = edit_file(s, name);
        if (problem.stops_run || problem.failed)
            progress_line_clear(&progress);
        if (problem.stops_run)
            return problem;
        if (problem.failed) {
            print_file_failure(problem);
            ++*failed_files;
        }
        progress_line_file_done(&progress);
    }
}

} // namespace hdrtweak
