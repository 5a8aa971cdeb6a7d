/*
 * Writes text for people with terminal control bytes shown as visible escapes. escape_of looks at
 * one position and returns its escape and how many bytes it covers. escape_write streams runs of
 * plain bytes between escapes. escape_into builds a size-bounded copy. With escape at zero, both
 * copy bytes unchanged.
 */
#include "escape_text.h"

#include <string.h>
#include <unistd.h>

/* The escape for the control byte(s) at `text` (at most `available`
 * bytes), into `escape` (8 bytes); how many bytes of `text` it stands
 * for, or 0 when the byte is written as it is. */
static size_t escape_of(const unsigned char *text, size_t available, char *escape)
{
    static const char letters[] = "abtnvfr";
    unsigned char c = text[0];
    if (c >= 0x07 && c <= 0x0d) {
        escape[0] = '\\';
        /* The letter is picked by offset from 0x07, so 0x09 gives letters[2], 't', and prints
           "\t". */
        escape[1] = letters[c - 0x07];
        escape[2] = '\0';
        return 1;
    }
    if (c == 0x1b) {
        memcpy(escape, "\\e", 3);
        return 1;
    }
    if (c < 0x20 || c == 0x7f) {
        /* Three octal digits from the high bits down, e.g. 0x7f = 1*64 + 7*8 + 7, giving "\177". */
        escape[0] = '\\';
        escape[1] = (char)('0' + (c >> 6));
        escape[2] = (char)('0' + ((c >> 3) & 7));
        escape[3] = (char)('0' + (c & 7));
        escape[4] = '\0';
        return 1;
    }
    if (c == 0xc2 && available >= 2 && text[1] >= 0x80 && text[1] <= 0x9f) {
        static const char hex[] = "0123456789abcdef";
        memcpy(escape, "\\u00", 4);
        escape[4] = hex[text[1] >> 4];
        escape[5] = hex[text[1] & 15];
        escape[6] = '\0';
        return 2;
    }
    return 0;
}

void escape_write(const char *text, size_t length, int escape, FILE *stream)
{
    if (!escape) {
        fwrite(text, 1, length, stream);
        return;
    }
    const unsigned char *bytes = (const unsigned char *)text;
    size_t run_start = 0;
    for (size_t i = 0; i < length;) {
        char shown[8];
        size_t covered = escape_of(bytes + i, length - i, shown);
        if (covered == 0) {
            ++i;
            continue;
        }
        /* Plain bytes since the last escape go out in one fwrite before the escape. */
        fwrite(text + run_start, 1, i - run_start, stream);
        fputs(shown, stream);
        i += covered;
        run_start = i;
    }
    /* The plain bytes after the last escape. */
    fwrite(text + run_start, 1, length - run_start, stream);
}

char *escape_into(char *out, size_t capacity, const char *text, int escape)
{
    /* With no room even for the NUL, out is not touched. */
    if (capacity == 0)
        return out;
    const unsigned char *bytes = (const unsigned char *)text;
    size_t length = strlen(text), used = 0;
    for (size_t i = 0; i < length;) {
        /* Defaults to the byte itself, which is copied when no escape applies. */
        char shown[8] = {(char)bytes[i], '\0'};
        size_t covered = escape ? escape_of(bytes + i, length - i, shown) : 0;
        size_t shown_length = covered == 0 ? 1 : strlen(shown);
        /* One byte is always kept for the NUL, and a piece that does not fit ends the copy. With
           capacity 4 and "a\tb", "a" and "\t" use 3 bytes, and "b" is dropped. */
        if (used + shown_length >= capacity)
            break;
        memcpy(out + used, shown, shown_length);
        used += shown_length;
        i += covered == 0 ? 1 : covered;
    }
    out[used] = '\0';
    return out;
}

int escape_is_terminal(FILE *stream)
{
    return isatty(fileno(stream));
}
