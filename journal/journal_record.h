/* The journal's records as undo reads them back: a change record (the
 * header before, the cards that change, the digest of the header after,
 * the files found and left) or an "undone" mark; and the parts of a record
 * that hold headers, for journal.c's writer. */
#ifndef JOURNAL_RECORD_H
#define JOURNAL_RECORD_H

#include "fits_header.h"
#include "journal_text.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A record claiming a longer header is not one this module wrote. */
#define LARGEST_HEADER ((size_t)64 << 20)

struct change {
    size_t card;
    unsigned char text[FITS_CARD_LENGTH];
};

/* A file's identity: where it lives and which inode it is. */
struct identity {
    unsigned long long dev, ino;
};

#define IDENTITY_DEV 1
#define IDENTITY_INO 2
#define IDENTITY_WHOLE (IDENTITY_DEV | IDENTITY_INO)

struct record {
    int is_change;              /* else an "undone" mark, or a "done" one */
    int is_done;                /* a "done" mark: its record's change was made */
    int marks_done;             /* a change whose run marks each one done */
    char *id, *path, *time, *tool;
    long long hdu_offset, size;
    int hdu;                    /* -1: not recorded (records of older versions) */
    struct identity before_file; /* the file the run found */
    struct identity after_file;  /* the file the run left (an undone mark: the
                                    file its undo left, when it moved) */
    /* Which parts of each identity the record gave: IDENTITY_DEV and
     * IDENTITY_INO ORed; a record names a file only with both
     * (IDENTITY_WHOLE).  A change must name the file before; the file
     * after is named whole or not at all (records of older versions). */
    int has_before_file, has_after_file;
    size_t before_length, after_length;
    struct text_buffer header, after_end;
    struct change *changes;
    size_t change_count;
    char digest[65];
    unsigned char *before, *after; /* the whole headers, rebuilt */
};

/* One line of the journal: a change record (its headers rebuilt and their
 * digest checked), an "undone" mark (its id in record->id, the file its
 * undo left in after_file), or something else (0). */
int journal_record_parse(const char *line, struct record *record);

void journal_record_free(struct record *record);

/* The members that hold a header before a change: "header", its cards
 * through END, and "after_end", the cards after END, only when they are
 * not all blank (they then come back byte for byte). */
void journal_record_add_header(struct text_buffer *text, const unsigned char *header,
                               size_t length);

/* "changes": every card that differs afterwards, with "old" (null past the
 * old header's end) and "new". */
void journal_record_add_changes(struct text_buffer *text, const unsigned char *before,
                                size_t before_length, const unsigned char *after,
                                size_t after_length);

#ifdef __cplusplus
}
#endif

#endif
