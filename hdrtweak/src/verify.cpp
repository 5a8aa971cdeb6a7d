// --verify.  Each file is opened for reading (a FIFO or a device is no
// file to verify, and is not opened so as to block), read once from its
// first byte to its last by fits_verify_file, and its HDUs written as rows
// as they pass.
#include "verify.h"

#include "fits_checksum.h"
#include "fits_file.h"
#include "fits_tiled.h"
#include "fits_tiles.h"
#include "gzip_view.h"
#include "table_out.h"

#include <errno.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace hdrtweak {

namespace {

// Reads of about 256 KiB: large enough that the disk's speed, not the
// calls', sets the pace, and small enough that the bytes a read copies are
// still in the processor's cache when they are summed (4 MiB reads made
// the verifier half again as slow as cat from a warm page cache; 256 KiB,
// a fifth).
constexpr size_t read_length = 91 * 2880;

const char *verdict_name(fits_sum_verdict verdict)
{
    return verdict == fits_sum_ok ? "ok" : verdict == fits_sum_bad ? "bad" : "missing";
}

// The sums of the image a tile-compressed HDU holds, as its row shows
// them: ok, bad or missing as CHECKSUM and DATASUM are; "lossy" where the
// image was quantized (its sums describe values the file no longer
// holds); "unchecked" where its tiles are not decoded here (HCOMPRESS_1).
// Other HDUs have none (an empty cell, null in JSON).
struct ImageSums {
    bool present = false;
    const char *checksum = "";
    const char *datasum = "";
    bool bad = false;
    bool impossible = false;  // the cards describe no image: a problem of the HDU
};

const char *image_verdict_name(fits_sum_verdict verdict, fits_tiles_outcome outcome,
                               fits_tiled_comments way = fits_tiled_comments_kept)
{
    if (verdict == fits_sum_unverifiable)
        return "unverifiable";
    if (verdict == fits_sum_ok && fits_tiled_way_name(way)[0] != '\0')
        return "ok-astropy";  // (the way astropy rebuilds the header matched)
    if (verdict != fits_sum_unchecked)
        return verdict_name(verdict);
    return outcome == fits_tiles_lossy ? "lossy" : outcome == fits_tiles_damaged ? "bad"
                                                                                 : "unchecked";
}

// Judges the image of the HDU whose header starts at `offset`, when it is
// a tile-compressed one.  -1 with errno when a read fails.
int judge_image(const byte_source *source, long long offset, ImageSums *sums)
{
    unsigned char *header = nullptr;
    size_t capacity = 0;
    long long on_disk = 0;
    long long length = fits_header_read(source, offset, &header, &capacity, &on_disk);
    int result = 0;
    if (length >= 0 && fits_tiled_is_image(header, static_cast<size_t>(length))) {
        fits_tiles_outcome outcome = fits_tiles_unsupported;
        uint32_t datasum = 0;
        fits_sum_verdict checksum = fits_sum_missing, data = fits_sum_missing;
        fits_tiled_comments way = fits_tiled_comments_kept;
        result = fits_tiles_image_sum(source, offset + length, header, static_cast<size_t>(length),
                                      &outcome, &datasum);
        if (result == 0)
            result = fits_checksum_judge_image(header, static_cast<size_t>(length),
                                               outcome == fits_tiles_summed ? &datasum : nullptr,
                                               &checksum, &data, &way);
        sums->present = true;
        sums->checksum = image_verdict_name(checksum, outcome, way);
        sums->datasum = image_verdict_name(data, outcome);
        sums->impossible = outcome == fits_tiles_impossible;
        sums->bad = strcmp(sums->checksum, "bad") == 0 || strcmp(sums->datasum, "bad") == 0 ||
                    sums->impossible;
    }
    int error = errno;
    free(header);
    errno = error;
    return result;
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
    {FITS_VERIFY_TRUNCATED, "truncated"},
    {FITS_VERIFY_TILED_IMPOSSIBLE, "tiled-image-impossible"},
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
    TableOut out;
    bool require_checksums;
    const char *file;  // the file being read
    const byte_source *source;  // read at offsets too (a plain file), or null
    bool bad;
    int read_error;    // errno of a read that failed judging an image, or 0
};

VerifyRun::VerifyRun() = default;

VerifyRun::~VerifyRun()
{
    if (parts_ == nullptr)
        return;
    free(parts_->buffer);
    parts_->~Parts();
    free(parts_);
}

Outcome VerifyRun::begin(const Settings &s)
{
    settings_ = &s;
    void *memory = malloc(sizeof(Parts));
    unsigned char *buffer = static_cast<unsigned char *>(malloc(read_length));
    if (memory == nullptr || buffer == nullptr) {
        free(memory);
        free(buffer);
        return failure("Out of memory", "");
    }
    parts_ = new (memory) Parts{buffer, TableOut(s.format), s.require_checksums, "", nullptr, false, 0};
    rows_to_terminal_ = parts_->out.to_terminal();
    static const char *const columns[] = {"FILE",     "HDU",     "CHECKSUM", "DATASUM",
                                          "PROBLEMS", "ZHECKSUM", "ZDATASUM"};
    parts_->out.begin(columns, 7);
    return success();
}

namespace {

// Opens `name` to verify it, or says why it cannot be.
int open_to_verify(const char *name, Outcome *problem)
{
    bool not_regular = false;
    int fd = open_regular_to_read(name, &not_regular);
    if (fd < 0)
        *problem = not_regular ? failure("Not a regular file: ", name)
                               : failure_with_reason("Error opening file: ", name, errno);
    return fd;
}

} // namespace

Outcome VerifyRun::verify(const char *name)
{
    Outcome problem = success();
    int fd = open_to_verify(name, &problem);
    if (fd < 0)
        return problem;
    byte_source file{};
    byte_source_of_file(&file, fd);
    parts_->file = name;
    parts_->source = &file;
    parts_->bad = false;
    parts_->read_error = 0;
    auto write_row = [](void *context, const fits_hdu_verdict *verdict) {
        Parts &p = *static_cast<Parts *>(context);
        bool bad = verdict->checksum == fits_sum_bad || verdict->datasum == fits_sum_bad ||
                   verdict->problems != 0 ||
                   (p.require_checksums && (verdict->checksum == fits_sum_missing ||
                                            verdict->datasum == fits_sum_missing));
        ImageSums image;
        if (verdict->tiled_image && p.source == nullptr) {
            // (a gzip file is read once, in sequence: the tiles are gone by)
            image = ImageSums{true, "unchecked", "unchecked", false};
        } else if (verdict->tiled_image && judge_image(p.source, verdict->offset, &image) != 0 &&
                   p.read_error == 0) {
            p.read_error = errno;
        }
        bad |= image.bad;
        p.bad |= bad;
        const unsigned problem_bits =
            verdict->problems | (image.impossible ? FITS_VERIFY_TILED_IMPOSSIBLE : 0u);
        char hdu[24], problems[160];
        snprintf(hdu, sizeof hdu, "%d", verdict->hdu);
        if (p.out.json()) {
            // (the problems' names are plain words: no escaping needed)
            char list[200];
            problems_text(problem_bits, "\", \"", problems);
            snprintf(list, sizeof list, "[%s%s%s]", problems[0] != '\0' ? "\"" : "", problems,
                     problems[0] != '\0' ? "\"" : "");
            p.out.json_row_begin();
            p.out.json_member("file", p.file, true);
            p.out.json_member_raw("hdu", hdu);
            p.out.json_member("checksum", verdict_name(verdict->checksum));
            p.out.json_member("datasum", verdict_name(verdict->datasum));
            p.out.json_member_raw("problems", list);
            if (image.present) {
                p.out.json_member("zhecksum", image.checksum);
                p.out.json_member("zdatasum", image.datasum);
            } else {
                p.out.json_member_raw("zhecksum", "null");
                p.out.json_member_raw("zdatasum", "null");
            }
            p.out.json_row_end();
            return;
        }
        problems_text(problem_bits, ",", problems);
        const char *cells[] = {p.file,   hdu,           verdict_name(verdict->checksum),
                               verdict_name(verdict->datasum), problems, image.checksum,
                               image.datasum};
        p.out.plain_row(cells, 7);
    };
    int status;
    gzip_view_kind kind = gzip_view_sniff(&file);
    gzip_view_facts facts{};
    if (kind == gzip_view_plain) {
        status = fits_verify_file(&file, parts_->buffer, read_length, write_row, parts_);
    } else if (kind != gzip_view_gzip) {
        close(fd);
        return refuse_compressed(name, kind);
    } else {
        // A gzip file's plain bytes, inflated as they are verified.
        gzip_view_stream *stream = gzip_view_stream_open(fd, &facts);
        auto read_plain = [](void *source, unsigned char *bytes, size_t length, size_t *got) {
            *got = 0;
            while (*got < length) {
                long long n = gzip_view_stream_read(static_cast<gzip_view_stream *>(source),
                                                    bytes + *got, length - *got);
                if (n < 0)
                    return -1;
                if (n == 0)
                    break;
                *got += static_cast<size_t>(n);
            }
            return 0;
        };
        parts_->source = nullptr;
        status = stream == nullptr ? -1
                                   : fits_verify_stream(read_plain, stream, parts_->buffer,
                                                        read_length, write_row, parts_);
        gzip_view_stream_close(stream);
    }
    int error = errno;
    if (status != 0 && error == EBADMSG && facts.refusal != nullptr) {
        close(fd);
        found_bad_ |= parts_->bad;
        return failure_because("Damaged gzip-compressed file: ", name, facts.refusal);
    }
    if (status == 0 && parts_->read_error != 0) {
        status = -1;
        error = parts_->read_error;
    }
    close(fd);
    found_bad_ |= parts_->bad;
    if (status != 0)
        return failure_with_reason("Error reading file: ", name, error);
    if (ferror(stdout))
        return failure("Error writing to standard output", "");
    return success();
}

void VerifyRun::finish()
{
    parts_->out.finish();
}

} // namespace hdrtweak
