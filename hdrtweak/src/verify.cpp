// --verify.  Each file is opened for reading (a FIFO or a device is no
// file to verify, and is not opened so as to block), read once from its
// first byte to its last by fits_verify_file, and its HDUs written as rows
// as they pass.
#include "verify.h"

#include "escape_text.h"
#include "fits_checksum.h"
#include "table_text.h"

#include <errno.h>
#include <fcntl.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hdrtweak {

namespace {

// Large reads: the disk's speed, not the calls', sets the pace.
constexpr size_t read_length = 1456 * 2880;  // about 4 MiB, whole blocks

const char *verdict_name(fits_sum_verdict verdict)
{
    return verdict == fits_sum_ok ? "ok" : verdict == fits_sum_bad ? "bad" : "missing";
}

struct ProblemName {
    unsigned bit;
    const char *name;
};
constexpr ProblemName problem_names[] = {
    {FITS_VERIFY_NOT_FITS, "not-fits"},
    {FITS_VERIFY_NO_END, "no-end"},
    {FITS_VERIFY_NOT_TEXT, "header-not-text"},
    {FITS_VERIFY_DATA_SHORT, "data-short"},
    {FITS_VERIFY_FILL_NOT_ZERO, "fill-not-zero"},
    {FITS_VERIFY_TRAILING, "trailing-bytes"},
    {FITS_VERIFY_NO_LAYOUT, "no-data-length"},
};

// The problems' names, separated by `separator`.
void problems_text(unsigned problems, const char *separator, char (&text)[160])
{
    text[0] = '\0';
    for (const ProblemName &problem : problem_names)
        if ((problems & problem.bit) != 0) {
            if (text[0] != '\0')
                strncat(text, separator, sizeof text - strlen(text) - 1);
            strncat(text, problem.name, sizeof text - strlen(text) - 1);
        }
}

} // namespace

struct VerifyRun::Parts {
    unsigned char *buffer;
    table_format format;
    bool escape;
    bool require_checksums;
    long rows;
    const char *file;  // the file being read
    bool bad;
};

VerifyRun::VerifyRun() = default;

VerifyRun::~VerifyRun()
{
    if (parts_ == nullptr)
        return;
    free(parts_->buffer);
    free(parts_);
}

Outcome VerifyRun::begin(const Settings &s)
{
    settings_ = &s;
    parts_ = static_cast<Parts *>(calloc(1, sizeof(Parts)));
    if (parts_ == nullptr || (parts_->buffer = static_cast<unsigned char *>(malloc(read_length))) ==
                                 nullptr)
        return failure("Out of memory", "");
    parts_->format = s.format == TableFormat::csv    ? table_csv
                     : s.format == TableFormat::json ? table_json
                                                     : table_tsv;
    parts_->escape = escape_is_terminal(stdout) != 0;
    parts_->require_checksums = s.require_checksums;
    rows_to_terminal_ = parts_->escape;
    if (parts_->format == table_json) {
        fputs("[", stdout);
        return success();
    }
    static const char *const columns[] = {"FILE", "HDU", "CHECKSUM", "DATASUM", "PROBLEMS"};
    for (int c = 0; c < 5; ++c)
        table_write_cell(stdout, parts_->format, columns[c], c == 0, parts_->escape);
    table_end_row(stdout, parts_->format);
    return success();
}

namespace {

// Opens `name` to read, never blocking on a FIFO, and only a regular file.
int open_to_verify(const char *name, Outcome *problem)
{
    int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *problem = failure_with_reason("Error opening file: ", name, errno);
        return -1;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *problem = failure("Not a regular file: ", name);
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

Outcome VerifyRun::verify(const char *name)
{
    Outcome problem = success();
    int fd = open_to_verify(name, &problem);
    if (fd < 0)
        return problem;
    parts_->file = name;
    parts_->bad = false;
    auto write_row = [](void *context, const fits_hdu_verdict *verdict) {
        Parts &p = *static_cast<Parts *>(context);
        bool bad = verdict->checksum == fits_sum_bad || verdict->datasum == fits_sum_bad ||
                   verdict->problems != 0 ||
                   (p.require_checksums && (verdict->checksum == fits_sum_missing ||
                                            verdict->datasum == fits_sum_missing));
        p.bad |= bad;
        char hdu[24], problems[160];
        snprintf(hdu, sizeof hdu, "%d", verdict->hdu);
        if (p.format == table_json) {
            problems_text(verdict->problems, "\", \"", problems);
            fputs(p.rows++ > 0 ? ",\n  {\"file\": " : "\n  {\"file\": ", stdout);
            table_write_json_string(stdout, p.file);
            fprintf(stdout, ", \"hdu\": %s, \"checksum\": \"%s\", \"datasum\": \"%s\", "
                            "\"problems\": [%s%s%s]}",
                    hdu, verdict_name(verdict->checksum), verdict_name(verdict->datasum),
                    problems[0] != '\0' ? "\"" : "", problems, problems[0] != '\0' ? "\"" : "");
            return;
        }
        problems_text(verdict->problems, ",", problems);
        const char *cells[] = {p.file, hdu, verdict_name(verdict->checksum),
                               verdict_name(verdict->datasum), problems};
        for (int c = 0; c < 5; ++c)
            table_write_cell(stdout, p.format, cells[c], c == 0, p.escape);
        table_end_row(stdout, p.format);
    };
    int status = fits_verify_file(fd, parts_->buffer, read_length, write_row, parts_);
    int error = errno;
    close(fd);
    found_bad_ |= parts_->bad;
    if (rows_to_terminal_)
        fflush(stdout);
    if (status != 0)
        return failure_with_reason("Error reading file: ", name, error);
    if (ferror(stdout))
        return failure("Error writing to standard output", "");
    return success();
}

void VerifyRun::finish()
{
    if (parts_->format == table_json)
        fputs(parts_->rows > 0 ? "\n]\n" : "]\n", stdout);
}

} // namespace hdrtweak
