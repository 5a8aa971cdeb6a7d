// hdrtweak: lists, shows and edits keywords of a FITS file's primary header,
// working on the header's bytes.
//
//   hdrtweak file                 list the header's cards
//   hdrtweak file field           show one keyword's value and comment
//   hdrtweak file field value     set the value (a leading blank asks for it)
//
// Written in C++ without the C++ runtime: it needs only the C library.
// Every step returns its Outcome; main alone decides the exit status.
#include "card.h"
#include "extensions.h"
#include "fits_checksum.h"
#include "grow.h"
#include "report.h"
#include "safe_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace hdrtweak;

namespace {

// The longest file argument: with ".fits" appended it is still a path the
// system accepts.
constexpr size_t name_capacity = PATH_MAX;
constexpr size_t longest_file_argument = name_capacity - 1 - 5;

enum class Mode { list, show, edit };

struct Settings {
    Mode mode;
    const char *file_argument;
    const char *field_argument;
    const char *value_argument;
    bool prompt;              // the value argument starts with a blank: ask for the value
    bool one_blank;           // ... and is exactly one blank: offer the current value
    bool allow_owner_change;  // a growth may give the file a new owner or split its links
};

enum class CommandLine { run, usage, informational, informational_failed };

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

Outcome check_stdout()
{
    if (fflush(stdout) != 0 || ferror(stdout))
        return failure("Error writing to standard output", "");
    return success();
}

CommandLine read_command_line(int argc, char **argv, Settings *s)
{
    if (argc < 2)
        return CommandLine::usage;
    bool help = strcmp(argv[1], "--help") == 0;
    if (help || strcmp(argv[1], "--version") == 0) {
        if (help)
            print_help();
        else
            printf("hdrtweak %s\n", HDRTWEAK_VERSION);
        return check_stdout().failed ? CommandLine::informational_failed
                                     : CommandLine::informational;
    }
    *s = Settings{};
    // Options stand before the file.
    int first = 1;
    for (; first < argc && strcmp(argv[first], "--allow-owner-change") == 0; ++first)
        s->allow_owner_change = true;
    int count = argc - first + 1;  // as argc counts without the options
    if (count < 2)
        return CommandLine::usage;
    s->mode = count == 2 ? Mode::list : count == 3 ? Mode::show : Mode::edit;
    s->file_argument = argv[first];
    s->field_argument = count >= 3 ? argv[first + 1] : "";
    s->value_argument = count >= 4 ? argv[first + 2] : "";
    if (s->mode == Mode::edit) {
        s->prompt = s->value_argument[0] == ' ';
        s->one_blank = strlen(s->value_argument) == 1;
    }
    return CommandLine::run;
}

// COMMENT, HISTORY, CONTINUE, a blank keyword and a bare HIERARCH name
// cards that hold no value of their own.
bool names_no_value_card(const char *key)
{
    return memcmp(key, "COMMENT ", 8) == 0 || memcmp(key, "HISTORY ", 8) == 0 ||
           memcmp(key, "CONTINUE", 8) == 0 || memcmp(key, "        ", 8) == 0 ||
           memcmp(key, "HIERARCH", 8) == 0;
}

bool is_fits_text(const char *text)
{
    for (; *text != '\0'; ++text)
        if (*text < ' ' || *text > '~')
            return false;
    return true;
}

// Arguments that do not fit their buffers are refused before the file is
// touched, as is a field that would write a second END card or a value to
// a card that holds none.
Outcome check_arguments(const Settings &s)
{
    static_assert(longest_file_argument == 4090, "the message below says 4090");
    if (strlen(s.file_argument) > longest_file_argument)
        return failure("File name too long (more than 4090 characters): ", s.file_argument);
    // The key holds the field's beginning, which tells a HIERARCH field.
    char key[key_capacity], words[key_capacity];
    make_search_key(s.field_argument, key);
    if (hierarch_words(key, words)) {
        if (strlen(s.field_argument) > longest_hierarch_field)
            return failure("Field name too long (more than 76 characters): ", s.field_argument);
    } else if (strlen(s.field_argument) > longest_field_argument) {
        return failure("Field name too long (more than 23 characters): ", s.field_argument);
    }
    if (strlen(s.value_argument) > longest_value)
        return failure("Value too long (more than 127 characters): ", s.value_argument);
    if (s.mode != Mode::edit)
        return success();
    if (is_end_key(key))
        return failure("Refusing to write a keyword that reads as the END card: ",
                       s.field_argument);
    if (!hierarch_words(key, words) && names_no_value_card(key))
        return failure("Refusing to write a value to a card that holds none: ",
                       s.field_argument);
    if (!is_fits_text(s.value_argument))
        return failure("Refusing a value with a character that FITS does not allow "
                       "(printable ASCII only) for: ",
                       s.field_argument);
    return success();
}

// The eight keyword columns are all that is matched: a longer field is cut,
// and the user hears of it.
void warn_if_field_cut(const char *field, const char *key)
{
    char words[key_capacity];
    if (hierarch_words(key, words) || strlen(field) <= 8)
        return;
    fprintf(stderr, "hdrtweak: warning: field %s has more than 8 characters; %.8s is matched\n",
            field, key);
}

void announce_wait(const char *name)
{
    fflush(stdout);
    fprintf(stderr, "hdrtweak: %s: another run is editing this file; waiting for it\n", name);
}

// The FITS file, open under the name found, for the whole run.
struct FitsFile {
    FILE *stream = nullptr;
    char name[name_capacity] = "";

