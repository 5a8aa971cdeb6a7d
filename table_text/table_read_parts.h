/* The parts of the table reader that its formats share: the bytes read
 * with one put back, refusals that name the line and column, and a row's
 * cells built in one reused buffer (table_read.c); the JSON reader
 * (table_read_json.c) uses them as the TSV and CSV readers do.  Internal
 * to table_text: no other module includes it. */
#ifndef TABLE_READ_PARTS_H
#define TABLE_READ_PARTS_H

#include "table_read.h"

#include <stddef.h>
#include <stdio.h>

/* No byte put back (EOF is a byte getc gives). */
#define NO_BYTE (EOF - 1)

/* The slots of the current row: offsets into `bytes` of each cell's name
 * (JSON) and text, turned into pointers once the row is whole. */
struct slot {
    size_t name, text;
    enum table_cell_kind kind;
};

/* A row's slots become its cells in place, slot by slot. */
_Static_assert(sizeof(struct table_cell) <= sizeof(struct slot), "a cell fits in its slot");

/* Records the refusal `why` at the current line (and `column`, 0: none);
 * returns -1. */
int reader_refuse(struct table_reader *r, const char *why, int column);

/* The next byte of the table (EOF at its end), and one put back. */
int reader_next_byte(struct table_reader *r);
void reader_put_back(struct table_reader *r, int c);

/* After EOF: 0 at the end, -1 (a refusal, errno kept) on a read error. */
int reader_ended(struct table_reader *r);

struct slot *reader_slots_of(struct table_reader *r);
int reader_make_room(struct table_reader *r, int count);
void reader_add_byte(struct table_reader *r, char c);

/* Ends the cell begun at `start`: -1 when too long or out of memory. */
int reader_end_cell(struct table_reader *r, size_t start, int column);

/* Begins slot `index` of the row, of `kind`. */
int reader_begin_slot(struct table_reader *r, int index, enum table_cell_kind kind);

/* The JSON reader: the array's "[", then a row: 1, 0 at "]", -1. */
int reader_begin_json(struct table_reader *r);
int reader_read_json_row(struct table_reader *r);

#endif /* TABLE_READ_PARTS_H */
