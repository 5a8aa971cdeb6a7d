// Tables read back: each format's rows as the writers give them, and a
// table of malformed tables, each refused at the line and column of its
// fault.
#include "table_read.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Row {
    std::string file;
    // Each cell is rendered as one string so that a whole row can be compared at once.
    std::vector<std::string> cells;  // "NAME=KIND:TEXT"
};

const char *kind_name(table_cell_kind kind)
{
    switch (kind) {
    case table_cell_text:
        return "text";
    case table_cell_string:
        return "string";
    case table_cell_number:
        return "number";
    case table_cell_true:
        return "true";
    case table_cell_false:
        return "false";
    case table_cell_null:
        return "null";
    }
    // This is reached only for a value outside the enum's named kinds.
    return "?";
}

struct Read {
    std::vector<Row> rows;
    std::string refusal;  // "line L column C: why", or empty
};

Read read_table(const std::string &text, table_format format)
{
    Read read;
    // An empty table is read from /dev/null instead, a stream that ends at once.
    FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (text.empty())
        in = std::fopen("/dev/null", "r");
    table_reader reader;
    int status = table_read_begin(&reader, in, format);
    // table_read_row gives 1 for a row, 0 at the end and a negative value for a refusal; status is
    // set back to 0 after each row so the loop goes on.
    while (status == 0 && (status = table_read_row(&reader)) == 1) {
        // The file name and cells are copied into strings at once, because the reader builds each
        // row in one buffer that it reuses.
        Row row{reader.file, {}};
        for (int i = 0; i < reader.cell_count; ++i)
            row.cells.push_back(std::string(reader.cells[i].name) + "=" +
                                kind_name(reader.cells[i].kind) + ":" + reader.cells[i].text);
        read.rows.push_back(row);
        status = 0;
    }
    if (status < 0)
        read.refusal = "line " + std::to_string(reader.refusal_line) + " column " +
                       std::to_string(reader.refusal_column) + ": " + reader.refusal;
    table_read_end(&reader);
    table_read_end(&reader);  // twice is harmless
    std::fclose(in);
    return read;
}

TEST(TableRead, TsvRowsAsTheWriterGivesThem)
{
    // The header's first column, FILE, becomes each row's file and names no cell, so two cells are
    // left from three columns; every TSV cell is of the text kind.
    Read read = read_table("FILE\tOBJECT\tEXPTIME\n"
                           "a.fits\tM31\t30\n"
                           "\n"                      // an empty line is no row
                           "b.fits[1]\t\t2.5\r\n"    // a CR before the LF is dropped
                           "c.fits\tNGC 1\t",        // the last line needs no LF
                           table_tsv);
    ASSERT_EQ(read.refusal, "");
    ASSERT_EQ(read.rows.size(), 3u);
    EXPECT_EQ(read.rows[0].file, "a.fits");
    EXPECT_EQ(read.rows[0].cells, (std::vector<std::string>{"OBJECT=text:M31", "EXPTIME=text:30"}));
    EXPECT_EQ(read.rows[1].file, "b.fits[1]");
    EXPECT_EQ(read.rows[1].cells, (std::vector<std::string>{"OBJECT=text:", "EXPTIME=text:2.5"}));
    EXPECT_EQ(read.rows[2].cells, (std::vector<std::string>{"OBJECT=text:NGC 1", "EXPTIME=text:"}));
}

TEST(TableRead, CsvQuotingByRfc4180)
{
    // The header spells the file column as "file" and it is still accepted. The quoted CR LF stays
    // inside its cell, and that row ends in a bare LF.
    Read read = read_table("file,OBJECT,NOTE\r\n"
                           "a.fits,\"M31, core\",\"say \"\"hi\"\"\"\r\n"
                           "b.fits,,\"two\r\nlines\"\n"
                           "\"c,d.fits\",x,\"\"\r\n",
                           table_csv);
    ASSERT_EQ(read.refusal, "");
    ASSERT_EQ(read.rows.size(), 3u);
    EXPECT_EQ(read.rows[0].cells,
              (std::vector<std::string>{"OBJECT=text:M31, core", "NOTE=text:say \"hi\""}));
    EXPECT_EQ(read.rows[1].cells,
              (std::vector<std::string>{"OBJECT=text:", "NOTE=text:two\r\nlines"}));
    EXPECT_EQ(read.rows[2].file, "c,d.fits");
    // A spreadsheet's byte order mark is no part of the first column's name.
    read = read_table("\xef\xbb\xbf" "FILE,OBJECT\r\na.fits,M31\r\n", table_csv);
    ASSERT_EQ(read.refusal, "");
    EXPECT_EQ(read.rows[0].cells, (std::vector<std::string>{"OBJECT=text:M31"}));
}

