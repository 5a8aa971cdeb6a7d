// hdrtweak --verify FILE|DIR...: one row per HDU, whether its CHECKSUM
// and DATASUM verify and what is wrong with its bytes, each file read once
// from start to end.
#pragma once

#include "report.h"
#include "settings.h"

namespace hdrtweak {

class VerifyRun {
public:
    VerifyRun();
    ~VerifyRun();
    VerifyRun(const VerifyRun &) = delete;
    VerifyRun &operator=(const VerifyRun &) = delete;

    // Writes the header row.
    Outcome begin(const Settings &s);
    // Reads one file and writes its rows; a file that cannot be read fails.
    Outcome verify(const char *name);
    void finish();
    bool rows_to_terminal() const { return rows_to_terminal_; }
    // Whether an HDU was bad: a sum that did not verify, a problem, or
    // (with --require-checksums) a sum missing.
    bool found_bad() const { return found_bad_; }

private:
    struct Parts;
    const Settings *settings_ = nullptr;
    Parts *parts_ = nullptr;
    bool rows_to_terminal_ = false;
    bool found_bad_ = false;
};

} // namespace hdrtweak
