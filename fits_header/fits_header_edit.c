/* A header changed and written (fits_header.h): its cards edited in
 * memory, then written in place over the old one, grown in place (the
 * data moved towards the end, and back on failure), or written into a
 * copy of its file that then replaces it (safe_replace). */
#define _GNU_SOURCE
#include "fits_header.h"

#include "file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int fits_header_write_through_copy(int in_fd, int copy_fd, long long offset, long long old_length,
                                   const void *header, size_t new_length)
{
    if (file_io_copy_range(in_fd, 0, copy_fd, 0, offset) != 0 ||
        file_io_write_all(copy_fd, header, new_length, (off_t)offset) != 0)
        return -1;
    return file_io_copy_to_end(in_fd, (off_t)(offset + old_length), copy_fd,
                               (off_t)(offset + (long long)new_length));
}

static int reserve_cards(struct fits_header_cards *h, int cards)
{
    if (cards <= h->capacity)
        return 0;
    int larger = cards * 2;
    char *grown = realloc(h->cards, (size_t)larger * FITS_CARD_LENGTH);
    if (grown == NULL) {
        errno = ENOMEM;
        return -1;
    }
    h->cards = grown;
    h->capacity = larger;
    return 0;
}

int fits_header_cards_load(struct fits_header_cards *h, const unsigned char *header,
                           size_t length)
{
    long long end = fits_header_end_card(header, length);
    if (end < 0 || reserve_cards(h, (int)end + 8) != 0)
        return -1;
    h->original_end = (int)end;
    memcpy(h->cards, header, (size_t)end * FITS_CARD_LENGTH);
    h->count = (int)end;
    return 0;
}

void fits_header_cards_free(struct fits_header_cards *h)
{
    free(h->cards);
    memset(h, 0, sizeof *h);
}

char *fits_header_card(const struct fits_header_cards *h, int c)
{
    return h->cards + (size_t)c * FITS_CARD_LENGTH;
}

int fits_header_card_is_blank(const struct fits_header_cards *h, int c)
{
    const char *card = fits_header_card(h, c);
    for (int i = 0; i < FITS_CARD_LENGTH; ++i)
        if (card[i] != ' ')
            return 0;
    return 1;
}

void fits_header_cards_erase(struct fits_header_cards *h, int first, int n)
{
    memmove(fits_header_card(h, first), fits_header_card(h, first + n),
            (size_t)(h->count - first - n) * FITS_CARD_LENGTH);
    h->count -= n;
}

int fits_header_cards_insert(struct fits_header_cards *h, int at, const char *card)
{
    int room = h->count > at && fits_header_card_is_blank(h, h->count - 1);
    if (!room && reserve_cards(h, h->count + 1) != 0)
        return -1;
    int moved = (room ? h->count - 1 : h->count) - at;
    memmove(fits_header_card(h, at + 1), fits_header_card(h, at),
            (size_t)moved * FITS_CARD_LENGTH);
    memcpy(fits_header_card(h, at), card, FITS_CARD_LENGTH);
    if (!room)
        ++h->count;
    return 0;
}

int fits_header_cards_add(struct fits_header_cards *h, const char *card)
{
    int at = h->count;
    while (at > 1 && fits_header_card_is_blank(h, at - 1))
        --at;
    if (at < h->count) {
        memcpy(fits_header_card(h, at), card, FITS_CARD_LENGTH);
        return 0;
    }
    if (reserve_cards(h, h->count + 1) != 0)
        return -1;
    memcpy(fits_header_card(h, h->count++), card, FITS_CARD_LENGTH);
    return 0;
}

unsigned char *fits_header_cards_build(const struct fits_header_cards *h, size_t *length)
{
    int end = h->count > h->original_end ? h->count : h->original_end;
    size_t blocks = (size_t)end / FITS_CARDS_PER_BLOCK + 1;
    *length = blocks * FITS_BLOCK_LENGTH;
    unsigned char *bytes = malloc(*length);
    if (bytes == NULL)
        return NULL;
    memset(bytes, ' ', *length);
    memcpy(bytes, h->cards, (size_t)h->count * FITS_CARD_LENGTH);
    memcpy(bytes + (size_t)end * FITS_CARD_LENGTH, "END", 3);
    return bytes;
}

