// The change log: each journal record holds a header before and after
// one change, which header_compare compares keyword by keyword (values as
// text: any change of a value's bytes is a change; a card gone and one come
// with the same value and comment is a rename).  Rows come oldest record
// first; within a record, the header before's order, then what came, in
// the header after's order.
#include "changes.h"

#include "cells.h"
#include "header_compare.h"
#include "journal.h"
#include "journal_console.h"
#include "table_out.h"

#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace hdrtweak {

namespace {

// The log's rows, one per changed keyword.
class LogWriter {
public:
    explicit LogWriter(table_format format) : out_(format) {}

    void begin()
    {
        static const char *const columns[] = {"TIME",   "TOOL",  "FILE",  "HDU",   "KEYWORD",
                                              "CHANGE", "BEFORE", "AFTER", "UNDONE"};
        out_.begin(columns, 9);
    }

    void row(const journal_logged_change &record, const char *keyword, const char *change,
             const Side &before, const Side &after)
    {
        char hdu[24] = "";
        if (record.hdu >= 0)
            snprintf(hdu, sizeof hdu, "%d", record.hdu);
        if (!out_.json()) {
            const char *cells[] = {record.time, record.tool,  record.path, hdu,
                                   keyword,     change,       before.text, after.text,
                                   record.undone ? "undone" : ""};
            out_.plain_row(cells, 9);
            return;
        }
        out_.json_row_begin();
        out_.json_member("time", record.time, true);
        out_.json_member("tool", record.tool);
        out_.json_member("file", record.path);
        out_.json_member_raw("hdu", record.hdu >= 0 ? hdu : "null");
        out_.json_member("keyword", keyword);
        out_.json_member("change", change);
        out_.json_member("before", before.present ? before.kind : CellKind::missing, before.text);
        out_.json_member("after", after.present ? after.kind : CellKind::missing, after.text);
        out_.json_member_raw("undone", record.undone ? "true" : "false");
        out_.json_row_end();
    }

    void finish() { out_.finish(); }

private:
    TableOut out_;
};

struct LogRun {
    LogWriter writer;
    bool out_of_memory;
    const journal_logged_change *record;  // the one being compared
};

const char *change_name(Difference difference)
{
    switch (difference) {
    case Difference::only_a:
    case Difference::text_only_a:
        return "removed";
    case Difference::only_b:
    case Difference::text_only_b:
        return "added";
    case Difference::value:
        return "value";
    case Difference::comment:
        return "comment";
    case Difference::renamed:
        return "renamed";
    }
    return "";
}

void log_difference(void *context, const char *keyword, Difference difference,
                    const Side &before, const Side &after)
{
    LogRun *run = static_cast<LogRun *>(context);
    run->writer.row(*run->record, keyword, change_name(difference), before, after);
}

// The rows of one record: its headers compared as text, every byte that
// changed a value a change, renames found.
bool log_record(LogRun *run, const journal_logged_change &record)
{
    // A record written ahead whose change its run never marked done (the
    // run was killed, or the write failed and was taken back): one row
    // that says so, never the change it planned.
    if (record.interrupted) {
        Side none;
        run->writer.row(record, "", "interrupted", none, none);
        return true;
    }
    CompareRules rules;
    rules.find_renames = true;
    run->record = &record;
    return compare_headers(record.before, record.before_length, record.after,
                           record.after_length, rules, log_difference, run);
}

void each_record(void *context, const journal_logged_change *record)
{
    LogRun *run = static_cast<LogRun *>(context);
    if (!run->out_of_memory && !log_record(run, *record))
        run->out_of_memory = true;
}

} // namespace

int run_changes(const Settings &s, const char *const *journals, size_t count)
{
    static char tool[] = "hdrtweak";
    journal_undo_options options{tool, 1, nullptr, -1, journal_console_report, tool};
    LogRun run{LogWriter(s.format), false, nullptr};
    run.writer.begin();
    int status = journal_read_changes(journals, count, &options, each_record, &run);
    run.writer.finish();
    if (run.out_of_memory) {
        fputs("hdrtweak: out of memory writing the change log\n", stderr);
        status = 1;
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("hdrtweak: Error writing to standard output\n", stderr);
        status = 1;
    }
    return status == 0 ? 0 : 1;
}

} // namespace hdrtweak
