// The extension HDUs that follow the primary one: where their headers lie
// and what they are called, read from the headers alone.
#pragma once

#include <stddef.h>

namespace hdrtweak {

struct Extension {
    int number;                  // 1 for the first extension (0 is the primary HDU)
    long long header_offset;     // bytes from the start of the file
    long long header_length;     // through the END card's block
    char extname[128];           // EXTNAME's value (a card's value fits), or ""
};

// Reads the headers of the FITS file open as `fd` (from byte 0) and puts
// the extensions' into `extensions`, at most `capacity` of them.  Stops at
// the end of the file, at a header it cannot read as one, or at an HDU
// whose data size it cannot tell.  Returns how many it found.
int read_extensions(int fd, Extension *extensions, int capacity);

// True when the extension's header holds a card that the key (or, for a
// HIERARCH key, its words) matches, as the primary header's cards are
// matched.
bool extension_has_key(int fd, const Extension &extension, const char *key, bool hierarch,
                       const char *words);

} // namespace hdrtweak