    FitsFile() = default;
    FitsFile(const FitsFile &) = delete;
    FitsFile &operator=(const FitsFile &) = delete;
    ~FitsFile()
    {
        if (stream != nullptr)
            fclose(stream);
    }
    int fd() const { return fileno(stream); }
};

// The temporary file of a growth must not be the file being edited.
Outcome refuse_own_temporary(const struct stat &edited, const char *resolved_name)
{
    struct stat temporary;
    if (lstat(temporary_name, &temporary) == 0 && edited.st_dev == temporary.st_dev &&
        edited.st_ino == temporary.st_ino)
        return failure("Refusing to edit hdrtweak's own temporary file: ", resolved_name);
    return success();
}

Outcome open_failure(const char *name, int error)
{
    Outcome outcome = failure("Error opening file: ", "");
    snprintf(outcome.detail, sizeof outcome.detail, "%s: %s", name, replace_strerror(error));
    return outcome;
}

// An edit holds the file's lock for the whole read-modify-write, growth and
// rename included; a run that finds it held waits for the other.
Outcome open_found(const Settings &s, int fd, struct stat *opened, FitsFile *fits)
{
    if (s.mode == Mode::edit) {
        if (replace_lock_for_edit(&fd, fits->name, O_RDWR, announce_wait, opened) != 0) {
            int error = errno;
            close(fd);
            Outcome outcome = failure("Error locking file: ", "");
            snprintf(outcome.detail, sizeof outcome.detail, "%s: %s", fits->name,
                     replace_strerror(error));
            return outcome;
        }
        Outcome own = refuse_own_temporary(*opened, fits->name);
        if (own.failed) {
            close(fd);
            return own;
        }
    }
    fits->stream = fdopen(fd, s.mode == Mode::edit ? "r+b" : "rb");
    if (fits->stream == nullptr) {
        int error = errno;
        close(fd);
        return open_failure(fits->name, error);
    }
    return success();
}

// Tries the name as given, then with .fts, .fth and .fits appended.  Only
// a regular file is opened, and never with a wait (a FIFO would block).  A
// failure names the first name that exists, else the name as given.
Outcome open_fits(const Settings &s, FitsFile *fits)
{
    static const char *const suffixes[] = {"", ".fts", ".fth", ".fits"};
    int flags = s.mode == Mode::edit ? O_RDWR : O_RDONLY;
    for (const char *suffix : suffixes) {
        snprintf(fits->name, sizeof fits->name, "%s%s", s.file_argument, suffix);
        struct stat opened;
        int fd = replace_open_regular(fits->name, flags, &opened);
        if (fd >= 0)
            return open_found(s, fd, &opened, fits);
        if (errno != ENOENT)
            return open_failure(fits->name, errno);
    }
    return open_failure(s.file_argument, ENOENT);
}

enum class CardRead { card, end_of_file, error };

// Reads one card; end_of_file at the end of the file or before a trailing
// piece shorter than a card.
CardRead read_card(FILE *stream, char (&card)[card_length + 1])
{
    card[card_length] = '\0';
    if (fread(card, 1, card_length, stream) == static_cast<size_t>(card_length))
        return CardRead::card;
    return ferror(stream) ? CardRead::error : CardRead::end_of_file;
}

Outcome read_failed(const FitsFile &fits)
{
    return failure("Error reading header file: ", fits.name);
}

// The new value: the value argument, or the answer to the prompt, where an
// empty answer takes the default.  The prompt shows `shown_default`, which
// differs from the value kept only for a blank ("-") or empty ("''") string.
// *took_default is set when the answer was empty.
Outcome settle_new_value(const Settings &s, const char *key, const char *shown_default,
                         const char *default_value, char (&new_value)[value_capacity],
                         bool *took_default)
{
    *took_default = false;
    if (!s.prompt) {
        strcpy(new_value, s.value_argument);
        return success();
    }
    printf("Enter new value for %s [%s]: ", key, shown_default);
    Outcome written = check_stdout();
    if (written.failed)
        return written;
    char line[value_capacity + 2];
    if (fgets(line, sizeof line, stdin) == nullptr) {
        if (ferror(stdin))
            return failure("Error reading the new value from standard input", "");
        return failure("No new value given: standard input ended", "");
    }
    size_t length = strlen(line);
    bool line_ended = length > 0 && line[length - 1] == '\n';
    if (line_ended)
        line[--length] = '\0';
    // A CRLF line end: the carriage return is part of the end, not the answer.
    if (line_ended && length > 0 && line[length - 1] == '\r')
        line[--length] = '\0';
    if ((!line_ended && !feof(stdin)) || length > longest_value)
        return failure("Value too long (more than 127 characters)", "");
    if (!is_fits_text(line))
        return failure("Refusing a value with a character that FITS does not allow "
                       "(printable ASCII only) for: ",
                       s.field_argument);
    *took_default = length == 0;
    strcpy(new_value, length == 0 ? default_value : line);
    return success();
}

// The header's bytes before an edit in place, to put back when a write
// fails: the file is then as it was, not half edited.
class SavedHeader {
public:
    SavedHeader() = default;
    SavedHeader(const SavedHeader &) = delete;
    SavedHeader &operator=(const SavedHeader &) = delete;
    ~SavedHeader() { free(bytes_); }

