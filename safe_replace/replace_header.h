/* The one way a file's header is replaced through a copy: the copy that
 * replace_copy_begin() made (safe_replace.h) is filled with the file, the
 * header at one offset replaced by another of any length, before the
 * caller records it (a journal) and replace_copy_commit() puts it in the
 * file's place.  Every rewrite of the tools takes it: a header grown by
 * hdrtweak or obsfix, an undo that shrinks one, any edit of a gzip file.
 *
 * Error convention: 0, or -1 with errno (the safe_replace convention). */
#ifndef REPLACE_HEADER_H
#define REPLACE_HEADER_H

#include "gzip_view.h"
#include "safe_replace.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What replaces what: in the file open as `file_fd`, the `old_length`
 * bytes of header at plain offset `offset` become `header` (`new_length`
 * bytes).  A gzip file (`gzip`) is inflated, edited and deflated again as
 * one member that keeps its gzip header's fields (gzip_view_rewrite). */
struct replace_header_change {
    int file_fd;
    int gzip;
    long long offset;
    long long old_length;
    const void *header;
    size_t new_length;
};

/* Fills the begun copy `copy` with the file as `change` makes it, from the
 * copy's first byte.  Returns 0, or -1 with errno: EBADMSG with
 * facts->refusal (facts may be null for a plain file) for a gzip stream
 * that does not inflate whole, or a read's or a write's error.  On failure
 * the copy is left to the caller, who discards it. */
int replace_copy_fill_header(struct replace_copy *copy, const struct replace_header_change *change,
                             struct gzip_view_facts *facts);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* REPLACE_HEADER_H */
