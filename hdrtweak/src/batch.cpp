#include "batch.h"
#include "file_edit.h"
#include "fits_header.h"

#include "card.h"
#include "cells.h"
#include "header_compare.h"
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
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace hdrtweak {

namespace {

constexpr size_t commentary_text_width = card_length - 8;  // 72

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
    case Operation::Kind::cell:
        return "--apply";
    }
    return "";
}

} // namespace

// "file: -d KEY: reason"
Outcome operation_failed(const FileEdit &edit, const Operation &op, const char *reason,
                         const char *detail)
{
    Outcome outcome = failure("", "");
    snprintf(outcome.detail, sizeof outcome.detail, "%s: %s %s: %s%s", edit.file_name,
             option_name(op.kind), op.text, reason, detail);
    return outcome;
}

namespace {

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

int find_card(FileEdit *edit, const Field &field)
{
    char card[card_length + 1];
    // A keyword's first card, from the index where it can say: where the
    // loaded header had it, when no card before it has moved; absent, when
    // the loaded header lacked it and this edit has added none.
    if (edit->index.built() && !field.hierarch) {
        long long at = edit->index.loaded(field.key);
        if (at > 0 && at < edit->cards.moved_from() && at < edit->cards.count() &&
            memcmp(edit->cards.card(static_cast<int>(at)), field.key, 8) == 0)
            return static_cast<int>(at);
        if (at < 0 && !edit->cards.maybe_added(field.key))
            return -1;
    }
    for (int c = 1; c < edit->cards.count(); ++c) {
        edit->cards.text(c, card);
        if (card_matches(card, field.key, field.hierarch, field.words))
            return c;
    }
    return -1;
}

// A card -s adds: before END, or after (before) the first card of the
// keyword --after (--before) names, after the cards already put there, in
// the order given.  False (with *outcome) when the header has no such
// card: the file is then left as it was.
bool place_new_card(const Operation &op, FileEdit *edit, const char *card, Outcome *outcome);

// The CONTINUE cards that carry on a long string at card c.
int continuation_cards(FileEdit *edit, int c)
{
    return fits_card_continuations(edit->cards.card(0), edit->cards.count(), c);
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

// A string set where it needs (or had) CONTINUE cards: a string too long
// for one card, or a card that goes on in CONTINUE cards now.
bool place_new_card(const Operation &op, FileEdit *edit, const char *card, Outcome *outcome)
{
    if (edit->place == nullptr) {
        if (!edit->cards.add(card))
            *outcome = operation_failed(*edit, op, "out of memory");
        return !outcome->failed;
    }
    int anchor = find_card(edit, *edit->place);
    if (anchor < 0) {
        *outcome = operation_failed(*edit, op, edit->place_after ? "no card to put it after: "
                                                                 : "no card to put it before: ",
                                    edit->place->keyword);
        return false;
    }
    // After a long string, after its CONTINUE cards too.
    int at = edit->place_after ? anchor + 1 + continuation_cards(edit, anchor) + edit->placed
                               : anchor;
    if (!edit->cards.insert(at, card)) {
        *outcome = operation_failed(*edit, op, "out of memory");
        return false;
    }
    edit->placed += edit->place_after;
    return true;
}

bool wants_long_string(FileEdit *edit, int c, const fits_typed_value &value, const char *written)
{
    if (value.type != FITS_VALUE_STRING)
        return false;
    if (c >= 0 && continuation_cards(edit, c) > 0)
        return true;
    char probe[card_length + 1];
    return strlen(written) > longest_value ||
           new_card("PROBE   ", written, probe) != CardBuild::ok;
}

// Whether the header holds CONTINUE cards already: a header its writer
// made with the long-string convention is left to say it (or not) as it
// did.
bool uses_continue_cards(FileEdit *edit)
{
    for (int c = 1; c < edit->cards.count(); ++c)
        if (memcmp(edit->cards.card(c), "CONTINUE", 8) == 0)
            return true;
    return false;
}

// An edit that brings the long-string convention into a header says so,
// as CFITSIO writes it and as fitsverify asks (HEASARC's LONGSTRN
// keyword).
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
                        const fits_typed_value &value)
{
    Outcome outcome = success();
    char keep_comment[comment_capacity] = "";
    if (c >= 0 && !value.has_comment) {
        // The comment the string had: the last one its cards give.
        fits_card_read_long_string(edit->cards.card(0), edit->cards.count(), c,
                                   [](void *, const char *, size_t) {}, nullptr, keep_comment);
        // A card's comment runs to column 80: its trailing blanks go.
        for (size_t n = strlen(keep_comment); n > 0 && keep_comment[n - 1] == ' ';)
            keep_comment[--n] = '\0';
    }
    const char *comment = value.has_comment ? value.comment : keep_comment;
    bool convention_used = uses_continue_cards(edit);
    constexpr int most_cards = longest_long_string / 40 + 4;
    char *cards = static_cast<char *>(malloc(static_cast<size_t>(most_cards) * card_length));
    int count = cards != nullptr ? fits_card_long_string(field.keyword, value.text, comment, cards,
                                                     most_cards)
                                 : -1;
    if (count < 0) {
        outcome = operation_failed(*edit, op, "out of memory");
    } else {
        if (c >= 0)
            edit->cards.erase(c, 1 + continuation_cards(edit, c));
        for (int i = 0; i < count && !outcome.failed; ++i) {
            if (c >= 0) {
                if (!edit->cards.insert(c + i, cards + i * card_length))
                    outcome = operation_failed(*edit, op, "out of memory");
            } else {
                place_new_card(op, edit, cards + i * card_length, &outcome);
            }
        }
    }
    free(cards);
    if (!outcome.failed && !convention_used)
        outcome = announce_long_strings(op, edit);
    return outcome;
}

// Whether the parsed card holds this value already, in its type: a string
// card the same string, any other the same text.
bool holds_value(const ParsedCard &parsed, const fits_typed_value &value)
{
    if (parsed.field_count < 2)
        return value.type == FITS_VALUE_UNDEFINED && !parsed.string_form;
    if (parsed.string_form != (value.type == FITS_VALUE_STRING))
        return false;
    if (parsed.blank_string)
        return value.text[0] == '\0';
    return strcmp(parsed.value, value.text) == 0;
}

// How much of `comment` the rebuilt card holds (it ends the card, cut).
size_t comment_kept(const char (&card)[card_length + 1], const char *comment)
{
    const char *slash = strstr(card, " / ");
    if (slash == nullptr)
        return 0;
    size_t room = static_cast<size_t>(card + card_length - (slash + 3));
    size_t length = strlen(comment);
    while (length > 0 && comment[length - 1] == ' ')
        --length;
    return room < length ? room : length;
}

// The name of a value type that a string card may be given in its place.
const char *value_type_name(fits_value_type type)
{
    switch (type) {
    case FITS_VALUE_UNDEFINED:
    case FITS_VALUE_STRING:
        break;
    case FITS_VALUE_LOGICAL:
        return "logical";
    case FITS_VALUE_INTEGER:
        return "integer";
    case FITS_VALUE_REAL:
        return "real";
    case FITS_VALUE_COMPLEX:
        return "complex";
    }
    return "value";
}

// An existing card given the new value, in the value's own type; the old
// comment kept unless a new one is given; no " /" without a comment.
Outcome rewrite_card(const Operation &op, FileEdit *edit, int c, const fits_typed_value &value)
{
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
    // The card already says this: it stays as it is, byte for byte, so
    // that a set done again (a task run again) changes nothing.
    bool same_comment =
        !value.has_comment || (parsed.field_count > 2 && strcmp(parsed.comment, value.comment) == 0);
    if (holds_value(parsed, value) && same_comment)
        return success();
    if (value.has_comment) {
        snprintf(parsed.comment, sizeof parsed.comment, "%s", value.comment);
        parsed.field_count = 3;
    }
    bool was_string = parsed.string_form;
    parsed.string_form = value.type == FITS_VALUE_STRING;
    char card[card_length + 1];
    bool comment_cut = false;
    if (rebuild_card(&parsed, value.text, card, CommentSlash::with_comment, &comment_cut) !=
        CardBuild::ok)
        return operation_failed(*edit, op, "the new value does not fit in the card");
    memcpy(edit->cards.card(c), card, card_length);
    // An empty value (undefined) was asked for as such; a T or a number
    // in a string's place is the batch grammar's reading, so it is said.
    if (op.kind == Operation::Kind::set && was_string && value.type != FITS_VALUE_STRING &&
        value.type != FITS_VALUE_UNDEFINED)
        add_string_retyped_note(edit->notes, sizeof edit->notes, edit->file_name, parsed.keyword,
                                value_type_name(value.type), value.text);
    if (comment_cut)
        add_comment_cut_note(edit->notes, sizeof edit->notes, edit->file_name, parsed.keyword,
                             comment_kept(card, parsed.comment));
    return success();
}

} // namespace

