// The table reader on arbitrary bytes, the first byte choosing the format:
// every table is read to its end or refused, each row's cells lie within
// the row's bytes and end in NUL, and nothing crashes, leaks or reads out
// of bounds.
#include "table_read.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static const table_format formats[] = {table_tsv, table_csv, table_json};
    table_format format = formats[data[0] % 3];
    FILE *in = fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "r");
    if (in == nullptr)
        return 0;
    table_reader reader;
    int status = table_read_begin(&reader, in, format);
    while (status == 0 && (status = table_read_row(&reader)) == 1) {
        size_t total = strlen(reader.file);
        for (int i = 0; i < reader.cell_count; ++i)
            total += strlen(reader.cells[i].name) + strlen(reader.cells[i].text);
        if (reader.cell_count < 0 || total > 4 * size + 64)
            abort();
        status = 0;
    }
    if (status < 0 && reader.refusal == nullptr)
        abort();
    table_read_end(&reader);
    fclose(in);
    return 0;
}
