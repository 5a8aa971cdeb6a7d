// The first three modes, one keyword of one file: list the header's cards,
// show one keyword, or set its value (asking for it when the value argument
// starts with a blank).  The header is that of the primary HDU, or of the
// HDU chosen.
#include "classic.h"
#include "classic_show.h"
#include "fits_header.h"

#include "escape_text.h"

#include "card.h"
#include "card_warnings.h"
#include "extensions.h"
#include "fits_checksum.h"
#include "fits_file.h"
#include "grow.h"
#include "gzip_view.h"
#include "journal_step.h"
#include "keywords.h"
#include "safe_replace.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace hdrtweak {

namespace {

constexpr char refuse_nan_text[] =
    "Refusing to write NaN or Inf (a header value must be a FITS number): ";

Outcome check_stdout()
{
    if (fflush(stdout) != 0 || ferror(stdout))
        return failure("Error writing to standard output", "");
    return success();
}

// Arguments that do not fit their buffers are refused before the file is
// touched, as is a field that would write a second END card or a value to
// a card that holds none.
Outcome check_arguments(const Settings &s)
{
    static_assert(longest_file_argument == 4090, "the message below says 4090");
    if (strlen(s.file_argument) > longest_file_argument)
        return failure("File name too long (more than 4090 characters): ", s.file_argument);
    // The key holds the field's beginning, which tells a HIERARCH field.
    char key[key_capacity], words[key_capacity];
    make_search_key(s.field_argument, key);
    size_t limit = 0;
    if (judge_field_length(s.field_argument, strlen(s.field_argument), &limit) ==
        FieldLength::too_long) {
        static_assert(longest_hierarch_field == 76 && longest_field_argument == 23,
                      "the messages below say 76 and 23");
        return failure(limit == longest_hierarch_field
                           ? "Field name too long (more than 76 characters): "
                           : "Field name too long (more than 23 characters): ",
                       s.field_argument);
    }
    if (strlen(s.value_argument) > longest_value)
        return failure("Value too long (more than 127 characters): ", s.value_argument);
    if (s.mode != Mode::edit)
        return success();
    if (is_end_key(key))
        return failure("Refusing to write a keyword that reads as the END card: ",
                       s.field_argument);
    if (!hierarch_words(key, words) && names_no_value_card(key))
        return failure("Refusing to write a value to a card that holds none: ",
                       s.field_argument);
    if (!is_fits_text(s.value_argument))
        return failure("Refusing a value with a character that FITS does not allow "
                       "(printable ASCII only) for: ",
                       s.field_argument);
    return success();
}

// The eight keyword columns are all that is matched: a longer field is cut,
// and the user hears of it.
void warn_if_field_cut(const char *field, const char *key)
{
    size_t limit = 0;
    if (judge_field_length(field, strlen(field), &limit) == FieldLength::cut)
        warn_field_cut(field, key);
}

// The new value: the value argument, or the answer to the prompt, where an
// empty answer takes the default.  The prompt shows `shown_default`, which
// differs from the value kept only for a blank ("-") or empty ("''") string.
// *took_default is set when the answer was empty.
Outcome settle_new_value(const Settings &s, const char *key, const char *shown_default,
                         const char *default_value, char (&new_value)[value_capacity],
                         bool *took_default)
{
    *took_default = false;
    if (!s.prompt) {
        strcpy(new_value, s.value_argument);
        return success();
    }
    printf("Enter new value for %s [%s]: ", key, shown_default);
    Outcome written = check_stdout();
    if (written.failed)
        return written;
    char line[value_capacity + 2];
    if (fgets(line, sizeof line, stdin) == nullptr) {
        if (ferror(stdin))
            return failure("Error reading the new value from standard input", "");
        return failure("No new value given: standard input ended", "");
    }
    size_t length = strlen(line);
    bool line_ended = length > 0 && line[length - 1] == '\n';
    if (line_ended)
        line[--length] = '\0';
    // A CRLF line end: the carriage return is part of the end, not the answer.
    if (line_ended && length > 0 && line[length - 1] == '\r')
        line[--length] = '\0';
    if ((!line_ended && !feof(stdin)) || length > longest_value)
        return failure("Value too long (more than 127 characters)", "");
    if (!is_fits_text(line))
        return failure("Refusing a value with a character that FITS does not allow "
                       "(printable ASCII only) for: ",
                       s.field_argument);
    *took_default = length == 0;
    strcpy(new_value, length == 0 ? default_value : line);
    return success();
}

// Before an edit: whether CHECKSUM verified, and the data's sum.  An edit
// of CHECKSUM or DATASUM itself is the user's own business.
Outcome plan_checksum(const FitsFile &fits, const char *keyword, fits_checksum_plan *plan)
{
    *plan = fits_checksum_plan{};  // (absent: the zero state)
    if (is_checksum_keyword(keyword))
        return success();
    if (fits_checksum_prepare_at(fits.bytes(), fits.hdu.header_offset, plan) != 0) {
        if (errno != ENODATA)
            return read_failed(fits);
        plan->state = fits_checksum_absent;  // no END: no complete header to keep
    }
    warn_if_checksum_unverified(fits, *plan);
    return success();
}

// The header as the edit in place leaves it: the saved one with `card`
// (and `next_card` after it) at `offset`, its CHECKSUM made again by
// `plan`.  Null when out of memory or the cards lie beyond it.
unsigned char *header_after_edit(const FitsFile &fits, const SavedHeader &saved,
                                 const fits_checksum_plan &plan, long offset, const char *card,
                                 const char *next_card)
{
    size_t at = static_cast<size_t>(offset - fits.hdu.header_offset);
    size_t cards = next_card != nullptr ? 2 : 1;
    if (at + cards * card_length > saved.length())
        return nullptr;
    unsigned char *after = static_cast<unsigned char *>(malloc(saved.length()));
    if (after == nullptr)
        return nullptr;
    memcpy(after, saved.bytes(), saved.length());
    memcpy(after + at, card, card_length);
    if (next_card != nullptr)
        memcpy(after + at + card_length, next_card, card_length);
    (void)fits_checksum_update_header(after, saved.length(), &plan);
    return after;
}

// The edit in place, on the one commit path of every header written: the
// header after is built in memory, recorded first by a journaled run, and
// written by fits_header in one checked write of the blocks that change
// (CHECKSUM with them); a failed write puts the saved header back.
Outcome edit_in_place(const Settings &s, FitsFile *fits, const SavedHeader &saved,
                      const char *keyword, long offset, const char *card, const char *next_card)
{
    if (!saved.ended())
        return read_failed(*fits);
    fits_checksum_plan plan;
    Outcome outcome = plan_checksum(*fits, keyword, &plan);
    if (outcome.failed)
        return outcome;
    if (s.journal != nullptr) {
        Outcome refused = refuse_short_block_for_journal(s, *fits, saved);
        if (refused.failed)
            return refused;
    }
    unsigned char *after = header_after_edit(*fits, saved, plan, offset, card, next_card);
    if (after == nullptr)
        return failure("Out of memory reading header file: ", fits->name);
    if (fits->gzip) {  // a gzip file is rewritten whole, never written in place
        outcome = grow_journaled(s, fits, saved.bytes(), saved.length(), after, saved.length());
        free(after);
        journal_change_done(s, *fits, outcome);
        return outcome.failed ? outcome : close_fits(fits);
    }
    if (s.journal != nullptr)
        outcome = journal_change(s.journal, s.journal_path, *fits, saved.bytes(), saved.length(),
                                 after, saved.length());
    if (!outcome.failed &&
        fits_header_write_in_place(fits->fd(), fits->hdu.header_offset, saved.bytes(), after,
                                   saved.length(), saved.write_length(after, saved.length())) != 0)
        outcome = saved.restore(*fits);
    free(after);
    if (!outcome.failed)
        journal_change_done(s, *fits, outcome);
    if (!outcome.failed)
        outcome = close_fits(fits);
    return outcome;
}

// (the typed text is never longer than the value it was read from)
void copy_value(const char *text, char (&new_value)[value_capacity])
{
    size_t length = strnlen(text, value_capacity - 1);
    memmove(new_value, text, length);
    new_value[length] = '\0';
}

// The new value of a card that holds no string, typed by the one value
// grammar (fits_value_read), as -s and --apply type it: a FITS value
// stands (a number's exponent written E or D), anything else is a string
// and the card is rebuilt to hold it quoted, so that what is written is
// always a card every reader reads.
Outcome typed_plain_value(ParsedCard *card, char (&new_value)[value_capacity])
{
    auto say_string = [card]() {
        fprintf(stderr,
                "hdrtweak: warning: the new value of %s is not a FITS value (a number, T or F, a "
                "quoted string or a complex number); written as a quoted string\n",
                card->keyword);
    };
    fits_typed_value *value = static_cast<fits_typed_value *>(malloc(sizeof(fits_typed_value)));
    if (value == nullptr)
        return failure("Out of memory", "");
    const char *why = nullptr;
    Outcome outcome = success();
    if (fits_value_read(new_value, value, &why) != 0) {
        card->string_form = true;  // (the whole text, as given)
        say_string();
    } else if (value->type == FITS_VALUE_STRING) {
        // A quoted string (and a comment after it) stands as given; other
        // text is a string of all of it, "/" and what follows included.
        card->string_form = new_value[strspn(new_value, " ")] != '\'';
        if (card->string_form)
            say_string();
    } else if (value->has_comment) {
        // (a number with " / text" after it: the number as FITS spells it,
        // and the text as its comment, as the card read before)
        // (no longer than the value given: only an exponent's case differs)
        size_t number = strnlen(value->text, value_capacity - 1);
        size_t room = value_capacity - 1 - number;
        memmove(new_value, value->text, number);
        snprintf(new_value + number, room + 1, " / %.*s", static_cast<int>(room), value->comment);
    } else {
        copy_value(value->text, new_value);
    }
    free(value);
    return outcome;
}

// Card c, which the field named, takes the new value.
Outcome rewrite_card(const Settings &s, FitsFile *fits, const SavedHeader &header, int c,
                     const ParsedCard &parsed, const char *key)
{
    if (parsed.keyword_too_long)
        return failure("Keyword of the card too long to rewrite: ", fits->name);
    if (fits_card_continuations(reinterpret_cast<const char *>(header.bytes()), header.cards(),
                                c) > 0)
        return failure("Refusing to rewrite a long string continued on CONTINUE cards: ",
                       parsed.keyword);
    char new_value[value_capacity];
    bool no_string = parsed.string_form && (parsed.blank_string || parsed.value[0] == '\0');
    const char *shown = parsed.string_form && parsed.value[0] == '\0' ? "''" : parsed.value;
    bool took_default = false;
    Outcome settled =
        s.one_blank
            ? settle_new_value(s, key, shown, no_string ? "" : parsed.value, new_value,
                               &took_default)
            : settle_new_value(s, key, s.value_argument + 1, s.value_argument + 1, new_value,
                               &took_default);
    if (settled.failed)
        return settled;
    // Enter at the prompt keeps the card as it is: nothing is written.
    if (s.one_blank && took_default)
        return close_fits(fits);
    if (!parsed.string_form && is_nan_or_infinity(new_value))
        return failure(refuse_nan_text, new_value);
    ParsedCard retyped = parsed;
    if (!parsed.string_form) {
        Outcome typed = typed_plain_value(&retyped, new_value);
        if (typed.failed)
            return typed;
    }
    char replacement[card_length + 1];
    if (rebuild_card(&retyped, new_value, replacement) != CardBuild::ok)
        return failure("New value does not fit in the card: ", new_value);
    warn_if_quoted_twice(parsed, new_value, replacement);
    long offset = static_cast<long>(fits->hdu.header_offset) + static_cast<long>(c) * card_length;
    return edit_in_place(s, fits, header, parsed.keyword, offset, replacement, nullptr);
}

// END is the last card of its block: the new card takes its slot and a
// fresh block that starts with END follows, through a copy of the file.
Outcome append_growing(const Settings &s, FitsFile *fits, const SavedHeader &saved, int end_card,
                       const char *keyword, const char *card)
{
    fits_checksum_plan plan;
    Outcome outcome = plan_checksum(*fits, keyword, &plan);
    if (outcome.failed)
        return outcome;
    size_t end_offset = static_cast<size_t>(end_card) * card_length;
    if (saved.length() != end_offset + card_length)
        return read_failed(*fits);
    Outcome refused = refuse_short_block_for_journal(s, *fits, saved);
    if (refused.failed)
        return refused;
    size_t grown_length = saved.length() + block_length;
    unsigned char *grown = static_cast<unsigned char *>(malloc(grown_length));
    if (grown == nullptr)
        return failure("Out of memory reading header file: ", fits->name);
    memcpy(grown, saved.bytes(), end_offset);
    memcpy(grown + end_offset, card, card_length);
    memset(grown + saved.length(), ' ', block_length);
    memcpy(grown + saved.length(), "END", 3);
    if (fits_checksum_update_header(grown, grown_length, &plan) != 0)
        outcome = failure_with_reason("Error writing/renaming temporary file: ", fits->name, errno);
    else
        outcome = grow_journaled(s, fits, saved.bytes(), saved.length(), grown, grown_length);
    free(grown);
    journal_change_done(s, *fits, outcome);
    return outcome;
}

// The value of an appended card, typed by the one value grammar
// (fits_value_read): a FITS value, with or without "/ comment", stands as
// given; any other text is a string, and is written quoted, so that the
// card is one every reader can read, and the value means what -s makes of
// it.
Outcome appended_value(const char *given, char *out, size_t capacity)
{
    fits_typed_value *value = static_cast<fits_typed_value *>(malloc(sizeof(fits_typed_value)));
    if (value == nullptr)
        return failure("Out of memory", "");
    const char *why = nullptr;
    Outcome outcome = success();
    const char *start = given + strspn(given, " ");
    if (fits_value_read(given, value, &why) != 0) {
        outcome = failure(why, "");
    } else if (*start == '\'') {
        snprintf(out, capacity, "%s", given);
    } else {
        int length = fits_value_written(value, out, capacity);
        if (length < 0)
            snprintf(out, capacity, "%s", given);  // refused by its length below
        else if (value->has_comment)
            snprintf(out + length, capacity - static_cast<size_t>(length), " / %s", value->comment);
    }
    free(value);
    return outcome;
}

// The field is absent: the new card takes the END card's place.  Within a
// block the END card moves down one slot; it is written there first, so
// that the header ends properly whenever the run stops.
Outcome append_card(const Settings &s, FitsFile *fits, const SavedHeader &header, int end_card,
                    const char *key)
{
    char new_value[value_capacity];
    bool took_default = false;
    Outcome settled = settle_new_value(s, key, s.value_argument + 1, s.value_argument + 1,
                                       new_value, &took_default);
    if (settled.failed)
        return settled;
    char keyword[keyword_name_capacity];
    keyword_of_key(key, keyword);
    bool hierarch = strncmp(keyword, "HIERARCH ", 9) == 0;
    if (!hierarch && !fits_keyword_is_valid(keyword))
        return failure("Not a FITS keyword (up to 8 of A-Z, 0-9, \"-\" and \"_\"): ", keyword);
    char appended[2 * value_capacity + comment_capacity + 8];
    Outcome typed = appended_value(new_value, appended, sizeof appended);
    if (typed.failed)
        return typed;
    char card[card_length + 1];
    if (new_card(key, appended, card) != CardBuild::ok)
        return failure(hierarch ? "New value does not fit in the card: "
                                : "New value does not fit in the card (more than 70 characters): ",
                       new_value);

    if ((end_card + 1) % cards_per_block == 0)
        return append_growing(s, fits, header, end_card, keyword, card);
    char moved_end[card_length + 1];
    snprintf(moved_end, sizeof moved_end, "%-80s", "END");
    long end_offset =
        static_cast<long>(fits->hdu.header_offset) + static_cast<long>(end_card) * card_length;
    return edit_in_place(s, fits, header, keyword, end_offset, card, moved_end);
}

// Card c, which matched the field, in show or edit mode.
Outcome act_on_card(const Settings &s, FitsFile *fits, const SavedHeader &header, int c,
                    const char *card, const char *key)
{
    bool commentary = is_commentary_key(key) || !fits_card_has_value_indicator(card);
    if (s.mode == Mode::show && commentary) {
        show_commentary(header, c, key);
        return success();
    }
    ParsedCard parsed;
    fits_card_parse(card, &parsed);
    if (s.mode == Mode::edit && commentary && !parsed.keyword_too_long)
        return failure("Refusing to write a value to a card that holds none (no \"= \" in "
                       "columns 9 and 10): ",
                       parsed.keyword);
    if (s.mode == Mode::edit)
        return rewrite_card(s, fits, header, c, parsed, key);
    if (fits_card_string_continues(&parsed))
        show_long_string(header, c, parsed);
    else
        show_card(parsed);
    return success();
}

} // namespace

