// Two headers compared keyword by keyword, as an archive reads a change:
// the one comparison behind the change log (--changes) and the diff of two
// trees of files (--diff).
//
//   - A keyword with a value is matched by its name, never by position:
//     its cards in A against its cards in B in order, those with equal
//     values paired first, so that one card inserted or removed is one
//     difference even among a repeated keyword's cards (the n-th against
//     the n-th where the values changed).
//   - Its value and comment are read as -k reads them (a long string
//     joined from its CONTINUE cards).
//   - Cards without a value (COMMENT, HISTORY, a blank keyword with text)
//     are compared as the sequence of each keyword's texts: each text of A
//     is matched with the next equal text of B, and one that is not, or a
//     text of B left over, is a difference.
//   - Wholly blank cards are space kept before END: never a difference.
#pragma once

#include "cells.h"

#include <stddef.h>

namespace fitstools {

enum class Difference {
    only_a,       // a keyword's card (its n-th) in A only
    only_b,
    value,        // in both, the values differ (a comment changed too is not said apart)
    comment,      // in both, only the comments differ
    text_only_a,  // a commentary text in A only
    text_only_b,
    renamed,      // a card of A gone and one of B come with the same value and comment
};

// One side of a difference: the value as -k shows it (a comment, for a
// comment difference; a keyword, for a rename), or none.
struct Side {
    bool present = false;
    CellKind kind = CellKind::missing;
    const char *text = "";
};

struct CompareRules {
    // Values equal as FITS reads them: numbers by value (1.0, 1.00 and
    // 1.0E0, the integer 1 and the real 1.0), strings without their
    // trailing blanks.  Otherwise values are equal only as the same text.
    bool fits_values = false;
    // With fits_values: reals whose relative difference is at most this
    // are equal (0: exactly).
    double tolerance = 0;
    bool ignore_comments = false;
    // A card gone and one come with the same bytes after the keyword, of a
    // keyword A does not hold, are one rename.
    bool find_renames = false;
    // Keywords left out of the comparison, counts included (null: none).
    bool (*ignored)(const void *context, const char *keyword) = nullptr;
    const void *ignored_context = nullptr;
};

// Compares header A with header B (whole blocks each) and hands each
// difference to `each`, in A's order, then what B has over, in B's order.
// Returns false when memory runs out (the differences handed on stand).
bool compare_headers(const unsigned char *a, size_t a_length, const unsigned char *b,
                     size_t b_length, const CompareRules &rules,
                     void (*each)(void *context, const char *keyword, Difference difference,
                                  const Side &a_side, const Side &b_side),
                     void *context);

// Two FITS numbers of the same value: integers equal as integers, any other
// pair as reals (1.50, 1.5, 15D-1 and 1.5E0 alike; 30 and 30.0 too), and
// with a relative `tolerance` for reals.
bool same_fits_number(const char *a, const char *b, double tolerance = 0);

} // namespace fitstools