    // Reads the header, through the END card's block.
    Outcome save(const FitsFile &fits)
    {
        size_t capacity = 0;
        long long length = fits_read_header(fits.fd(), 0, &bytes_, &capacity);
        if (length < 0)
            return errno == ENOMEM ? failure("Out of memory reading header file: ", fits.name)
                                   : read_failed(fits);
        length_ = static_cast<size_t>(length);
        return success();
    }

    // A write of the edit failed (errno says why): the old header goes back.
    Outcome restore(const FitsFile &fits) const
    {
        int reason = errno;
        if (replace_write_all(fits.fd(), bytes_, length_, 0) != 0)
            return failure_with_reason(
                "Error writing header file, and the header could not be put back: ", fits.name,
                reason);
        return failure_with_reason("Error writing header file: ", fits.name, reason);
    }

private:
    unsigned char *bytes_ = nullptr;
    size_t length_ = 0;
};

// Writes cards in place, END's move first; a failure puts the header back.
// The writes go past the stream's buffer (pwrite): nothing of a failed
// write is left in a buffer to reach the file later.
Outcome write_cards_at(const FitsFile &fits, const SavedHeader &saved, long offset,
                       const char *card, const char *next_card)
{
    if ((next_card != nullptr &&
         replace_write_all(fits.fd(), next_card, card_length, offset + card_length) != 0) ||
        replace_write_all(fits.fd(), card, card_length, offset) != 0)
        return saved.restore(fits);
    return success();
}

Outcome close_fits(FitsFile *fits)
{
    FILE *stream = fits->stream;
    fits->stream = nullptr;
    if (fclose(stream) != 0)
        return failure("Error writing header file: ", fits->name);
    return success();
}

void show_card(const ParsedCard &parsed)
{
    char line[keyword_capacity + value_capacity + comment_capacity + 8];
    if (format_show_line(&parsed, line, sizeof line) > 0)
        fputs(line, stdout);
}

// A long string: the matched card's piece, then one piece per CONTINUE
// card, each without its "&"; the comment is the last one given.
Outcome show_long_string(const FitsFile &fits, const ParsedCard &first)
{
    printf("%s = ", first.keyword);
    char comment[comment_capacity];
    strcpy(comment, first.field_count > 2 ? first.comment : "");
    ParsedCard piece = first;
    char next[card_length + 1];
    for (;;) {
        bool continues = string_continues(&piece);
        ParsedCard following;
        if (continues) {
            CardRead read = read_card(fits.stream, next);
            if (read == CardRead::error)
                return read_failed(fits);
            if (read != CardRead::card || !parse_continue_card(next, &following))
                continues = false;
        }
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
    return success();
}

// COMMENT and HISTORY: every card of the keyword, in order, as the keyword,
// a blank and the card's text from column 9, trailing blanks removed.
Outcome show_commentary(const FitsFile &fits, const char *key, const char *first_card)
{
    char card[card_length + 1];
    strcpy(card, first_card);
    for (;;) {
        if (memcmp(card, key, 8) == 0) {
            int length = card_length;
            while (length > 8 && card[length - 1] == ' ')
                --length;
            printf("%.7s %.*s\n", card, length - 8, card + 8);
        }
        CardRead read = read_card(fits.stream, card);
        if (read == CardRead::error)
            return read_failed(fits);
        if (read == CardRead::end_of_file || memcmp(card, "END ", 4) == 0)
            return success();
    }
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

// A string card's new value is quoted by hdrtweak: quotes given as well
// become part of the string, which the user hears of.
void warn_if_quoted_twice(const ParsedCard &parsed, const char *new_value,
                          const char *replacement)
{
    size_t length = strlen(new_value);
    if (!parsed.string_form || length < 2 || new_value[0] != '\'' ||
        new_value[length - 1] != '\'')
        return;
    const char *value = strchr(replacement + (parsed.hierarch ? 0 : 8), '\'');
    const char *end = value;
    while (end != nullptr && (end = strchr(end + 1, '\'')) != nullptr && end[1] == '\'')
        ++end;
    int shown = value != nullptr && end != nullptr ? static_cast<int>(end - value + 1) : 0;
    fprintf(stderr,
            "hdrtweak: warning: %s is a string and the new value was given with its quotes; "
            "they are part of the string: %.*s\n",
            parsed.keyword, shown, value != nullptr ? value : "");
}

// Before an edit: whether CHECKSUM verified, and the data's sum.  An edit
// of CHECKSUM or DATASUM itself is the user's own business.
Outcome plan_checksum(const FitsFile &fits, const char *keyword, fits_checksum_plan *plan)
{
    *plan = fits_checksum_plan{fits_checksum_absent, 0};
    if (strcmp(keyword, "CHECKSUM") == 0 || strcmp(keyword, "DATASUM") == 0)
        return success();
    if (fits_checksum_prepare(fits.fd(), plan) != 0) {
        if (errno != ENODATA)
            return read_failed(fits);
        plan->state = fits_checksum_absent;  // no END: no complete header to keep
    }
    if (plan->state == fits_checksum_unverified)
        fprintf(stderr,
                "hdrtweak: warning: CHECKSUM of %s did not verify before this edit; "
                "it is left as it was\n",
                fits.name);
    return success();
}

// After an edit in place: CHECKSUM, written last.
Outcome update_checksum(const FitsFile &fits, const SavedHeader &saved,
                        const fits_checksum_plan &plan)
{
    if (fits_checksum_update(fits.fd(), &plan) != 0)
        return saved.restore(fits);
    return success();
}

// Writes `cards` (and `next_card` after it) at `offset`, then CHECKSUM,
// with the header saved first so that a failed write puts it back.
Outcome edit_in_place(FitsFile *fits, const char *keyword, long offset, const char *card,
                      const char *next_card)
{
    fits_checksum_plan plan;
    Outcome outcome = plan_checksum(*fits, keyword, &plan);
    SavedHeader saved;
    if (!outcome.failed)
        outcome = saved.save(*fits);
    if (!outcome.failed)
        outcome = write_cards_at(*fits, saved, offset, card, next_card);
    if (!outcome.failed)
        outcome = update_checksum(*fits, saved, plan);
    if (!outcome.failed)
        outcome = close_fits(fits);
    return outcome;
}

Outcome rewrite_card(const Settings &s, FitsFile *fits, const ParsedCard &parsed,
                     const char *key)
{
    if (parsed.keyword_too_long)
        return failure("Keyword of the card too long to rewrite: ", fits->name);
    long card_end = ftell(fits->stream);
    if (card_end < card_length)
        return failure("Error writing header file: ", fits->name);
    if (string_continues(&parsed)) {
        char next[card_length + 1];
        ParsedCard piece;
        CardRead read = read_card(fits->stream, next);
        if (read == CardRead::error)
            return read_failed(*fits);
        if (read == CardRead::card && parse_continue_card(next, &piece))
            return failure("Refusing to rewrite a long string continued on CONTINUE cards: ",
                           parsed.keyword);
    }
    char new_value[value_capacity];
    bool no_string = parsed.string_form && (parsed.blank_string || parsed.value[0] == '\0');
    const char *shown = parsed.string_form && parsed.value[0] == '\0' ? "''" : parsed.value;
    bool took_default = false;
    Outcome settled =
        s.one_blank
            ? settle_new_value(s, key, shown, no_string ? "" : parsed.value, new_value,
                               &took_default)
            : settle_new_value(s, key, s.value_argument + 1, s.value_argument + 1, new_value,
                               &took_default);
    if (settled.failed)
        return settled;
    // Enter at the prompt keeps the card as it is: nothing is written.
    if (s.one_blank && took_default)
        return close_fits(fits);
    char replacement[card_length + 1];
    if (rebuild_card(&parsed, new_value, replacement) != CardBuild::ok)
        return failure("New value does not fit in the card: ", new_value);
    if (!parsed.string_form)
        warn_if_not_fits_value(parsed.keyword, new_value);
    warn_if_quoted_twice(parsed, new_value, replacement);
    return edit_in_place(fits, parsed.keyword, card_end - card_length, replacement, nullptr);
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
Outcome append_card(const Settings &s, FitsFile *fits, int end_card_number, const char *key)
{
    char new_value[value_capacity];
    bool took_default = false;
    Outcome settled = settle_new_value(s, key, s.value_argument + 1, s.value_argument + 1,
                                       new_value, &took_default);
    if (settled.failed)
        return settled;
    char keyword[key_capacity + 9];
    keyword_of_key(key, keyword);
    char card[card_length + 1];
    if (new_card(key, new_value, card) != CardBuild::ok)
        return failure(strncmp(keyword, "HIERARCH ", 9) == 0
                           ? "New value does not fit in the card: "
                           : "New value does not fit in the card (more than 70 characters): ",
                       new_value);
    warn_if_not_fits_value(keyword, new_value);

    if (end_card_number % cards_per_block == 0) {
        fits_checksum_plan plan;
        Outcome planned = plan_checksum(*fits, keyword, &plan);
        if (planned.failed)
            return planned;
        return grow_header(fits->stream, fits->name, end_card_number, card, &plan,
                           s.allow_owner_change);
    }
    char end_card[card_length + 1];
    snprintf(end_card, sizeof end_card, "%-80s", "END");
    long end_offset = static_cast<long>(end_card_number - 1) * card_length;
    return edit_in_place(fits, keyword, end_offset, card, end_card);
}

// A keyword absent from the primary header may live in an extension, where
// archives keep EXPTIME, OBJECT and the like: one line on stderr says which
// HDUs hold it (stdout and the exit status stay as they are).
void note_extensions_holding(const FitsFile &fits, const char *key, bool hierarch,
                             const char *words)
{
    constexpr int most = 256;
    static Extension extensions[most];
    int count = read_extensions(fits.fd(), extensions, most);
    char holders[512] = "";
    size_t used = 0;
    int held = 0;
    for (int i = 0; i < count && used < sizeof holders - 80; ++i) {
        if (!extension_has_key(fits.fd(), extensions[i], key, hierarch, words))
            continue;
        int n = extensions[i].extname[0] != '\0'
                    ? snprintf(holders + used, sizeof holders - used, "%s%d (%s)",
                               held > 0 ? ", " : "", extensions[i].number, extensions[i].extname)
                    : snprintf(holders + used, sizeof holders - used, "%s%d",
                               held > 0 ? ", " : "", extensions[i].number);
        if (n > 0)
            used += static_cast<size_t>(n);
        ++held;
    }
    if (held == 0)
        return;
    char keyword[key_capacity + 9];
    keyword_of_key(key, keyword);
    fflush(stdout);
    fprintf(stderr, "hdrtweak: note: %s is not in the primary header; extension HDU%s %s %s it\n",
            keyword, held > 1 ? "s" : "", holders, held > 1 ? "hold" : "holds");
}

bool card_matches(const char *card, const char *key, bool hierarch, const char *words)
{
    return hierarch ? hierarch_card_matches(card, words) : memcmp(card, key, 8) == 0;
}

bool is_commentary_key(const char *key)
{
    return memcmp(key, "COMMENT ", 8) == 0 || memcmp(key, "HISTORY ", 8) == 0;
}

// The card that matched the field, in show or edit mode.
Outcome act_on_card(const Settings &s, FitsFile *fits, const char *card, const char *key)
{
    if (s.mode == Mode::show && is_commentary_key(key))
        return show_commentary(*fits, key, card);
    ParsedCard parsed;
    parse_card(card, &parsed);
    if (s.mode == Mode::edit)
        return rewrite_card(s, fits, parsed, key);
    if (string_continues(&parsed))
        return show_long_string(*fits, parsed);
    show_card(parsed);
    return success();
}

Outcome run(const Settings &s)
{
    Outcome outcome = check_arguments(s);
    if (outcome.failed)
        return outcome;
    FitsFile fits;
    outcome = open_fits(s, &fits);
    if (outcome.failed)
        return outcome;
    char key[key_capacity], words[key_capacity];
    make_search_key(s.field_argument, key);
    bool hierarch = hierarch_words(key, words);
    if (s.mode != Mode::list)
        warn_if_field_cut(s.field_argument, key);

    char card[card_length + 1];
    if (read_card(fits.stream, card) != CardRead::card)
        return read_failed(fits);
    if (memcmp(card, "SIMPLE", 6) != 0)
        return failure("Not a fits file: ", fits.name);

    // Card 1 is never listed or matched; the END card ends the scan.
    for (int card_number = 2;; ++card_number) {
        CardRead read = read_card(fits.stream, card);
        if (read == CardRead::error)
            return read_failed(fits);
        if (read == CardRead::end_of_file)
            break;
        if (memcmp(card, "END ", 4) == 0) {
            if (s.mode != Mode::list)
                note_extensions_holding(fits, key, hierarch, words);
            if (s.mode == Mode::edit)
                return append_card(s, &fits, card_number, key);
            return success();
        }
        if (s.mode == Mode::list) {
            printf("%s\n", card);
            continue;
        }
        if (card_matches(card, key, hierarch, words))
            return act_on_card(s, &fits, card, key);
    }
    if (s.mode == Mode::edit)
        fprintf(stderr, "hdrtweak: %s has no END card: nothing was written\n", fits.name);
    return success();
}

} // namespace

int main(int argc, char **argv)
{
    // A write beyond the file-size limit must fail and be reported, not kill
    // the run halfway through a copy.
    signal(SIGXFSZ, SIG_IGN);

    Settings s;
    switch (read_command_line(argc, argv, &s)) {
    case CommandLine::usage:
        print_usage();
        return 1;
    case CommandLine::informational:
        return 0;
    case CommandLine::informational_failed:
        print_failure(failure("Error writing to standard output", ""));
        return 1;
    case CommandLine::run:
        break;
    }
    Outcome outcome = run(s);
    if (!outcome.failed)
        outcome = check_stdout();
    if (outcome.failed) {
        print_failure(outcome);
        return 1;
    }
    return 0;
}
