// --diff A B.
//
// Two files, or two directories: A's files in the order of its walk, each
// paired with B's file of the same relative path, then B's files that A
// lacks, in memory that does not grow with the number of files.  A file pair's HDUs go in step, by position; each
// pair's headers are compared by header_compare with FITS's reading of
// values.  A tile-compressed HDU is compared as the image it holds: the
// table's own keywords left out, the image's kept under Z names given
// back their names, as -k shows them.  Data units are never read.
#include "diff.h"

#include "escape_text.h"
#include "fits_tiled.h"
#include "gzip_view.h"
#include "file_list.h"
#include "fits_file.h"
#include "header_compare.h"
#include "table_out.h"

#include <errno.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hdrtweak {

namespace {

class DiffWriter {
public:
    explicit DiffWriter(table_format format) : out_(format) {}

    void begin()
    {
        static const char *const columns[] = {"FILE", "HDU", "KEYWORD", "CHANGE", "A", "B"};
        out_.begin(columns, 6);
    }

    // hdu < 0: the row is the file's (its HDU and keyword empty, or null).
    void row(const char *file, int hdu, const char *keyword, const char *change, const Side &a,
             const Side &b)
    {
        char number[24] = "";
        if (hdu >= 0)
            snprintf(number, sizeof number, "%d", hdu);
        if (!out_.json()) {
            const char *cells[] = {file, number, keyword, change, a.text, b.text};
            out_.plain_row(cells, 6);
            return;
        }
        out_.json_row_begin();
        out_.json_member("file", file, true);
        out_.json_member_raw("hdu", hdu >= 0 ? number : "null");
        if (keyword[0] != '\0' || hdu >= 0)
            out_.json_member("keyword", keyword);
        else
            out_.json_member_raw("keyword", "null");
        out_.json_member("change", change);
        out_.json_member("a", a.present ? a.kind : CellKind::missing, a.text);
        out_.json_member("b", b.present ? b.kind : CellKind::missing, b.text);
        out_.json_row_end();
    }

