/* A gzip-compressed FITS file (RFC 1952; a .fits.gz) seen as the plain
 * file it holds, for the tools' readers, which read plain files by offset.
 * Plain C over the C library and zlib; both programs compile it in.
 *
 * What it guarantees:
 *   - A file is recognised by its first bytes, whatever its name: gzip
 *     (1f 8b), and the compressions that are refused by name rather than
 *     taken for a damaged FITS file: bzip2, xz, Unix compress (.Z), zstd
 *     and zip.
 *   - The view is a byte source (byte_source.h), a memory image in which
 *     the decompressed bytes the caller asked for stand at their own offsets:
 *     every header up to the HDU wanted, and the data units too only when
 *     asked.  Data left out are holes that take no memory, so a table over
 *     many large files costs a header's memory each, and no descriptor or
 *     system call for the decompressed bytes.  Decompression stops
 *     after the last byte asked for: a header read from a large file
 *     inflates only as far as that header.
 *   - A stream that does not inflate (damaged, cut short, or a member
 *     followed by anything, which a rewrite could not keep) is refused
 *     with its reason, as far as the view had to read it.  A stream
 *     damaged past the part asked for is not looked at.
 *
 * Steps: the gzip header is read for its fields; the deflate stream is
 * inflated into a buffer; the bytes pass a walk of the HDUs (each header
 * through its END card's block, then the data unit its header declares,
 * filled to a whole block); header bytes (and data bytes when asked) are
 * held in the view at their offsets; the walk stops after the header
 * of the HDU wanted, or at the stream's end, where the gzip trailer's CRC
 * and length are checked.
 *
 * Assumptions: none beyond zlib's.
 *
 * Error convention: 0 (or a pointer), or -1 (or null) with errno; a refusal's
 * reason is a static text in the facts.  It prints nothing. */
#ifndef GZIP_VIEW_H
#define GZIP_VIEW_H

#include "byte_source.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum gzip_view_kind {
    gzip_view_plain,     /* no compression this module knows */
    gzip_view_gzip,
    gzip_view_bzip2,
    gzip_view_xz,
    gzip_view_compress,  /* Unix compress, .Z */
    gzip_view_zstd,
    gzip_view_zip
};

/* The kind of the file `file` reads, from its first six bytes (held
 * there when the source was opened with its start, else read with pread:
 * the offset stays).  A file too short to say, or that cannot be read, is
 * plain (its reader then says why). */
enum gzip_view_kind gzip_view_sniff(const struct byte_source *file);

/* The kind's name for messages ("gzip", "bzip2", "xz", "compress (.Z)",
 * "zstd", "zip"); "" for plain. */
const char *gzip_view_kind_name(enum gzip_view_kind kind);

/* What the gzip header says, and what the view found. */
struct gzip_view_facts {
    uint32_t mtime;        /* the header's MTIME (0: none given) */
    int has_name;          /* FNAME was given ... */
    char name[1024];       /* ... this (cut at 1023 bytes: header_cut) */
    int has_comment;       /* FCOMMENT was given ... */
    char comment[4096];    /* ... this (cut at 4095 bytes: header_cut) */
    int has_extra;         /* FEXTRA was given ... */
    unsigned extra_length; /* ... of this length (XLEN) ... */
    unsigned char extra[65535]; /* ... these bytes (all XLEN can say) */
    int header_cut;        /* FNAME or FCOMMENT longer than kept here: a rewrite refuses */
    int level_hint;        /* XFL: 9 (2, best), 1 (4, fastest), or 0 (unknown) */
    unsigned char os;      /* OS */
    long long plain_length;   /* the decompressed length, when the whole stream was read; else -1 */
    long long stopped_at;     /* the decompressed bytes passed when the view stopped */
    const char *refusal;      /* why the stream is refused, or null */
};

