// One file's header edited in memory, as batch edits (batch.cpp) and
// --apply's rows (batch_apply.cpp) both edit it: the cards and their
// keyword index, the edit's facts, the steps both share (a value set, the
// refusals, the CHECKSUM made in memory, the one write), and the frame
// that loads a header, runs the steps and writes it once.
#pragma once

#include "fits_card.h"
#include "fits_checksum.h"
#include "fits_file.h"
#include "fits_header.h"
#include "keywords.h"
#include "report.h"
#include "settings.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace hdrtweak {

// The header being edited: fits_header's cards in memory, held for the
// edit's life.
class CardList {
public:
    CardList() = default;
    CardList(const CardList &) = delete;
    CardList &operator=(const CardList &) = delete;
    ~CardList()
    {
        fits_header_cards_free(&cards_);
        fits_header_index_free(&added_);
    }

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
    void erase(int first, int n)
    {
        fits_header_cards_erase(&cards_, first, n);
        moved_from_ = first < moved_from_ ? first : moved_from_;
    }
    bool insert(int at, const char *new_card)
    {
        moved_from_ = at < moved_from_ ? at : moved_from_;
        return note_added(new_card) && fits_header_cards_insert(&cards_, at, new_card) == 0;
    }
    // (after the last card that is not blank: no such card moves)
    bool add(const char *new_card)
    {
        return note_added(new_card) && fits_header_cards_add(&cards_, new_card) == 0;
    }
    // Card c's keyword field becomes `key` (8 columns).
    bool rename(int c, const char *key)
    {
        memcpy(card(c), key, 8);
        return note_added(key);
    }
    // Whether a card of `key` may have come in since the header was
    // loaded: added, inserted or renamed to.
    bool maybe_added(const char *key) const { return fits_header_index_find(&added_, key) >= 0; }
    unsigned char *build(size_t *length) { return fits_header_cards_build(&cards_, length); }
    // The first card that an insert or an erase may have moved: cards
    // before it stand where the loaded header had them.
    int moved_from() const { return moved_from_; }

private:
    bool note_added(const char *key) { return fits_header_index_add(&added_, key, 0) == 0; }

    struct fits_header_cards cards_ = {nullptr, 0, 0, 0};
    int moved_from_ = INT_MAX;
    struct fits_header_index added_ = {nullptr, 0, 0};
};

// The loaded header's keywords, for lookups that stay constant in time
// however many keywords a row edits: each keyword's first card as loaded.
class KeywordIndex {
public:
    KeywordIndex() = default;
    KeywordIndex(const KeywordIndex &) = delete;
    KeywordIndex &operator=(const KeywordIndex &) = delete;
    ~KeywordIndex() { fits_header_index_free(&loaded_); }
    bool build(const unsigned char *header, size_t length)
    {
        built_ = fits_header_index_build(&loaded_, header, length) == 0;
        return built_;
    }
    bool built() const { return built_; }
    long long loaded(const char *key) const { return fits_header_index_find(&loaded_, key); }

private:
    struct fits_header_index loaded_ = {nullptr, 0, 0};
    bool built_ = false;
};

// One file's edit in memory.
struct FileEdit {
    const char *file_name;
    int hdu_number;
    bool compressed;         // a tile-compressed image: its Z keywords are layout too
    bool allow_data_change;  // --allow-data-change
    bool touches_checksum;   // CHECKSUM or DATASUM edited: the user's own business
    CardList cards;
    KeywordIndex index;      // the cards' keywords, where it could be built
    char notes[sizeof Outcome::notes];  // said once the header is written
    const FieldName *place;  // --after/--before's keyword, or null: new cards before END
    bool place_after;
    int placed;              // cards put after it so far, in the order given
};

// "file: -d KEY: reason" (then `detail`) as an operation's failure.
Outcome operation_failed(const FileEdit &edit, const Operation &op, const char *reason,
                         const char *detail = "");

// Refuses a set of a keyword no edit may write a value to (END, a
// commentary card), one that lays the data out, or one that decides how
// the data read, unless allowed.
Outcome refuse_unsettable(const Operation &op, const FileEdit &edit, const FieldName &field);

// Gives the keyword the value, in its type: the card rewritten in place
// (a long string's cards replaced), or a new card placed as asked.
Outcome set_value(const Operation &op, FileEdit *edit, const FieldName &field,
                  const fits_typed_value &value);

// The edited header's CHECKSUM, made in memory before the one write, when
// CHECKSUM verified before the edit.  One that did not verify is left as
// it was, and said (a note).
Outcome plan_checksum(const FitsFile &fits, const SavedHeader &saved, FileEdit *edit,
                      fits_checksum_plan *plan);

// The new header goes in with one write where the old one's blocks hold
// it (a failed write puts the old one back), or through one copy of the
// file that grows it by the blocks it needs; journaled when asked.
Outcome write_header(const Settings &s, FitsFile *fits, const SavedHeader &saved,
                     const unsigned char *header, size_t length);

// One file's header loaded, edited by `steps`, its CHECKSUM made, and
// written once; `writes` false (a dry run) opens it for reading and
// writes nothing.
template <typename Steps>
Outcome edit_header(const Settings &s, const char *file_argument, bool writes, Steps steps)
{
    FitsFile fits;
    Outcome outcome = open_fits(file_argument, writes, s.hdu_text, &fits, s.lock_wait);
    SavedHeader saved;
    if (!outcome.failed)
        outcome = saved.save(fits);
    if (outcome.failed)
        return outcome;
    if (!fits_header_begins_hdu(saved.bytes(), saved.length(), fits.hdu.number))
        return not_a_fits_file(fits);
    FieldName place;
    size_t limit = 0;
    bool placed = s.place_key != nullptr &&
                  read_field_name(s.place_key, strlen(s.place_key), &place, &limit) ==
                      FieldLength::fits;
    FileEdit edit{fits.name, fits.hdu.number, fits.hdu.compressed_image, s.allow_data_change,
                  false, {}, {}, {}, placed ? &place : nullptr, s.place_after, 0};
    if (!edit.cards.load(saved.bytes(), saved.length()))
        return failure("Out of memory reading header file: ", fits.name);
    (void)edit.index.build(saved.bytes(), saved.length());  // (without it, lookups scan)
    outcome = steps(&edit, saved);
    if (outcome.failed || !writes)
        return outcome;
    fits_checksum_plan plan;
    outcome = plan_checksum(fits, saved, &edit, &plan);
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
    if (!outcome.failed)
        memcpy(outcome.notes, edit.notes, sizeof outcome.notes);
    return outcome;
}

} // namespace hdrtweak
