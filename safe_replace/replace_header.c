/* A copy filled with a file whose header is replaced: the plain bytes
 * before the header, the new header, the bytes after the old one (copied
 * in the kernel where it can), or for a gzip file the same through its
 * inflated stream.  The copy is written from its start and never read. */
#include "replace_header.h"

#include "fits_header.h"

#include <errno.h>

int replace_copy_fill_header(struct replace_copy *copy, const struct replace_header_change *change,
                             struct gzip_view_facts *facts)
{
    if (change->gzip) {
        struct gzip_view_facts own;
        return gzip_view_rewrite(change->file_fd, copy->fd, change->offset, change->old_length,
                                 change->header, change->new_length,
                                 facts != NULL ? facts : &own);
    }
    return fits_header_write_through_copy(change->file_fd, copy->fd, change->offset,
                                          change->old_length, change->header, change->new_length);
}
