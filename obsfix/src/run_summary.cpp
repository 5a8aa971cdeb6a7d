/*
 * Turns a RunSummary into one JSON line and writes it where the run was told to. summary_json
 * appends to a string in a fixed key order, escaping each string through table_write_json_string
 * into a memory stream and stamping times as UTC with milliseconds. write_summary sends the text
 * to stdout for "-", or else checks the target with summary_target_refusal and publishes it
 * through replace_publish. The refusal recognizes an earlier summary by the opening bytes
 * summary_json always writes first.
 */
#include "run_summary.h"

#include "safe_replace.h"
#include "table_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits.h>

namespace obsfix {

namespace {

std::string iso_time(double seconds)
{
    time_t whole = static_cast<time_t>(seconds);
    struct tm utc;
    gmtime_r(&whole, &utc);
    char text[64];
    // The fraction is truncated, not rounded, so the stamp never runs ahead of tm_sec; the clamp
    // keeps a product that floating error brings to 1000 within three digits.
    int milliseconds = static_cast<int>((seconds - static_cast<double>(whole)) * 1000.0);
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  milliseconds < 1000 ? milliseconds : 999);
    return text;
}

// A JSON string, by the tables' rules (table_text.h).
std::string json_string(const std::string &text)
{
    char *bytes = nullptr;
    std::size_t length = 0;
    // The escaper writes to a FILE, so a memory stream collects its output; if the stream cannot
    // be made the value is an empty JSON string, keeping the document whole.
    std::FILE *out = open_memstream(&bytes, &length);
    if (out == nullptr)
        return "\"\"";
    table_write_json_string(out, text.c_str());
    // bytes and length are final only once the stream is closed, so it is closed before they are
    // copied; the buffer is then the caller's to free.
    std::fclose(out);
    std::string json(bytes, length);
    std::free(bytes);
    return json;
}

} // namespace

// Real time, not monotonic, because start and end are printed as calendar stamps by iso_time.
double wall_clock_now()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string summary_json(const RunSummary &s)
{
    // The text must begin with exactly summary_opening's bytes: summary_target_refusal takes an
    // existing file as a target only when it starts with them.
    std::string json = "{\"tool\": \"obsfix\", \"version\": " + json_string(FITSTOOLS_VERSION) +
                       ", \"arguments\": [";
    for (std::size_t i = 0; i < s.arguments.size(); ++i)
        json += (i > 0 ? ", " : "") + json_string(s.arguments[i]);
    json += "], \"shard\": ";
    // A shard_n of 0 means no shard and writes null; k 2 and n 4 write {"k": 2, "n": 4}.
    json += s.shard_n > 0 ? "{\"k\": " + std::to_string(s.shard_k) +
                                ", \"n\": " + std::to_string(s.shard_n) + "}"
                          : std::string("null");
    json += ", \"list\": " + json_string(s.list);
    json += std::string(", \"list_read\": ") + (s.list_read ? "true" : "false");
    double seconds = s.end - s.start;
    // Files counts updated and failed, not references; the rate is 0 when no time passed, and 2880
    // files in 2.333 s give 1234.5.
    long files = s.updated + s.failed;
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, ", \"seconds\": %.3f, \"files_per_second\": %.1f",
                  seconds, seconds > 0 ? static_cast<double>(files) / seconds : 0.0);
    json += ", \"start\": \"" + iso_time(s.start) + "\", \"end\": \"" + iso_time(s.end) + "\"";
    json += numbers;
    json += ", \"counts\": {\"files\": " + std::to_string(files) +
            ", \"updated\": " + std::to_string(s.updated) +
            ", \"failed\": " + std::to_string(s.failed) +
            ", \"references\": " + std::to_string(s.references) + ", \"by_status\": {";
    const char *separator = "";
    // The map yields statuses in ascending order; each int key is written as a JSON string, since
    // JSON object keys must be strings.
    for (const auto &[status, count] : s.by_status) {
        json += separator + std::string("\"") + std::to_string(status) +
                "\": " + std::to_string(count);
        separator = ", ";
    }
    json += "}}, \"failed\": [";
    separator = "";
    for (const FailedFile &f : s.failures) {
        json += separator + std::string("{\"file\": ") + json_string(f.file) +
                ", \"status\": " + std::to_string(f.status) +
                ", \"reason\": " + json_string(f.reason) + "}";
        separator = ", ";
    }
    json += "], \"warnings\": [";
    separator = "";
    for (const FailedFile &f : s.warnings) {
        json += separator + std::string("{\"file\": ") + json_string(f.file) +
                ", \"status\": " + std::to_string(f.status) +
                ", \"reason\": " + json_string(f.reason) + "}";
        separator = ", ";
    }
    json += "]}\n";
    return json;
}

namespace {

// The bytes every summary_json result starts with; the comparison drops the terminating NUL,
// leaving 17 bytes.
constexpr char summary_opening[] = "{\"tool\": \"obsfix\"";

} // namespace

const char *summary_target_refusal(const char *path)
{
    // Standard output and a name not there yet are allowed; any other lstat failure refuses.
    if (std::strcmp(path, "-") == 0)
        return nullptr;
    struct stat status;
    if (lstat(path, &status) != 0)
        return errno == ENOENT ? nullptr : "it cannot be looked at";
    // A symbolic link is allowed because the rename that publishes replaces the link itself, never
    // the file it points to.
    if (S_ISLNK(status.st_mode))
        return nullptr;
    if (!S_ISREG(status.st_mode))
        return "it is not a regular file";
    // An empty file has nothing to compare and is taken as a target.
    if (status.st_size == 0)
        return nullptr;
    // O_NOFOLLOW and O_NONBLOCK keep a link or FIFO put at the name after lstat from being
    // followed or blocking the open.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "it cannot be read";
    char opening[sizeof summary_opening - 1];
    ssize_t got = pread(fd, opening, sizeof opening, 0);
    close(fd);
    // A file shorter than the opening, or with other first bytes, is refused.
    if (got != static_cast<ssize_t>(sizeof opening) ||
        std::memcmp(opening, summary_opening, sizeof opening) != 0)
        return "it is not a summary of obsfix (an image, a list or a journal?), and is left as it is";
    return nullptr;
}

int write_summary(const char *path, const RunSummary &summary)
{
    std::string json = summary_json(summary);
    if (std::strcmp(path, "-") == 0) {
        if (std::fwrite(json.data(), 1, json.size(), stdout) != json.size() ||
            std::fflush(stdout) != 0)
            return errno != 0 ? errno : EIO;
        return 0;
    }
    // Checked again at the end: a file put at the name during the run is
    // never replaced either.
    if (summary_target_refusal(path) != nullptr)
        return EEXIST;
    // The new summary is written whole under a name of its own beside the
    // old one, synced, then renamed over it (safe_replace's publication): a
    // reader (or a task killed here) sees the old summary or the new one,
    // never a part.
    mode_t mask = umask(0);
    // umask can be read only by setting it, so the old mask is put back at once; with 022 the
    // summary is created 0644, as a plain create with 0666 would be.
    umask(mask);
    if (replace_publish(path, "obsfix-summary", json.data(), json.size(), 0666 & ~mask) != 0)
        return errno;
    return 0;
}

} // namespace obsfix
