// Undo's reading of a journal, on arbitrary bytes, as a dry run (which
// reads the files records name but changes nothing): every line is either
// taken as a record, whole and consistent, or passed over; nothing crashes,
// leaks or reads out of bounds.
#include "journal.h"
#include "journal_console.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char dir[] = "/tmp/journal_undo_fuzz.XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0)
        abort();
    if (freopen("/dev/null", "w", stdout) == nullptr)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *journal = fopen("journal.jsonl", "wb");
    if (journal == nullptr || fwrite(data, 1, size, journal) != size)
        abort();
    fclose(journal);
    if (chmod("journal.jsonl", 0600) != 0)  // a journal others can write is refused unread
        abort();
    static char tool[] = "fuzz";
    journal_undo_options options{tool, 1, nullptr, -1, journal_console_report, tool};
    int status = journal_undo("journal.jsonl", &options);
    if (status < 0 || status > 2)
        abort();
    return 0;
}
