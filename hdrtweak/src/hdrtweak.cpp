// hdrtweak: lists, shows and edits keywords of a FITS file's primary header,
// working on the header's bytes.
//
//   hdrtweak file                 list the header's cards
//   hdrtweak file field           show one keyword's value and comment
//   hdrtweak file field value     set the value (a leading blank asks for it)
//
// Written in C++ without the C++ runtime: it needs only the C library.
#include "card.h"
#include "fits_checksum.h"
#include "grow.h"
#include "report.h"
#include "safe_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace hdrtweak;

namespace {

// The longest file argument: with ".fits" appended it fills the name buffer.
constexpr size_t name_capacity = 128;
constexpr size_t longest_file_argument = name_capacity - 1 - 5;  // 122

enum class Mode { list, show, edit };

struct Settings {
    Mode mode;
    const char *file_argument;
    const char *field_argument;
    const char *value_argument;
    bool prompt;     // the value argument starts with a blank: ask for the value
    bool one_blank;  // ... and is exactly one blank: offer the current value
    bool allow_owner_change;  // a growth may give the file a new owner or split its links
};

void print_help()
{
    fputs(usage_line, stdout);
    fputs("List a FITS header (file), show a keyword (file field), or set a keyword's\n"
          "value (file field value); a value starting with a blank asks for the value.\n"
          "  --allow-owner-change  let a header that must grow be rewritten through a\n"
          "                        copy even when the copy cannot keep the file's owner\n"
          "                        and group, or the file has other hard links\n"
          "See hdrtweak(1).\n",
          stdout);
}

void check_stdout()
{
    if (fflush(stdout) != 0 || ferror(stdout))
        error("Error writing to standard output", "");
}

Settings read_command_line(int argc, char **argv)
{
    if (argc < 2)
        usage();
    bool help = strcmp(argv[1], "--help") == 0;
    if (help || strcmp(argv[1], "--version") == 0) {
        if (help)
            print_help();
        else
            printf("hdrtweak %s\n", HDRTWEAK_VERSION);
        check_stdout();
        exit(0);
    }
    Settings s{};
    // Options stand before the file.
    int first = 1;
    for (; first < argc && strcmp(argv[first], "--allow-owner-change") == 0; ++first)
        s.allow_owner_change = true;
    int count = argc - first + 1;  // as argc counts without the options
    if (count < 2)
        usage();
    s.mode = count == 2 ? Mode::list : count == 3 ? Mode::show : Mode::edit;
    s.file_argument = argv[first];
    s.field_argument = count >= 3 ? argv[first + 1] : "";
    s.value_argument = count >= 4 ? argv[first + 2] : "";
    if (s.mode == Mode::edit) {
        s.prompt = s.value_argument[0] == ' ';
        s.one_blank = strlen(s.value_argument) == 1;
    }
    return s;
}

// Arguments that do not fit their buffers are refused before the file is
// touched, as is a field that would write a second END card.
void check_arguments(const Settings &s)
{
    if (strlen(s.file_argument) > longest_file_argument)
        error("File name too long (more than 122 characters): ", s.file_argument);
    // The key holds the field's beginning, which tells a HIERARCH field.
    char key[key_capacity], words[key_capacity];
    make_search_key(s.field_argument, key);
    if (hierarch_words(key, words)) {
        if (strlen(s.field_argument) > longest_hierarch_field)
            error("Field name too long (more than 76 characters): ", s.field_argument);
    } else if (strlen(s.field_argument) > longest_field_argument) {
        error("Field name too long (more than 23 characters): ", s.field_argument);
    }
    if (strlen(s.value_argument) > longest_value)
        error("Value too long (more than 127 characters): ", s.value_argument);
    if (s.mode == Mode::edit) {
        if (is_end_key(key))
            error("Refusing to write a keyword that reads as the END card: ",
                  s.field_argument);
    }
}

void announce_wait(const char *name)
{
    fflush(stdout);
    fprintf(stderr, "hdrtweak: %s: another run is editing this file; waiting for it\n", name);
}

// An edit holds the file's lock for the whole read-modify-write, growth and
// rename included; a run that finds it held waits for the other.
void lock_for_edit(int *fd, const char *resolved_name, struct stat *opened)
{
    if (replace_lock_for_edit(fd, resolved_name, O_RDWR, announce_wait, opened) != 0) {
        char detail[name_capacity + 64];
        snprintf(detail, sizeof detail, "%s: %s", resolved_name, replace_strerror(errno));
        error("Error locking file: ", detail);
    }
}

// The temporary file of a growth must not be the file being edited.
void refuse_own_temporary(const struct stat &edited, const char *resolved_name)
{
    struct stat temporary;
    if (lstat(tmpfn, &temporary) == 0 && edited.st_dev == temporary.st_dev &&
        edited.st_ino == temporary.st_ino)
        error("Refusing to edit hdrtweak's own temporary file: ", resolved_name);
}

// Tries the name as given, then with .fts, .fth and .fits appended.  Only
// a regular file is opened, and never with a wait (a FIFO would block).  A
// failure names the first name that exists, else the name as given.
FILE *open_fits(const Settings &s, char (&resolved_name)[name_capacity])
{
    static const char *const suffixes[] = {"", ".fts", ".fth", ".fits"};
    int flags = s.mode == Mode::edit ? O_RDWR : O_RDONLY;
    int failure = ENOENT;
    char failed_name[name_capacity] = "";
    for (const char *suffix : suffixes) {
        snprintf(resolved_name, name_capacity, "%s%s", s.file_argument, suffix);
        struct stat opened;
        int fd = replace_open_regular(resolved_name, flags, &opened);
        if (fd < 0) {
            if (errno != ENOENT && failed_name[0] == '\0') {
                failure = errno;
                strcpy(failed_name, resolved_name);
            }
            continue;
        }
        if (s.mode == Mode::edit) {
            lock_for_edit(&fd, resolved_name, &opened);
            refuse_own_temporary(opened, resolved_name);
        }
        FILE *fits = fdopen(fd, s.mode == Mode::edit ? "r+b" : "rb");
        if (fits != nullptr)
            return fits;
        failure = errno;
        strcpy(failed_name, resolved_name);
        close(fd);
        break;
    }
    char detail[name_capacity + 64];
    snprintf(detail, sizeof detail, "%s: %s", failed_name[0] ? failed_name : s.file_argument,
             replace_strerror(failure));
    error("Error opening file: ", detail);
}

// Reads one card; false at the end of the file or before a trailing piece
// shorter than a card.  A read error ends the run.
bool read_card(FILE *fits, char (&card)[card_length + 1], const char *resolved_name)
{
    if (fread(card, 1, card_length, fits) == static_cast<size_t>(card_length))
        return true;
    if (ferror(fits))
        error("Error reading header file: ", resolved_name);
    return false;
}

// The new value: the value argument, or the answer to the prompt, where an
// empty answer takes the default.  The prompt shows `shown_default`, which
// differs from the value kept only for a blank ("-") or empty ("''") string.
void settle_new_value(const Settings &s, const char *key, const char *shown_default,
                      const char *default_value, char (&new_value)[value_capacity])
{
    if (!s.prompt) {
        strcpy(new_value, s.value_argument);
        return;
    }
    printf("Enter new value for %s [%s]: ", key, shown_default);
    check_stdout();
    char line[value_capacity + 1];
    if (fgets(line, sizeof line, stdin) == nullptr) {
        if (ferror(stdin))
            error("Error reading the new value from standard input", "");
        error("No new value given: standard input ended", "");
    }
    size_t length = strlen(line);
    if (length > 0 && line[length - 1] == '\n')
        line[--length] = '\0';
    else if (!feof(stdin))
        error("Value too long (more than 127 characters)", "");
    strcpy(new_value, length == 0 ? default_value : line);
}

// The header's bytes before an edit in place, to put back when a write
// fails: the file is then as it was, not half edited.  Held here so that it
// stays reachable until the run ends.
struct SavedHeader {
    unsigned char *bytes = nullptr;
    size_t length = 0;
};
SavedHeader saved_header;

bool write_all_at(int fd, const void *bytes, size_t length, off_t offset)
{
    const char *next = static_cast<const char *>(bytes);
    while (length > 0) {
        ssize_t n = pwrite(fd, next, length, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        next += n;
        length -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Reads the header, through the END card's block, before it is edited.
void save_header(FILE *fits, const char *resolved_name)
{
    size_t capacity = 4 * block_length;
    for (;;) {
        void *grown = realloc(saved_header.bytes, capacity);
        if (grown == nullptr)
            error("Out of memory reading header file: ", resolved_name);
        saved_header.bytes = static_cast<unsigned char *>(grown);
        size_t got = 0;
        while (got < capacity) {
            ssize_t n = pread(fileno(fits), saved_header.bytes + got, capacity - got,
                              static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error("Error reading header file: ", resolved_name);
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        long long length = fits_header_length(saved_header.bytes, got);
        if (length >= 0 || got < capacity) {
            saved_header.length = length >= 0 ? static_cast<size_t>(length) : got;
            return;
        }
        capacity *= 4;
    }
}

// A write of the edit failed: the old header goes back, then the run ends.
[[noreturn]] void fail_in_place(FILE *fits, const char *resolved_name)
{
    int reason = errno;
    char detail[name_capacity + 64];
    snprintf(detail, sizeof detail, "%s: %s", resolved_name, strerror(reason));
    if (!write_all_at(fileno(fits), saved_header.bytes, saved_header.length, 0))
        error("Error writing header file, and the header could not be put back: ", detail);
    error("Error writing header file: ", detail);
}

// Written with pwrite, past the stream's buffer: nothing of a failed write
// is left in a buffer to reach the file at exit, after the header was put
// back.
void write_card_at(FILE *fits, long offset, const char *card, const char *resolved_name)
{
    if (!write_all_at(fileno(fits), card, card_length, offset))
        fail_in_place(fits, resolved_name);
}

void close_fits(FILE *fits, const char *resolved_name)
{
    if (fclose(fits) != 0)
        error("Error writing header file: ", resolved_name);
}

void show_card(const ParsedCard &parsed)
{
    char line[keyword_capacity + value_capacity + comment_capacity + 8];
    if (format_show_line(&parsed, line, sizeof line) > 0)
        fputs(line, stdout);
}

// Reads the card after the matched one into `next`: false at the end of
// the file.  The stream then stands after it.
bool read_next_card(FILE *fits, char (&next)[card_length + 1], const char *resolved_name)
{
    next[card_length] = '\0';
    return read_card(fits, next, resolved_name);
}

// A long string: the matched card's piece, then one piece per CONTINUE
// card, each without its "&"; the comment is the last one given.
void show_long_string(FILE *fits, const ParsedCard &first, const char *resolved_name)
{
    printf("%s = ", first.keyword);
    char comment[comment_capacity];
    strcpy(comment, first.field_count > 2 ? first.comment : "");
    ParsedCard piece = first;
    char next[card_length + 1];
    for (;;) {
        bool continues = string_continues(&piece);
        ParsedCard following;
        if (continues && !(read_next_card(fits, next, resolved_name) &&
                           parse_continue_card(next, &following)))
            continues = false;
        size_t length = strlen(piece.value);
        printf("%.*s", static_cast<int>(continues ? length - 1 : length), piece.value);
        if (!continues)
            break;
        piece = following;
        if (piece.field_count > 2)
            strcpy(comment, piece.comment);
    }
    if (comment[0] != '\0')
        printf(" / %s\n", comment);
    else
        printf("\n");
}

// A value that FITS would not read as one is written as asked, with a
// warning: scripts rely on writing what they give.
void warn_if_not_fits_value(const char *keyword, const char *value)
{
    if (!is_fits_value(value))
        fprintf(stderr,
                "hdrtweak: warning: the new value of %s is not a FITS value (a number, T or F, "
                "a quoted string or a complex number); written as given\n",
                keyword);
}

// Before an edit: whether CHECKSUM verified, and the data's sum.  An edit
// of CHECKSUM or DATASUM itself is the user's own business.
fits_checksum_plan plan_checksum(FILE *fits, const char *keyword, const char *resolved_name)
{
    fits_checksum_plan plan{fits_checksum_absent, 0};
    if (strcmp(keyword, "CHECKSUM") == 0 || strcmp(keyword, "DATASUM") == 0)
        return plan;
    if (fits_checksum_prepare(fileno(fits), &plan) != 0) {
        if (errno != ENODATA)
            error("Error reading header file: ", resolved_name);
        plan.state = fits_checksum_absent;  // no END: no complete header to keep
    }
    if (plan.state == fits_checksum_unverified)
        fprintf(stderr,
                "hdrtweak: warning: CHECKSUM of %s did not verify before this edit; "
                "it is left as it was\n",
                resolved_name);
    return plan;
}

// After an edit in place: CHECKSUM, written last.
void update_checksum(FILE *fits, const fits_checksum_plan &plan, const char *resolved_name)
{
    if (fits_checksum_update(fileno(fits), &plan) != 0)
        fail_in_place(fits, resolved_name);
}

void rewrite_card(const Settings &s, FILE *fits, const ParsedCard &parsed, const char *key,
                  const char *resolved_name)
{
    if (parsed.keyword_too_long)
        error("Keyword of the card too long to rewrite: ", resolved_name);
    long card_end = ftell(fits);
    if (card_end < card_length)
        error("Error writing header file: ", resolved_name);
    if (string_continues(&parsed)) {
        char next[card_length + 1];
        ParsedCard piece;
        if (read_next_card(fits, next, resolved_name) && parse_continue_card(next, &piece))
            error("Refusing to rewrite a long string continued on CONTINUE cards: ",
                  parsed.keyword);
    }
    char new_value[value_capacity];
    bool no_string = parsed.string_form && (parsed.blank_string || parsed.value[0] == '\0');
    const char *shown = parsed.string_form && parsed.value[0] == '\0' ? "''" : parsed.value;
    if (s.one_blank)
        settle_new_value(s, key, shown, no_string ? "" : parsed.value, new_value);
    else
        settle_new_value(s, key, s.value_argument + 1, s.value_argument + 1, new_value);
    char replacement[card_length + 1];
    if (rebuild_card(&parsed, new_value, replacement) != CardBuild::ok)
        error("New value does not fit in the card: ", new_value);
    if (!parsed.string_form)
        warn_if_not_fits_value(parsed.keyword, new_value);
    fits_checksum_plan plan = plan_checksum(fits, parsed.keyword, resolved_name);
    save_header(fits, resolved_name);
    write_card_at(fits, card_end - card_length, replacement, resolved_name);
    update_checksum(fits, plan, resolved_name);
    close_fits(fits, resolved_name);
}

// The keyword a key names, for messages and the checksum rule.
void keyword_of_key(const char *key, char (&keyword)[key_capacity + 9])
{
    char words[key_capacity];
    if (hierarch_words(key, words)) {
        snprintf(keyword, sizeof keyword, "HIERARCH %s", words);
        return;
    }
    snprintf(keyword, sizeof keyword, "%.8s", key);
    for (size_t length = strlen(keyword); length > 0 && keyword[length - 1] == ' ';)
        keyword[--length] = '\0';
}

// The field is absent: the new card takes the END card's place.  Within a
// block the END card moves down one slot; it is written there first, so
// that the header ends properly whenever the run stops.
void append_card(const Settings &s, FILE *fits, int end_card_number, const char *key,
                 const char *resolved_name)
{
    char new_value[value_capacity];
    settle_new_value(s, key, s.value_argument + 1, s.value_argument + 1, new_value);
    char keyword[key_capacity + 9];
    keyword_of_key(key, keyword);
    char card[card_length + 1];
    if (new_card(key, new_value, card) != CardBuild::ok)
        error(strncmp(keyword, "HIERARCH ", 9) == 0
                  ? "New value does not fit in the card: "
                  : "New value does not fit in the card (more than 70 characters): ",
              new_value);
    warn_if_not_fits_value(keyword, new_value);
    fits_checksum_plan plan = plan_checksum(fits, keyword, resolved_name);

    if (end_card_number % cards_per_block == 0) {
        grow_header(fits, resolved_name, end_card_number, card, &plan, s.allow_owner_change);
        return;
    }
    save_header(fits, resolved_name);
    char end_card[card_length + 1];
    snprintf(end_card, sizeof end_card, "%-80s", "END");
    long end_offset = static_cast<long>(end_card_number - 1) * card_length;
    write_card_at(fits, end_offset + card_length, end_card, resolved_name);
    write_card_at(fits, end_offset, card, resolved_name);
    update_checksum(fits, plan, resolved_name);
    close_fits(fits, resolved_name);
}

bool card_matches(const char *card, const char *key, bool hierarch, const char *words)
{
    return hierarch ? hierarch_card_matches(card, words) : memcmp(card, key, 8) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A write beyond the file-size limit must fail and be reported, not kill
    // the run halfway through a copy.
    signal(SIGXFSZ, SIG_IGN);

    Settings s = read_command_line(argc, argv);
    check_arguments(s);

    char resolved_name[name_capacity];
    FILE *fits = open_fits(s, resolved_name);
    char key[key_capacity], words[key_capacity];
    make_search_key(s.field_argument, key);
    bool hierarch = hierarch_words(key, words);

    char card[card_length + 1];
    card[card_length] = '\0';
    if (fread(card, 1, card_length, fits) != static_cast<size_t>(card_length))
        error("Error reading header file: ", resolved_name);
    if (memcmp(card, "SIMPLE", 6) != 0)
        error("Not a fits file: ", resolved_name);

    // Card 1 is never listed or matched; the END card ends the scan.
    for (int card_number = 2; read_card(fits, card, resolved_name); ++card_number) {
        if (memcmp(card, "END ", 4) == 0) {
            if (s.mode == Mode::edit)
                append_card(s, fits, card_number, key, resolved_name);
            break;
        }
        if (s.mode == Mode::list) {
            printf("%s\n", card);
            continue;
        }
        if (!card_matches(card, key, hierarch, words))
            continue;
        ParsedCard parsed;
        parse_card(card, &parsed);
        if (s.mode == Mode::show && string_continues(&parsed))
            show_long_string(fits, parsed, resolved_name);
        else if (s.mode == Mode::show)
            show_card(parsed);
        else
            rewrite_card(s, fits, parsed, key, resolved_name);
        break;
    }
    check_stdout();
    return 0;
}