// Refuses a set of a keyword no edit may write a value to (END, a
// commentary card) or that decides how the data read, unless allowed.
Outcome refuse_unsettable(const Operation &op, const FileEdit &edit, const Field &field)
{
    if (is_end_key(field.key))
        return operation_failed(edit, op, "refusing to write a keyword that reads as the END card");
    if (!field.hierarch && names_no_value_card(field.key))
        return operation_failed(edit, op,
                                "refusing to write a value to a card that holds none (use "
                                "--history or --comment)");
    if (!field.hierarch && lays_out_data(field.keyword))
        return operation_failed(edit, op, layout_refusal);
    if (!field.hierarch && changes_data_reading(edit, field.keyword))
        return refuse_data_change(edit, op);
    return success();
}

// Gives the keyword the value, in its type: the card rewritten in place
// (a long string's cards replaced), or a new card placed as asked.
Outcome set_value(const Operation &op, FileEdit *edit, const Field &field,
                  const fits_typed_value &value)
{
    char *written = static_cast<char *>(malloc(2 * longest_long_string + 3));
    if (written == nullptr)
        return operation_failed(*edit, op, "out of memory");
    Outcome outcome = success();
    fits_value_written(&value, written, 2 * longest_long_string + 3);
    edit->touches_checksum |= is_checksum_keyword(field.keyword);
    int c = find_card(edit, field);
    if (!field.hierarch && wants_long_string(edit, c, value, written)) {
        outcome = set_long_string(op, edit, field, c, value);
    } else if (c >= 0) {
        if (continuation_cards(edit, c) > 0)
            outcome = operation_failed(
                *edit, op, "refusing to rewrite a long string continued on CONTINUE cards");
        else
            outcome = rewrite_card(op, edit, c, value);
    } else {
        char card[card_length + 1];
        if (strlen(written) > longest_value || new_card(field.key, written, card) != CardBuild::ok)
            outcome = operation_failed(*edit, op, "the new value does not fit in the card");
        else if (value.has_comment)
            add_comment(card, value.comment);
        if (!outcome.failed)
            place_new_card(op, edit, card, &outcome);
    }
    free(written);
    return outcome;
}

