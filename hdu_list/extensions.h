// The HDUs of a FITS file: where their headers lie and what they are
// called, read from the headers alone, and the HDU that a user names.
#pragma once

#include "card.h"

#include <stddef.h>

namespace fitstools {

constexpr size_t extname_capacity = value_capacity;

struct Hdu {
    int number;                     // 0 for the primary HDU, 1 for the first extension
    long long header_offset;        // bytes from the start of the file
    long long header_length;        // through the END card's block
    char extname[extname_capacity]; // EXTNAME's value, trailing blanks removed, or ""
    long long extver;               // EXTVER's value, 1 when absent
    bool compressed_image;          // ZIMAGE = T: a tile-compressed image in a table
};

// Walks the HDUs of `source` (a file, or a gzip file's view) from byte 0,
// one header read at a time into a buffer it keeps.  Stops at the end of the file, at a header
// it cannot read as one, or at an HDU whose data size it cannot tell.
class HduWalk {
public:
    explicit HduWalk(const byte_source *source) { walk_.source = source; }
    HduWalk(const HduWalk &) = delete;
    HduWalk &operator=(const HduWalk &) = delete;
    ~HduWalk();

    // The next HDU; false when there is none (or it cannot be read).
    bool next(Hdu *hdu);

private:
    fits_hdu_walk walk_{};
};

// Which HDU the user names: a number (0 is the primary), an EXTNAME matched
// without regard to case, or "EXTNAME,EXTVER".
struct HduSelector {
    bool by_number;
    long long number;
    char extname[extname_capacity];
    long long extver;  // 0: any version
};

// False for a text that is none of the three forms.
bool parse_hdu_selector(const char *text, HduSelector *selector);

// Finds the HDU the selector names in `source`; false when no HDU matches
// (the first match wins).
bool find_hdu(const byte_source *source, const HduSelector &selector, Hdu *hdu);

// "0, 1 (SCI), 2 (ERR)": the HDUs of the file, for a message; cut with
// "..." when it does not fit.
void describe_hdus(const byte_source *source, char *out, size_t capacity);

// True when the header at `header_offset` holds a card that the key (or,
// for a HIERARCH key, its words) matches, as the primary header's cards
// are matched (fits_header reads and searches it).  Its first card is not
// looked at.
bool header_has_key(const byte_source *source, long long header_offset, const char *key, bool hierarch,
                    const char *words);

} // namespace fitstools