    void finish() { out_.finish(); }
    long rows() const { return out_.rows(); }

private:
    TableOut out_;
};

// ---- Files ----

struct DiffRun {
    const Settings &s;
    DiffWriter writer;
    CompareRules rules;
    bool trouble = false;
    const char *file = "";  // the pair's name in the rows
    int hdu = 0;
};

bool ignored_keyword(const void *context, const char *keyword)
{
    const Settings &s = *static_cast<const Settings *>(context);
    for (int i = 0; i < s.ignore_count; ++i)
        if (fnmatch(s.ignore_patterns[i], keyword, 0) == 0)
            return true;
    return false;
}

const char *difference_name(Difference difference)
{
    switch (difference) {
    case Difference::only_a:
        return "only-a";
    case Difference::only_b:
        return "only-b";
    case Difference::value:
        return "value";
    case Difference::comment:
        return "comment";
    case Difference::text_only_a:
    case Difference::text_only_b:
        return "commentary";
    case Difference::renamed:
        return "renamed";
    }
    return "";
}

void report_difference(void *context, const char *keyword, Difference difference, const Side &a,
                       const Side &b)
{
    DiffRun &run = *static_cast<DiffRun *>(context);
    run.writer.row(run.file, run.hdu, keyword, difference_name(difference), a, b);
}

// A file compared: its descriptor, and what is read of it.
struct ComparedFile {
    int fd = -1;
    byte_source source{};
    ComparedFile() = default;
    ComparedFile(const ComparedFile &) = delete;
    ComparedFile &operator=(const ComparedFile &) = delete;
    ~ComparedFile()
    {
        byte_source_free(&source);
        if (fd >= 0)
            close(fd);
    }
};

// Opens `path` to compare its headers (a gzip file: its plain view, every
// header); false with *why when it cannot be.
bool open_to_read(const char *path, ComparedFile *file, const char **why)
{
    bool not_regular = false, gzip = false;
    file->fd = open_regular_to_read(path, &not_regular);
    if (file->fd < 0) {
        *why = not_regular ? "not a regular file" : strerror(errno);
        return false;
    }
    byte_source_of_file(&file->source, file->fd);
    Outcome viewed = view_if_compressed(&file->source, path, GZIP_VIEW_EVERY_HDU, &gzip);
    if (viewed.failed) {
        // (the reason after the name the row already gives)
        static char reason[sizeof viewed.detail];
        const char *detail = strncmp(viewed.detail, path, strlen(path)) == 0
                                 ? viewed.detail + strlen(path)
                                 : viewed.detail;
        snprintf(reason, sizeof reason, "%s%s", viewed.message,
                 detail + strspn(detail, ": "));
        *why = reason;
        return false;
    }
    return true;
}

// A file that cannot be read: a row, and the status is 2.
void report_unreadable(DiffRun &run, int hdu, const char *side, const char *why)
{
    Side reason;
    reason.present = true;
    reason.kind = CellKind::string;
    reason.text = why;
    Side none;
    run.writer.row(run.file, hdu, "", "unreadable", side[0] == 'a' ? reason : none,
                   side[0] == 'b' ? reason : none);
    run.trouble = true;
}

// Why a walk over a file's HDUs stopped with an error, in words: a header
// that the file ends inside, or bytes where a header must begin, are the
// file's damage, not the system's ("No data available").
const char *walk_failure(int error)
{
    return error == ENODATA ? "damaged: a header without END before the file ends, or bytes "
                              "where a header must begin that begin none"
                            : strerror(error);
}

// One HDU's header, as compared: a compressed image's view, or itself.
struct Compared {
    unsigned char *view = nullptr;
    const unsigned char *bytes = nullptr;
    size_t length = 0;
    ~Compared() { free(view); }
    bool take(const fits_hdu_walk &walk)
    {
        free(view);
        view = nullptr;
        bytes = walk.header;
        length = static_cast<size_t>(walk.length);
        // A tile-compressed HDU is compared as the image it holds.
        if (!fits_tiled_is_image(bytes, length))
            return true;
        if (fits_tiled_image_header(walk.header, length, fits_tiled_comments_kept, &view,
                                    &length) != 0)
            return false;
        bytes = view;
        return true;
    }
};

void diff_file_pair(DiffRun &run, const char *a_path, const char *b_path)
{
    const char *why = nullptr;
    ComparedFile a_file, b_file;
    if (!open_to_read(a_path, &a_file, &why)) {
        report_unreadable(run, -1, "a", why);
        return;
    }
    if (!open_to_read(b_path, &b_file, &why)) {
        report_unreadable(run, -1, "b", why);
        return;
    }
    fits_hdu_walk a_walk{}, b_walk{};
    a_walk.source = &a_file.source;
    b_walk.source = &b_file.source;
    Compared a_header, b_header;
    for (;;) {
        // (each step's error kept where it fails: the other step's calls
        // would overwrite errno)
        int a_step = fits_header_next_hdu(&a_walk), a_error = errno;
        int b_step = fits_header_next_hdu(&b_walk), b_error = errno;
        int hdu = a_step == 1 ? a_walk.number : b_walk.number;
        if (a_step < 0 || b_step < 0) {
            report_unreadable(run, hdu, a_step < 0 ? "a" : "b",
                              walk_failure(a_step < 0 ? a_error : b_error));
            break;
        }
        if (a_step == 0 && b_step == 0)
            break;
        run.hdu = hdu;
        Side none;
        if (a_step == 0 || b_step == 0) {
            run.writer.row(run.file, hdu, "", a_step == 1 ? "only-a" : "only-b", none, none);
            continue;
        }
        if (!a_header.take(a_walk) || !b_header.take(b_walk) ||
            !compare_headers(a_header.bytes, a_header.length, b_header.bytes, b_header.length,
                             run.rules, report_difference, &run)) {
            report_unreadable(run, hdu, "a", "out of memory");
            break;
        }
    }
    fits_header_walk_free(&a_walk);
    fits_header_walk_free(&b_walk);
}

// A walk of one directory, giving paths relative to it.
class Walk {
public:
    explicit Walk(char *directory) : names_(&directory_, 1), directory_(directory)
    {
        names_.expand_directories();
        prefix_ = strlen(directory);
        advance();
    }
    bool done() const { return done_; }
    const char *path() const { return path_; }
    const char *relative() const
    {
        const char *rest = path_ + prefix_;
        while (*rest == '/')
            ++rest;
        return rest;
    }
    bool failed() const { return failed_; }
    const Outcome &problem() const { return problem_; }
    void advance()
    {
        FileList::Next next = names_.next(&path_, &problem_);
        done_ = next == FileList::Next::end;
        failed_ = next == FileList::Next::list_failed;
    }

private:
    FileList names_;
    char *directory_;
    size_t prefix_ = 0;
    const char *path_ = "";
    Outcome problem_;
    bool done_ = false, failed_ = false;
};

// `relative` below `directory`, when it is a regular file there (not
// followed through a link): its path, malloc'd; else null.
char *counterpart(const char *directory, const char *relative)
{
    size_t length = strlen(directory) + 1 + strlen(relative) + 1;
    char *path = static_cast<char *>(malloc(length));
    if (path == nullptr)
        return nullptr;
    snprintf(path, length, "%s/%s", directory, relative);
    struct stat status;
    if (lstat(path, &status) == 0 && S_ISREG(status.st_mode))
        return path;
    free(path);
    return nullptr;
}

// The directories' files: A's each with B's of the same relative path, or
// alone, then B's that A lacks.  Each side is walked once, in the order
// its directories give, and a counterpart is looked up by its name, so
// that memory does not grow with the number of files.
void diff_directories(DiffRun &run, char *a_directory, char *b_directory)
{
    Side none;
    for (Walk a(a_directory); !a.done(); a.advance()) {
        if (a.failed()) {
            print_file_failure(a.problem());
            run.trouble = true;
            continue;
        }
        run.file = a.relative();
        char *other = counterpart(b_directory, a.relative());
        if (other != nullptr)
            diff_file_pair(run, a.path(), other);
        else
            run.writer.row(run.file, -1, "", "only-a", none, none);
        free(other);
    }
    for (Walk b(b_directory); !b.done(); b.advance()) {
        if (b.failed()) {
            print_file_failure(b.problem());
            run.trouble = true;
            continue;
        }
        char *other = counterpart(a_directory, b.relative());
        if (other == nullptr) {
            run.file = b.relative();
            run.writer.row(run.file, -1, "", "only-b", none, none);
        }
        free(other);
    }
}

bool is_directory(const char *path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

int run_diff(const Settings &s)
{
    char *a = s.files[0], *b = s.files[1];
    struct stat status;
    const char *sides[] = {a, b};
    for (const char *side : sides)
        if (stat(side, &status) != 0) {
            int error = errno;
            fputs("hdrtweak: --diff: ", stderr);
            escape_write(side, strlen(side), 1, stderr);
            fprintf(stderr, ": %s\n", strerror(error));
            return 2;
        }
    bool a_directory = is_directory(a), b_directory = is_directory(b);
    if (a_directory != b_directory) {
        fputs("hdrtweak: --diff compares two files or two directories: ", stderr);
        escape_write(a_directory ? a : b, strlen(a_directory ? a : b), 1, stderr);
        fputs(" is a directory and ", stderr);
        escape_write(a_directory ? b : a, strlen(a_directory ? b : a), 1, stderr);
        fputs(" is not\n", stderr);
        return 2;
    }
    DiffRun run{s, DiffWriter(s.format), CompareRules()};
    run.rules.fits_values = true;
    run.rules.tolerance = s.tolerance > 0 ? s.tolerance : 0;
    run.rules.ignore_comments = s.ignore_comments;
    run.rules.ignored = s.ignore_count > 0 ? ignored_keyword : nullptr;
    run.rules.ignored_context = &s;
    run.writer.begin();
    if (a_directory) {
        diff_directories(run, a, b);
    } else {
        run.file = a;
        diff_file_pair(run, a, b);
    }
    run.writer.finish();
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("hdrtweak: Error writing to standard output\n", stderr);
        return 2;
    }
    return run.trouble ? 2 : run.writer.rows() > 0 ? 1 : 0;
}

} // namespace hdrtweak