/* Which part of the plain file the view holds. */
#define GZIP_VIEW_EVERY_HDU (-1)
struct gzip_view_request {
    int through_hdu;  /* the last HDU whose header is wanted (0: the primary), or
                         GZIP_VIEW_EVERY_HDU */
    int with_data;    /* every data unit too, through that HDU's */
    /* Or (when not null) the data units of those headers (`length` bytes,
     * through END) for which it returns non-zero stand in the view as
     * their data sum alone: their first word is the sum of the whole unit
     * (FITS 4.0 appendix J), the rest zeros, a hole that takes no memory.
     * A checksum plan (fits_checksum_plan_needs_data) that sums the unit
     * gets the same sum, and an edit of a file of any size holds its
     * headers and a page a data unit. */
    int (*data_when)(const unsigned char *header, size_t length);
};

/* Makes `view` the view of the gzip file `file` reads (from its first
 * byte): a memory image (byte_source.h; free it with byte_source_free),
 * its size that of the plain file as far as it was read: for a view that
 * stopped early, through the data unit of the last HDU held.  Returns 0.  A header
 * with no END within FITS_HEADER_LONGEST bytes, or bytes that begin no
 * HDU, end the view there, as they end a plain file's walk: its reader
 * names what it finds.  Returns -1 with errno (and `view` empty): EBADMSG
 * with facts->refusal for a stream that does not inflate whole (damaged,
 * cut short, more than one member, bytes after it), ENOMEM, or a read's
 * error. */
int gzip_view_open(const struct byte_source *file, const struct gzip_view_request *request,
                   struct gzip_view_facts *facts, struct byte_source *view);

/* ---- Streaming the plain bytes ----
 * For a reader that takes the whole file once in sequence (a verifier):
 * the plain bytes in order, through a buffer the caller gives, without a
 * view. */
struct gzip_view_stream;

/* Begins inflating the gzip file open as `fd` from its first byte; the
 * gzip header is read, and refused, by the first gzip_view_stream_read.
 * Null with errno ENOMEM. */
struct gzip_view_stream *gzip_view_stream_open(int fd, struct gzip_view_facts *facts);

/* Up to `length` plain bytes into `buffer`: the count (0 at the stream's
 * end, its trailer checked), or -1 with errno (EBADMSG with
 * facts->refusal, or a read's error). */
long long gzip_view_stream_read(struct gzip_view_stream *stream, void *buffer, size_t length);

void gzip_view_stream_close(struct gzip_view_stream *stream);

/* ---- Rewriting ----
 * An edit of a gzip file's header is one rewrite of the whole file: the
 * plain bytes inflated as they come, the header at plain offset `offset`
 * (`old_length` bytes) replaced by `header` (`new_length` bytes), and the
 * result deflated into `out_fd` (a new, empty copy; written from its
 * start) as one gzip member.  The new member keeps the old gzip header's
 * MTIME, FNAME, FCOMMENT, FEXTRA and OS, and is deflated at the level the old one's XFL
 * says (9 or 1), else at zlib's default (6).
 *
 * Both cores are used: the plain bytes are cut into pieces of
 * GZIP_VIEW_PIECE bytes, each deflated on its own (with the 32 KiB before
 * it as its dictionary, so that it compresses as well as one stream
 * would) and ended on a byte boundary without ending the stream, as
 * parallel gzip tools do; the pieces of a batch are deflated at once, and
 * joined in order, their CRCs combined.  The member decompresses, with
 * gzip or zlib, to exactly the bytes a plain rewrite of the same edit
 * gives.
 *
 * Returns 0, or -1 with errno: EBADMSG with facts->refusal for an old
 * stream that does not inflate whole (nothing is then to be kept of the
 * copy), or the error of a read, a write or a thread. */
#define GZIP_VIEW_PIECE ((size_t)1 << 20)
int gzip_view_rewrite(int in_fd, int out_fd, long long offset, long long old_length,
                      const void *header, size_t new_length, struct gzip_view_facts *facts);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* GZIP_VIEW_H */