int fits_header_write_in_place(int fd, long long offset, const unsigned char *was,
                               const unsigned char *now, size_t length, size_t write_length)
{
    size_t first = length, last = 0;  /* the changed span, in whole blocks */
    for (size_t block = 0; block < length; block += FITS_BLOCK_LENGTH) {
        size_t size = length - block < FITS_BLOCK_LENGTH ? length - block : FITS_BLOCK_LENGTH;
        if (memcmp(was + block, now + block, size) == 0)
            continue;
        if (first == length)
            first = block;
        last = block + size;
    }
    if (first == length)
        return 0;
    if (last > write_length)
        last = write_length;
    if (first >= last)
        return 0;
    return file_io_write_all(fd, now + first, last - first, (off_t)(offset + (long long)first));
}

/* The bytes of [from, to) moved by `delta` (> 0) towards the end, in
 * pieces from the end backwards, each read whole before it is written, so
 * that overlapping pieces never lose a byte.  *moved_down_to is the start of
 * what has moved (to, when nothing has); a piece whose write failed is
 * written back where it came from before returning -1. */
#define MOVE_PIECE (1 << 16)

static int move_towards_end(int fd, long long from, long long to, long long delta,
                            unsigned char *piece, long long *moved_down_to)
{
    *moved_down_to = to;
    for (long long end = to; end > from;) {
        long long start = end - MOVE_PIECE > from ? end - MOVE_PIECE : from;
        size_t length = (size_t)(end - start), got = 0;
        if (file_io_read_at(fd, piece, length, start, &got) != 0 || got != length) {
            if (got != length)
                errno = EIO;
            return -1;
        }
        if (file_io_write_all(fd, piece, length, (off_t)(start + delta)) != 0) {
            int error = errno;
            /* Part of the piece may have landed over its own source. */
            (void)file_io_write_all(fd, piece, length, (off_t)start);
            errno = error;
            return -1;
        }
        *moved_down_to = start;
        end = start;
    }
    return 0;
}

/* Moves [moved_from + delta, to + delta) back to [moved_from, to), from
 * the start onwards (the reverse of move_towards_end). */
static int move_back(int fd, long long moved_from, long long to, long long delta,
                     unsigned char *piece)
{
    for (long long start = moved_from; start < to;) {
        long long end = start + MOVE_PIECE < to ? start + MOVE_PIECE : to;
        size_t length = (size_t)(end - start), got = 0;
        if (file_io_read_at(fd, piece, length, start + delta, &got) != 0 || got != length ||
            file_io_write_all(fd, piece, length, (off_t)start) != 0)
            return -1;
        start = end;
    }
    return 0;
}

int fits_header_grow_in_place(int fd, long long offset, const unsigned char *old_header,
                              size_t old_length, const unsigned char *header, size_t new_length)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return -1;
    if (new_length <= old_length) {
        errno = EINVAL;
        return -1;
    }
    long long size = (long long)status.st_size;
    long long delta = (long long)(new_length - old_length);
    long long data_start = offset + (long long)old_length;
    /* The space first: a full disk or a quota fails here, the file as it was. */
    int reserved = posix_fallocate(fd, (off_t)size, (off_t)delta);
    if (reserved == EOPNOTSUPP || reserved == EINVAL)
        reserved = ftruncate(fd, (off_t)(size + delta)) != 0 ? errno : 0;
    if (reserved != 0) {
        (void)ftruncate(fd, (off_t)size);
        errno = reserved;
        return -1;
    }
    unsigned char *piece = malloc(MOVE_PIECE);
    if (piece == NULL) {
        (void)ftruncate(fd, (off_t)size);
        errno = ENOMEM;
        return -1;
    }
    long long moved_down_to = size;
    int failed = move_towards_end(fd, data_start, size, delta, piece, &moved_down_to) != 0 ||
                 file_io_write_all(fd, header, new_length, (off_t)offset) != 0;
    if (failed) {
        int error = errno;
        /* Back as it was: the data that moved, then the old header, then the size. */
        (void)move_back(fd, moved_down_to, size, delta, piece);
        (void)file_io_write_all(fd, old_header, old_length, (off_t)offset);
        (void)ftruncate(fd, (off_t)size);
        errno = error;
    }
    free(piece);
    return failed ? -1 : 0;
}