TEST(TableRead, JsonRowsKeepTheirTypes)
{
    Read read = read_table(
        "[\n  {\"file\": \"a.fits\", \"keywords\": {\"OBJECT\": \"M\\u00e931\\n\", \"N\": -1.5e3, "
        "\"OK\": true, \"BAD\": false, \"GONE\": null, \"Z\": 0}},\n"
        "  {\"keywords\": {}, \"file\": \"b \\\"q\\\".fits\"},\n"
        "  {\"file\": \"\\ud83d\\ude00\", \"keywords\": {\"HIERARCH ESO DET\": \"x\"}}\n]\n",
        table_json);
    ASSERT_EQ(read.refusal, "");
    ASSERT_EQ(read.rows.size(), 3u);
    EXPECT_EQ(read.rows[0].file, "a.fits");
    EXPECT_EQ(read.rows[0].cells,
              (std::vector<std::string>{"OBJECT=string:M\xc3\xa9" "31\n", "N=number:-1.5E3",
                                        "OK=true:", "BAD=false:", "GONE=null:", "Z=number:0"}));
    EXPECT_EQ(read.rows[1].file, "b \"q\".fits");
    EXPECT_TRUE(read.rows[1].cells.empty());
    EXPECT_EQ(read.rows[2].file, "\xf0\x9f\x98\x80");
    EXPECT_EQ(read.rows[2].cells, (std::vector<std::string>{"HIERARCH ESO DET=string:x"}));
    // An empty array gives no rows, and blanks around its brackets are allowed.
    EXPECT_EQ(read_table("[]", table_json).rows.size(), 0u);
    EXPECT_EQ(read_table(" [ ] \n", table_json).refusal, "");
}

TEST(TableRead, LongRowsNeedNoMoreThanTheirOwnBytes)
{
    // The middle cell is i % 300 bytes, so cell lengths rise and fall from row to row; reading
    // must still give the right cells after 5000 rows in the reused buffer.
    std::string table = "FILE\tA\tB\n";
    for (int i = 0; i < 5000; ++i)
        table += "f" + std::to_string(i) + "\t" + std::string(i % 300, 'x') + "\t" +
                 std::to_string(i) + "\n";
    Read read = read_table(table, table_tsv);
    ASSERT_EQ(read.refusal, "");
    ASSERT_EQ(read.rows.size(), 5000u);
    EXPECT_EQ(read.rows[4999].cells[1], "B=text:4999");
}

