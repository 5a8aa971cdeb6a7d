/*
 * Writes table cells as TSV, CSV or JSON text. table_format_named turns a name into a format.
 * table_write_cell and table_end_row build one TSV or CSV row, cell by cell, with the first flag
 * deciding whether a separator goes before a cell. The JSON writers write one string or one number
 * each, with no brackets or separators. Nothing is kept between calls, so the caller's order of
 * calls alone shapes each row.
 */
#include "table_text.h"

#include "escape_text.h"
#include "text.h"

#include <string.h>

int table_format_named(const char *name, enum table_format *format)
{
    /* Names match exactly, with case and blanks counted; on -1 the value in *format is left as it
       was. */
    if (strcmp(name, "tsv") == 0)
        *format = table_tsv;
    else if (strcmp(name, "csv") == 0)
        *format = table_csv;
    else if (strcmp(name, "json") == 0)
        *format = table_json;
    else
        return -1;
    return 0;
}

void table_write_cell(FILE *out, enum table_format format, const char *text, int first,
                      int escape)
{
    if (!first)
        putc(format == table_csv ? ',' : '\t', out);
    /* A quoted cell skips escape_write, so its bytes are written as they are, whatever escape
       says; for example, say "hi" becomes "say ""hi""". */
    if (format == table_csv && strpbrk(text, ",\"\r\n") != NULL) {
        putc('"', out);
        for (const char *c = text; *c != '\0'; ++c) {
            if (*c == '"')
                putc('"', out);
            putc(*c, out);
        }
        putc('"', out);
        return;
    }
    /* Each tab, CR or LF becomes one blank, which keeps the cell on one line and in one column;
       every byte still goes through escape_write, so a terminal still gets its other control bytes
       escaped. */
    if (format == table_tsv && strpbrk(text, "\t\r\n") != NULL) {
        for (const char *c = text; *c != '\0'; ++c) {
            char shown = *c == '\t' || *c == '\r' || *c == '\n' ? ' ' : *c;
            escape_write(&shown, 1, escape, out);
        }
        return;
    }
    escape_write(text, strlen(text), escape, out);
}

void table_end_row(FILE *out, enum table_format format)
{
    fputs(format == table_csv ? "\r\n" : "\n", out);
}

void table_write_json_string(FILE *out, const char *text)
{
    putc('"', out);
    /* The bytes are read as unsigned so the 0x80 and higher tests work, and end limits how far
       text_utf8_sequence may look. */
    const unsigned char *c = (const unsigned char *)text;
    const unsigned char *end = c + strlen(text);
    while (*c != '\0') {
        if (*c == '"' || *c == '\\') {
            putc('\\', out);
            putc(*c++, out);
        } else if (*c < 0x20 || *c == 0x7f) {
            fprintf(out, "\\u%04x", *c++);
        } else if (*c < 0x80) {
            putc(*c++, out);
        } else if (c[0] == 0xc2 && c[1] >= 0x80 && c[1] <= 0x9f) {
            fprintf(out, "\\u%04x", c[1]); /* a C1 control, which terminals may obey */
            c += 2;
        } else {
            size_t length = text_utf8_sequence(c, (size_t)(end - c));
            if (length > 0) {
                fwrite(c, 1, length, out);
                c += length;
            } else {
                fputs("\\ufffd", out);
                ++c;
            }
        }
    }
    putc('"', out);
}

void table_write_json_number(FILE *out, const char *text)
{
    const char *p = text;
    /* For "-007", the sign is written and skipped, whole is 3, and zeros stops at 2 so that one
       digit is kept, giving -7; for ".5", whole is 0, so a 0 is written first. */
    if (*p == '-')
        putc('-', out);
    p += *p == '+' || *p == '-';
    size_t whole = strspn(p, "0123456789");
    size_t zeros = 0;
    while (zeros + 1 < whole && p[zeros] == '0')
        ++zeros;
    if (whole == 0)
        putc('0', out);
    else
        fwrite(p + zeros, 1, whole - zeros, out);
    p += whole;
    if (*p == '.') {
        size_t fraction = strspn(p + 1, "0123456789");
        /* A point with no digits after it, as in "1.", is dropped. */
        if (fraction > 0) {
            putc('.', out);
            fwrite(p + 1, 1, fraction, out);
        }
        p += 1 + fraction;
    }
    /* Whatever is left starts with the exponent letter, E or FITS's D; it is written as E and the
       rest is copied as it is, so "2D+10" becomes "2E+10". */
    if (*p != '\0') {
        putc('E', out);
        fputs(p + 1, out);
    }
}
