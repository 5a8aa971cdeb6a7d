// The summary of a run for the engine that ran it (a Slurm task, a GNU
// parallel job): one JSON document, written when the run ends, to a file
// that is replaced whole (a temporary name, synced, then renamed, so that
// a task killed at any point leaves the old summary or none) or to stdout.
//
//   {"tool": "obsfix", "version": "1.0.0",
//    "arguments": ["obsfix", "--shard", "2/4", ...],
//    "shard": {"k": 2, "n": 4},                  (null without --shard)
//    "list": "list_all.dat", "list_read": true,
//    "start": "2026-12-13T00:10:00.123Z", "end": "2026-12-13T00:10:02.456Z",
//    "seconds": 2.333, "files_per_second": 1234.5,
//    "counts": {"files": 2880, "updated": 2879, "failed": 1, "references": 3,
//               "by_status": {"0": 2879, "202": 1}},
//    "failed": [{"file": "n1_0007.fits", "status": 202,
//                "reason": "keyword DATE-BEG not found (status 202: ...)"}]}
//
// It belongs to the program, not to obsfix_core: it writes to the user.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace obsfix {

struct FailedFile {
    std::string file;
    int status = 0;
    std::string reason;
};

struct RunSummary {
    std::vector<std::string> arguments;
    long shard_k = 0, shard_n = 0;  // n 0: no shard
    std::string list;               // the list read ("-": standard input)
    bool list_read = true;
    double start = 0, end = 0;      // seconds since the epoch
    long updated = 0, failed = 0, references = 0;
    std::map<int, long> by_status;
    std::vector<FailedFile> failures;  // files left as they were
    std::vector<FailedFile> warnings;  // files written, with a status other than 0
};

// Why `path` may not take the summary, or null when it may: "-", a name
// not there yet, an empty file, a symbolic link (replaced, never followed)
// or a summary obsfix wrote.  The summary replaces its target whole, so an
// image, a list or a journal named by mistake is never its target.
const char *summary_target_refusal(const char *path);

// Seconds since the epoch, to the microsecond.
double wall_clock_now();

// The summary as JSON, one line and a line end.
std::string summary_json(const RunSummary &summary);

// Writes the summary to `path` as a whole new file ("-": standard output).
// Returns 0, or an errno value.
int write_summary(const char *path, const RunSummary &summary);

} // namespace obsfix
