// The change log: each journal record holds a header before and after
// one change, which header_compare compares keyword by keyword (values as
// text: any change of a value's bytes is a change; a card gone and one come
// with the same value and comment is a rename).  Rows come oldest record
// first; within a record, the header before's order, then what came, in
// the header after's order.
#include "changes.h"

#include "cells.h"
#include "header_compare.h"
#include "escape_text.h"
#include "journal.h"
#include "journal_console.h"
#include "keywords.h"
#include "table_text.h"

#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace hdrtweak {

namespace {

class LogWriter {
public:
    explicit LogWriter(TableFormat format)
        : format_(format == TableFormat::csv    ? table_csv
                  : format == TableFormat::json ? table_json
                                                : table_tsv),
          escape_(escape_is_terminal(stdout) != 0)
    {
    }

    void begin()
    {
        if (format_ == table_json) {
            fputs("[", stdout);
            return;
        }
        static const char *const columns[] = {"TIME",    "TOOL",   "FILE",  "HDU",   "KEYWORD",
                                              "CHANGE",  "BEFORE", "AFTER", "UNDONE"};
        for (int c = 0; c < 9; ++c)
            table_write_cell(stdout, format_, columns[c], c == 0, escape_);
        table_end_row(stdout, format_);
    }

    void row(const journal_logged_change &record, const char *keyword, const char *change,
             const Side &before, const Side &after)
    {
        char hdu[24] = "";
        if (record.hdu >= 0)
            snprintf(hdu, sizeof hdu, "%d", record.hdu);
        if (format_ == table_json) {
            fputs(rows_++ > 0 ? ",\n  {\"time\": " : "\n  {\"time\": ", stdout);
            table_write_json_string(stdout, record.time);
            fputs(", \"tool\": ", stdout);
            table_write_json_string(stdout, record.tool);
            fputs(", \"file\": ", stdout);
            table_write_json_string(stdout, record.path);
            fputs(", \"hdu\": ", stdout);
            fputs(record.hdu >= 0 ? hdu : "null", stdout);
            fputs(", \"keyword\": ", stdout);
            table_write_json_string(stdout, keyword);
            fputs(", \"change\": ", stdout);
            table_write_json_string(stdout, change);
            fputs(", \"before\": ", stdout);
            json_value(before);
            fputs(", \"after\": ", stdout);
            json_value(after);
            fputs(record.undone ? ", \"undone\": true}" : ", \"undone\": false}", stdout);
            return;
        }
        const char *cells[] = {record.time, record.tool,  record.path, hdu,
                               keyword,     change,       before.text, after.text,
                               record.undone ? "undone" : ""};
        for (int c = 0; c < 9; ++c)
            table_write_cell(stdout, format_, cells[c], c == 0, escape_);
        table_end_row(stdout, format_);
    }

    void finish()
    {
        if (format_ == table_json)
            fputs(rows_ > 0 ? "\n]\n" : "]\n", stdout);
    }

private:
    // Typed as -k types a JSON cell.
    static void json_value(const Side &side)
    {
        if (!side.present || side.kind == CellKind::missing || side.kind == CellKind::undefined) {
            fputs("null", stdout);
        } else if (side.kind == CellKind::logical) {
            fputs(side.text[0] == 'T' ? "true" : "false", stdout);
        } else if (side.kind == CellKind::number) {
            table_write_json_number(stdout, side.text);
        } else {
            table_write_json_string(stdout, side.text);
        }
    }

    table_format format_;
    bool escape_;
    long rows_ = 0;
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