namespace {

// "file: -d KEY: no such keyword in HDU n"
Outcome no_such_keyword(const FileEdit &edit, const Operation &op)
{
    char where[32];
    snprintf(where, sizeof where, "%d", edit.hdu_number);
    return operation_failed(edit, op, "no such keyword in HDU ", where);
}

Outcome apply_set(const PlannedOperation &p, FileEdit *edit)
{
    Outcome outcome = refuse_unsettable(*p.op, *edit, p.field);
    if (outcome.failed)
        return outcome;
    if (p.value == nullptr)
        return operation_failed(*edit, *p.op, p.value_problem);
    return set_value(*p.op, edit, p.field, *p.value);
}

Outcome apply_delete(const PlannedOperation &p, FileEdit *edit)
{
    const Operation &op = *p.op;
    const FieldName &field = p.field;
    if (!field.hierarch && is_structural(field.keyword, edit->compressed))
        return operation_failed(*edit, op, "refusing to delete a keyword that defines the HDU's layout");
    if (!field.hierarch && changes_data_reading(*edit, field.keyword))
        return refuse_data_change(*edit, op);
    edit->touches_checksum |= is_checksum_keyword(field.keyword);
    int c = find_card(edit, field);
    if (c < 0)
        return no_such_keyword(*edit, op);
    edit->cards.erase(c, 1 + continuation_cards(edit, c));
    return success();
}

Outcome apply_rename(const PlannedOperation &p, FileEdit *edit)
{
    const Operation &op = *p.op;
    const FieldName &from = p.field, &to = p.to;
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
    if (c < 0)
        return no_such_keyword(*edit, op);
    if (!is_commentary_key(to.key) && strcmp(from.keyword, to.keyword) != 0 &&
        find_card(edit, to) >= 0)
        return operation_failed(*edit, op, "the new keyword is in the header already");
    if (!edit->cards.rename(c, to.key))
        return operation_failed(*edit, op, "out of memory");
    return success();
}

// HISTORY or COMMENT: the text over as many cards as it needs, 72
// characters to a card.
Outcome apply_commentary(const PlannedOperation &p, FileEdit *edit)
{
    const Operation &op = *p.op;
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

Outcome apply(const PlannedOperation &p, FileEdit *edit)
{
    if (p.problem != nullptr)
        return operation_failed(*edit, *p.op, p.problem);
    switch (p.op->kind) {
    case Operation::Kind::set:
        return apply_set(p, edit);
    case Operation::Kind::remove:
        return apply_delete(p, edit);
    case Operation::Kind::rename:
        return apply_rename(p, edit);
    case Operation::Kind::history:
    case Operation::Kind::comment:
        return apply_commentary(p, edit);
    case Operation::Kind::cell:
        break;  // a table's cell: apply_cell
    }
    return success();
}

} // namespace

// The edited header's CHECKSUM, made in memory before the one write, when
// CHECKSUM verified before the edit.
// One that did not verify is left as it was, and said (a note).
Outcome plan_checksum(const FitsFile &fits, const SavedHeader &saved, FileEdit *edit,
                      fits_checksum_plan *plan)
{
    *plan = fits_checksum_plan{};  // (absent: the zero state)
    if (edit->touches_checksum)
        return success();
    if (fits_checksum_prepare_header_at(fits.bytes(), fits.hdu.header_offset, saved.bytes(),
                                        saved.length(), plan) != 0)
        return read_failed(fits);
    if (plan->state == fits_checksum_unverified)
        add_checksum_unverified_note(edit->notes, sizeof edit->notes, fits.name);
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
    // (a gzip file is always rewritten whole)
    if (length != saved.length() || fits->gzip) {
        Outcome grown = grow_journaled(s, fits, saved.bytes(), saved.length(), header, length);
        journal_change_done(s, *fits, grown);
        return grown;
    }
    Outcome journaled = journal_change(s.journal, s.journal_path, *fits, saved.bytes(),
                                       saved.length(), header, length);
    if (journaled.failed)
        return journaled;
    if (fits_header_write_in_place(fits->fd(), fits->hdu.header_offset, saved.bytes(), header,
                                   length, saved.write_length(header, length)) != 0)
        return saved.restore(*fits);
    journal_change_done(s, *fits, journaled);
    return close_fits(fits);
}

Outcome edit_file(const Settings &s, const EditPlan &plan, const char *file_argument)
{
    return edit_header(s, file_argument, true, [&plan](FileEdit *edit, const SavedHeader &) {
        for (int i = 0; i < plan.count(); ++i) {
            Outcome outcome = apply(plan.operation(i), edit);
            if (outcome.failed)
                return outcome;
        }
        return success();
    });
}

} // namespace hdrtweak
