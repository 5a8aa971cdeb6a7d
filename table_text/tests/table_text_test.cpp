// Each format's cells by its own rule: TSV's blanks for tabs, RFC 4180's
// quoting, JSON's escapes and numbers; control bytes escaped only for a
// terminal.
#include "table_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// What `write` puts on a stream.
std::string written(const std::function<void(FILE *)> &write)
{
    // open_memstream sets bytes and length only when the stream is closed, so they are read after
    // fclose, and the buffer is freed with free.
    char *bytes = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&bytes, &length);
    write(stream);
    std::fclose(stream);
    std::string text(bytes, length);
    std::free(bytes);
    return text;
}

TEST(TableText, FormatsByName)
{
    enum table_format format = table_tsv;
    EXPECT_EQ(table_format_named("csv", &format), 0);
    EXPECT_EQ(format, table_csv);
    EXPECT_EQ(table_format_named("json", &format), 0);
    EXPECT_EQ(format, table_json);
    EXPECT_EQ(table_format_named("tsv", &format), 0);
    EXPECT_EQ(format, table_tsv);
    // These names are all refused: upper case, an unknown name, an empty name and a trailing
    // blank.
    for (const char *name : {"TSV", "xml", "", "csv "})
        EXPECT_EQ(table_format_named(name, &format), -1) << name;
}

TEST(TableText, RowsOfTsvAndCsv)
{
    // Each case writes a first cell with first set to 1, then a second cell, then the row's end.
    // The last two cases differ only in escape, which shows ESC is written as \e only when escape
    // is set.
    struct Case {
        enum table_format format;
        const char *a, *b;
        int escape;
        std::string row;
    } cases[] = {
        {table_tsv, "img.fits", "M31", 0, "img.fits\tM31\n"},
        {table_tsv, "a\tb", "line\nend", 0, "a b\tline end\n"},
        {table_csv, "img.fits", "M31", 0, "img.fits,M31\r\n"},
        {table_csv, "a,b", "say \"hi\"", 0, "\"a,b\",\"say \"\"hi\"\"\"\r\n"},
        {table_csv, "two\nlines", "", 0, "\"two\nlines\",\r\n"},
        {table_tsv, "\x1b[2J", "ok", 1, "\\e[2J\tok\n"},       // a terminal
        {table_tsv, "\x1b[2J", "ok", 0, "\x1b[2J\tok\n"},      // a file: as it is
    };
    for (const Case &c : cases) {
        std::string row = written([&](FILE *out) {
            table_write_cell(out, c.format, c.a, 1, c.escape);
            table_write_cell(out, c.format, c.b, 0, c.escape);
            table_end_row(out, c.format);
        });
        EXPECT_EQ(row, c.row) << c.a << " | " << c.b;
    }
}

TEST(TableText, JsonStringsAndNumbers)
{
    struct StringCase {
        std::string text, json;
    } strings[] = {
        {"M31", "\"M31\""},
        {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
        {"tab\t\n", "\"tab\\u0009\\u000a\""},
        {"\x1b", "\"\\u001b\""},
        {"M\xc3\xa4" "dler", "\"M\xc3\xa4" "dler\""},
        {"bad\xff", "\"bad\\ufffd\""},          // not UTF-8: U+FFFD
        {"\xc2\x85", "\"\\u0085\""},          // a C1 control
    };
    for (const StringCase &c : strings)
        EXPECT_EQ(written([&](FILE *out) { table_write_json_string(out, c.text.c_str()); }),
                  c.json)
            << c.text;
    // "-007" keeps one digit, "1." loses its point, and ".5" gains a leading 0. D becomes E, while
    // the exponent's sign and leading zeros stay, as in 1.0E-05.
    struct NumberCase {
        const char *fits, *json;
    } numbers[] = {
        {"42", "42"},       {"+42", "42"},      {"-007", "-7"},    {"0", "0"},
        {"1.", "1"},        {".5", "0.5"},      {"-.5", "-0.5"},   {"1.5E3", "1.5E3"},
        {"2D+10", "2E+10"}, {"6.02E23", "6.02E23"}, {"1.0E-05", "1.0E-05"},
    };
    for (const NumberCase &c : numbers)
        EXPECT_EQ(written([&](FILE *out) { table_write_json_number(out, c.fits); }), c.json)
            << c.fits;
}

} // namespace