TEST(TableRead, MalformedTablesAreRefusedWhereTheFaultIs)
{
    struct Case {
        table_format format;
        std::string table;
        std::string refusal;
    };
    // One byte more than TABLE_READ_LONGEST_CELL, the shortest cell that is refused as too long.
    const std::string too_long(TABLE_READ_LONGEST_CELL + 1, 'x');
    const Case cases[] = {
        {table_tsv, "", "line 1 column 0: no header row naming the columns"},
        {table_tsv, "NAME\tA\nx\t1\n", "line 1 column 1: the first column is not the file column, FILE"},
        {table_csv, "\n\nOBJECT,FILE\n", "line 3 column 1: the first column is not the file column, FILE"},
        {table_tsv, "FILE\tA\tB\na\t1\t2\nb\t1\n",
         "line 3 column 3: the row's cells are not as many as the header's columns"},
        {table_tsv, "FILE\tA\na\t1\t2\n",
         "line 2 column 3: the row's cells are not as many as the header's columns"},
        {table_tsv, std::string("FILE\tA\na\t1\0\n", 12), "line 2 column 2: a NUL byte in the table"},
        {table_tsv, "FILE\tA\na\t" + too_long + "\n",
         "line 2 column 2: a cell longer than a table may hold (1 MiB)"},
        {table_csv, "FILE,A\na,b\"c\n",
         "line 2 column 2: a quote inside a cell that is not quoted (RFC 4180 quotes the whole "
         "cell, and doubles a quote inside)"},
        {table_csv, "FILE,A\na,\"b\"c\n", "line 2 column 2: text after a quoted cell's closing quote"},
        {table_csv, "FILE,A\na,\"b\n\n", "line 4 column 2: a quoted cell is never closed"},
        {table_csv, "FILE,A,B\na,1\n",
         "line 2 column 3: the row's cells are not as many as the header's columns"},
        {table_json, "{}", "line 1 column 0: not a JSON array of rows"},
        {table_csv, "\xef\xbb" "FILE\n", "line 1 column 1: the first column is not the file column, FILE"},
        {table_json, "[{\"file\": \"a\"}", "line 1 column 0: no \",\" or \"]\" after a row"},
        {table_json, "[{\"file\": \"a\"},\n", "line 2 column 0: the array of rows is never closed"},
        {table_json, "[1]", "line 1 column 0: a row is not an object"},
        {table_json, "[{\"keywords\": {}}]", "line 1 column 1: a row without \"file\""},
        {table_json, "[{\"file\": 3}]", "line 1 column 1: \"file\" is not a string"},
        {table_json, "[{\"file\": \"a\", \"extra\": 1}]",
         "line 1 column 0: a row holds \"file\" and \"keywords\", once each, and nothing else"},
        {table_json, "[{\"file\": \"a\", \"keywords\": {\"A\": 1, \"A\": 2}}]",
         "line 1 column 3: a keyword named twice in one row"},
        {table_json, "[{\"file\": \"a\", \"keywords\": {\"A\": 1,\n \"B\": [1]}}]",
         "line 2 column 3: a keyword's value is a string, a number, true, false or null"},
        {table_json, "[{\"file\": \"a\", \"keywords\": {\"A\": 01}}]",
         "line 1 column 2: not a JSON number"},
        {table_json, "[{\"file\": \"a\", \"keywords\": {\"A\": 1.}}]",
         "line 1 column 2: not a JSON number"},
        {table_json, "[{\"file\": \"a\", \"keywords\": {\"A\": +1}}]",
         "line 1 column 2: not a JSON number"},
        {table_json, "[{\"file\": \"a\", \"keywords\": {\"A\": tru}}]",
         "line 1 column 2: not a JSON value (a string, a number, true, false or null)"},
        {table_json, "[{\"file\": \"a\", \"keywords\": {\"A\": \"x\ty\"}}]",
         "line 1 column 2: a control character inside a string (JSON escapes them)"},
        {table_json, "[{\"file\": \"a\", \"keywords\": {\"A\": \"\\u0000\"}}]",
         "line 1 column 2: a NUL character (\\u0000) in the table"},
        {table_json, "[{\"file\": \"a\", \"keywords\": {\"A\": \"\\ud800x\"}}]",
         "line 1 column 2: a \\u escape of a high surrogate without its low one"},
        {table_json, "[{\"file\": \"a\", \"keywords\": {\"A\": \"\\q\"}}]",
         "line 1 column 2: an unknown escape in a string"},
        {table_json, "[{\"file\": \"a\", \"keywords\": {\"A\": \"open}}]",
         "line 1 column 2: a string is never closed"},
        {table_json, "[{\"file\": \"a\", \"keywords\": {\"A\": 1}}] x",
         "line 1 column 0: text after the array of rows"},
        {table_json, "[{\"file\": \"a\", \"keywords\": {A: 1}}]",
         "line 1 column 2: a keyword's name is not a string"},
    };
    // Only 80 bytes of the table are shown on a failure, since the too-long case is over a
    // megabyte.
    for (const Case &c : cases)
        EXPECT_EQ(read_table(c.table, c.format).refusal, c.refusal) << c.table.substr(0, 80);
}

} // namespace
