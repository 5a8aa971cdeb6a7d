// The FITS file a run works on: found under the name given (or with .fts,
// .fth or .fits appended), opened without blocking and, for an edit,
// locked; then the HDU chosen in it, and that HDU's header read whole.
#pragma once

#include "extensions.h"
#include "byte_source.h"
#include "fits_checksum.h"
#include "report.h"

#include <limits.h>
#include <stddef.h>
#include <stdio.h>

namespace hdrtweak {

// The longest file argument: with ".fits" appended it is still a path the
// system accepts.
constexpr size_t name_capacity = PATH_MAX;
constexpr size_t longest_file_argument = name_capacity - 1 - 5;

struct FitsFile {
    // The file itself: its identity, its lock, what an edit in place
    // writes (with pwrite only) and what a rewrite reads.
    int descriptor = -1;
    // What is read: the file, or a gzip file's plain view.  A file read
    // for a listing holds its first block, which its sniff and its first
    // header both take; a file opened for an edit holds nothing, since
    // the edit writes it.
    byte_source source{};
    long long opened_size = -1;  // the file's size when it was opened (and locked)
    char name[name_capacity] = "";
    Hdu hdu{};               // the HDU worked on: the primary unless one was chosen
    bool hdu_chosen = false; // by -e or FILE[HDU]
    bool gzip = false;       // a gzip file, read through its plain view (never written in place)

    FitsFile() = default;
    FitsFile(const FitsFile &) = delete;
    FitsFile &operator=(const FitsFile &) = delete;
    ~FitsFile();
    int fd() const { return descriptor; }
    const byte_source *bytes() const { return &source; }
};

// Opens the file the argument names; for an edit, read and write under the
// file's lock (a run that finds it held waits).  `hdu_text` (or a trailing
// "[HDU]" on an argument that names no file as it stands) chooses the HDU;
// an unknown one is an error that lists the HDUs the file has.
// `lock_wait` bounds the wait for another run's lock (seconds; < 0: none).
Outcome open_fits(const char *file_argument, bool for_edit, const char *hdu_text,
                  FitsFile *fits, double lock_wait = -1);

Outcome close_fits(FitsFile *fits);

// Opens `path` exactly as named, to read from its start (--verify,
// --diff): a regular file only, never waiting on a FIFO.  Returns the
// descriptor (blocking again), or -1 with *not_regular saying whether it
// was no regular file, else errno the reason.
int open_regular_to_read(const char *path, bool *not_regular);

// A compressed file (known by its first bytes, whatever its name): a gzip
// file is read through its plain view, *source (a source of the file)
// made the view, which holds the headers through HDU `through_hdu`
// (GZIP_VIEW_EVERY_HDU: all of them) at their offsets, as the plain file
// has them (`for_edit`: with the data units the checksum plan reads);
// *gzip says so.  Another compression, and a gzip stream that does not
// inflate, are refused with the reason.
Outcome view_if_compressed(byte_source *source, const char *name, int through_hdu, bool *gzip,
                           bool for_edit = false);

// The refusal of a compressed file of the kind (a gzip_view_kind) `kind`.
Outcome refuse_compressed(const char *name, int kind);

// Says on standard error that another run holds `name`'s lock, before
// waiting for it.
void announce_wait(const char *name);

Outcome read_failed(const FitsFile &fits);

// "Not a fits file: NAME", which says that a gzip file was decompressed
// first, so that the user does not look for FITS in the compressed bytes.
Outcome not_a_fits_file(const FitsFile &fits);

// One line on stderr when CHECKSUM did not verify before an edit: it is
// then left as it was, never made to look sound.
void warn_if_checksum_unverified(const FitsFile &fits, const fits_checksum_plan &plan);

// The chosen HDU's header as it stood before an edit: what an edit is
// built from, and what goes back when a write fails, so that the file is
// then as it was, not half edited.
class SavedHeader {
public:
    SavedHeader() = default;
    SavedHeader(const SavedHeader &) = delete;
    SavedHeader &operator=(const SavedHeader &) = delete;
    ~SavedHeader();

    // Reads the header, through the END card's block.
    Outcome save(const FitsFile &fits);

    // The same, but a header that has no END card before the file ends is
    // kept as far as it goes (ended() false), for a mode that lists or
    // searches what there is.
    Outcome save_even_unended(const FitsFile &fits);

    bool ended() const { return ended_; }
    // The whole cards held: through the blocks read for a header that
    // ended, as far as the file went for one that did not.
    int cards() const;
    // Card `c` as text: its 80 columns and a NUL.
    void card_text(int c, char (&out)[81]) const;

    // A write of the edit failed (errno says why): the old header goes back.
    Outcome restore(const FitsFile &fits) const;

    const unsigned char *bytes() const { return bytes_; }
    size_t length() const { return length_; }
    // The bytes of the header the file holds: fewer than length() only for
    // a last block cut short after END (filled out with blanks in bytes()).
    size_t on_disk() const { return on_disk_; }
    bool short_last_block() const { return on_disk_ < length_; }
    // How much of a new header of `length` bytes an edit in place writes:
    // all of it, except that a short last block stays short.
    size_t write_length(const unsigned char *header, size_t length) const;

private:
    unsigned char *bytes_ = nullptr;
    size_t capacity_ = 0;
    size_t length_ = 0;
    size_t on_disk_ = 0;
    bool ended_ = false;
};

} // namespace hdrtweak