Outcome run_classic(const Settings &s)
{
    Outcome outcome = check_arguments(s);
    if (outcome.failed)
        return outcome;
    FitsFile fits;
    outcome = open_fits(s.file_argument, s.mode == Mode::edit, s.hdu_text, &fits, s.lock_wait);
    if (outcome.failed)
        return outcome;
    char key[key_capacity], words[key_capacity];
    make_search_key(s.field_argument, key);
    bool hierarch = hierarch_words(key, words);
    if (s.mode != Mode::list)
        warn_if_field_cut(s.field_argument, key);

    // The header is read once, whole: every mode works on the cards in
    // memory, and an edit is built from them.
    SavedHeader header;
    outcome = header.save_even_unended(fits);
    if (outcome.failed)
        return outcome;
    if (header.cards() < 1)
        return read_failed(fits);
    char card[card_length + 1];
    header.card_text(0, card);
    if (!fits_header_begins_hdu_loosely(reinterpret_cast<const unsigned char *>(card),
                                        card_length, fits.hdu.number))
        return not_a_fits_file(fits);
    if (s.mode == Mode::edit && fits.hdu.compressed_image && !s.allow_data_change && !hierarch) {
        // The keywords of a compressed HDU decide how its tiles decompress.
        char keyword[keyword_name_capacity];
        keyword_of_key(key, keyword);
        if (decides_data_reading(keyword, true))
            return failure("Refusing to change a keyword that decides how the data read "
                           "(--allow-data-change accepts that): ",
                           keyword);
    }

    // The first card (SIMPLE or XTENSION, card 0) is never listed or
    // matched; the END card ends the scan.
    for (int c = 1; c < header.cards(); ++c) {
        header.card_text(c, card);
        if (fits_header_is_end(card)) {
            if (s.mode != Mode::list && !fits.hdu_chosen)
                note_extensions_holding(fits, key, hierarch, words);
            if (s.mode == Mode::edit)
                return append_card(s, &fits, header, c, key);
            return success();
        }
        if (s.mode == Mode::list) {
            print_header_text(card, strlen(card));
            putchar('\n');
            continue;
        }
        if (card_matches(card, key, hierarch, words)) {
            outcome = act_on_card(s, &fits, header, c, card, key);
            // (a card shown from a header that never ends is shown, and
            // the damage said: the status is not that of a sound file)
            if (!outcome.failed && s.mode == Mode::show && !header.ended())
                return failure("Header has no END card (the file ends before it): ", fits.name);
            return outcome;
        }
    }
    // The file ends before END: what there was is listed or shown, and
    // the header is damaged; an edit writes nothing.
    return failure(s.mode == Mode::edit
                       ? "Header has no END card (the file ends before it), so nothing was "
                         "written: "
                       : "Header has no END card (the file ends before it): ",
                   fits.name);
}

} // namespace hdrtweak
