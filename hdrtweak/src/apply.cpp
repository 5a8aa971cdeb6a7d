// --apply TABLE.
//
// The table is read twice.  The first reading judges all of it (the
// reader's shape, each keyword's name, each cell's bytes) and counts its
// rows, so that a table malformed at its last line touches no file; the
// second gives the rows one by one to the batch edit's path.  Both
// readings hold one row at a time, so memory does not grow with the
// table.  A table that cannot be read twice (standard input, a FIFO) is
// first copied into an unnamed temporary file.
#include "apply.h"

#include "batch.h"
#include "keywords.h"
#include "table_read.h"
#include "table_out.h"
#include "text_buffer.h"

#include <errno.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace hdrtweak {

namespace {

// The format a table is in: --format, or its name's extension, or TSV.
table_format format_of(const Settings &s, const char *path)
{
    if (s.format_given || strcmp(path, "-") == 0)
        return s.format;
    const char *dot = strrchr(path, '.');
    if (dot != nullptr && strcmp(dot, ".csv") == 0)
        return table_csv;
    if (dot != nullptr && strcmp(dot, ".json") == 0)
        return table_json;
    return table_tsv;
}

// A copy of `in` in an unnamed temporary file, at its start.
FILE *spooled(FILE *in, Outcome *problem, const char *name)
{
    FILE *copy = tmpfile();
    if (copy == nullptr) {
        *problem = failure_with_reason("Cannot make a temporary copy of the table ", name, errno);
        return nullptr;
    }
    char buffer[65536];
    size_t got;
    int error = 0;  // of the call that failed, taken where it failed
    bool read_failed = false;
    for (;;) {
        errno = 0;
        got = fread(buffer, 1, sizeof buffer, in);
        if (got == 0) {
            read_failed = ferror(in) != 0;
            error = errno;
            break;
        }
        errno = 0;
        if (fwrite(buffer, 1, got, copy) != got) {
            error = errno;
            break;
        }
    }
    bool failed = read_failed || error != 0 || ferror(copy);
    if (!failed && (fflush(copy) != 0 || fseek(copy, 0, SEEK_SET) != 0)) {
        error = errno;
        failed = true;
    }
    if (failed) {
        *problem = failure_with_reason(read_failed ? "Error reading the table "
                                                   : "Cannot make a temporary copy of the table ",
                                       name, error != 0 ? error : EIO);
        fclose(copy);
        return nullptr;
    }
    return copy;
}

// The table, readable twice.
FILE *open_table(const char *path, Outcome *problem)
{
    if (strcmp(path, "-") == 0)
        return spooled(stdin, problem, "on standard input");
    FILE *in = fopen(path, "re");
    if (in == nullptr) {
        *problem = failure_with_reason("Cannot open the table ", path, errno);
        return nullptr;
    }
    struct stat status;
    if (fstat(fileno(in), &status) == 0 && S_ISREG(status.st_mode))
        return in;
    FILE *copy = spooled(in, problem, path);
    fclose(in);
    return copy;
}

// Printable ASCII, as a header holds; line ends too, which a COMMENT or
// HISTORY column holds between its cards' texts.
bool is_table_text(const char *text)
{
    for (; *text != '\0'; ++text)
        if ((*text < ' ' || *text > '~') && *text != '\n' && *text != '\r')
            return false;
    return true;
}

bool names_keyword(const char *name)
{
    FieldName field;
    size_t limit = 0;
    return read_field_name(name, strlen(name), &field, &limit) == FieldLength::fits &&
           names_valid_keyword(field);
}

bool is_empty_cell(const table_cell &cell)
{
    return cell.kind == table_cell_null || (cell.kind == table_cell_text && cell.text[0] == '\0');
}

} // namespace

struct ApplyRun::Parts {
    const char *path;
    FILE *in = nullptr;
    table_format format = table_tsv;
    table_reader reader{};
    bool reading = false;
    long rows = 0;                  // all the table's rows
    AppliedCell *cells = nullptr;   // the current row's
    int cell_capacity = 0;
    int cell_count = 0;
    // A dry run's changes of the current file: hdu, keyword, whether a
    // value was before, before, after; each NUL-terminated.
    TextBuffer changes;
    bool row_failed = false;
    TableOut out{table_tsv};  // a dry run's, in the table's format

    ~Parts()
    {
        if (reading)
            table_read_end(&reader);
        if (in != nullptr)
            fclose(in);
        free(cells);
    }
};

ApplyRun::ApplyRun() = default;

ApplyRun::~ApplyRun()
{
    if (parts_ == nullptr)
        return;
    parts_->~Parts();
    free(parts_);
}

namespace {

// "TABLE: line L, column C (NAME): why", exit 2.
Outcome table_refused(const char *path, long line, int column, const char *name, const char *why)
{
    Outcome outcome = failure("", "");
    outcome.bad_input = true;
    char where[160] = "";
    if (column > 0 && name != nullptr)
        snprintf(where, sizeof where, ", column %d (%.100s)", column, name);
    else if (column > 0)
        snprintf(where, sizeof where, ", column %d", column);
    snprintf(outcome.detail, sizeof outcome.detail, "%.3800s: line %ld%s: %s",
             strcmp(path, "-") == 0 ? "standard input" : path, line, where, why);
    return outcome;
}

// The name of a TSV or CSV header's column (from 1), or null.
const char *column_name(const table_reader &reader, int column)
{
    if (reader.format == table_json || reader.names.bytes == nullptr || column < 1 ||
        column > reader.column_count)
        return nullptr;
    const char *name = reader.names.bytes;
    for (int i = 1; i < column; ++i)
        name += strlen(name) + 1;
    return name;
}

// The first pair of columns (from 0) that name one keyword and give it
// two values, in the order of the later one: the cells sorted by name
// (and column), so that a row of n columns takes n log n, not n^2.
// Empty cells give no value.  -1 when there is none; -2 out of memory.
int conflicting_column(const table_reader &reader)
{
    int *order = static_cast<int *>(malloc(static_cast<size_t>(reader.cell_count) * sizeof(int)));
    if (order == nullptr)
        return reader.cell_count > 0 ? -2 : -1;
    int n = 0;
    for (int i = 0; i < reader.cell_count; ++i)
        if (!is_empty_cell(reader.cells[i]))
            order[n++] = i;
    static thread_local const table_reader *sorting;
    sorting = &reader;
    qsort(order, static_cast<size_t>(n), sizeof(int), [](const void *a, const void *b) {
        int i = *static_cast<const int *>(a), j = *static_cast<const int *>(b);
        int by_name = strcmp(sorting->cells[i].name, sorting->cells[j].name);
        return by_name != 0 ? by_name : i - j;
    });
    // Within one name, each cell is compared with the name's first: the
    // earliest column unlike it is the first that an earlier one contradicts.
    int found = -1;
    for (int k = 1, base = 0; k < n; ++k) {
        const table_cell &first = reader.cells[order[base]], &cell = reader.cells[order[k]];
        if (strcmp(first.name, cell.name) != 0) {
            base = k;
            continue;
        }
        if ((first.kind != cell.kind || strcmp(first.text, cell.text) != 0) &&
            (found < 0 || order[k] < found))
            found = order[k];
    }
    free(order);
    return found;
}

// A row's judgement beyond its shape: a file named, each keyword one an
// edit may write, each cell text a header may hold, and a keyword named
// in two columns given one value.
Outcome judge_row(const char *path, const table_reader &reader)
{
    if (reader.file[0] == '\0')
        return table_refused(path, reader.line, 1, nullptr, "no file named");
    for (int i = 0; i < reader.cell_count; ++i) {
        const table_cell &cell = reader.cells[i];
        int column = i + 2;
        if (!names_keyword(cell.name))
            return table_refused(path, reader.line, column, cell.name,
                                 "not a FITS keyword (up to 8 of A-Z, 0-9, \"-\" and \"_\", or "
                                 "HIERARCH and words without \"=\")");
        if (!is_table_text(cell.text))
            return table_refused(path, reader.line, column, cell.name,
                                 "a character that FITS does not allow (printable ASCII only)");
    }
    int conflict = conflicting_column(reader);
    if (conflict == -2)
        return failure("Out of memory", "");
    if (conflict >= 0)
        return table_refused(path, reader.line, conflict + 2, reader.cells[conflict].name,
                             "two columns of one keyword give it different values");
    return success();
}

// Whether a cell's keyword lays the data out (NAXIS1, BITPIX, ...): a
// table exported with such a column may be applied back unchanged, but a
// changed cell of one is refused.
bool names_layout(const table_cell &cell)
{
    return field_lays_out_data(cell.name, strlen(cell.name));
}

// The rows' layout cells against their files, before any file is
// written: a cell that would change one refuses the whole table (status
// 2), so that no file of it is touched.  Each row's file is read once
// more, and only where the table has such a column.  A file that cannot
// be read is left for the run itself to say.
Outcome refuse_layout_changes(const Settings &s, FILE *in, table_format format,
                              const char *path)
{
    table_reader reader{};
    if (fseek(in, 0, SEEK_SET) != 0)
        return failure_with_reason("Error reading the table ", path, errno);
    clearerr(in);
    if (table_read_begin(&reader, in, format) != 0)
        return table_refused(path, reader.refusal_line, reader.refusal_column, nullptr,
                             "the table changed while it was read");
    Settings dry = s;
    dry.dry_run = true;
    dry.journal = nullptr;
    Outcome refusal = success();
    AppliedCell *cells = nullptr;
    while (!refusal.failed && table_read_row(&reader) == 1) {
        int count = 0;
        AppliedCell *grown = static_cast<AppliedCell *>(
            realloc(cells, static_cast<size_t>(reader.cell_count + 1) * sizeof(AppliedCell)));
        if (grown == nullptr) {
            refusal = failure("Out of memory", "");
            break;
        }
        cells = grown;
        for (int i = 0; i < reader.cell_count; ++i)
            if (names_layout(reader.cells[i]))
                cells[count++] = AppliedCell{reader.cells[i].name, reader.cells[i].text,
                                             reader.cells[i].kind};
        if (count == 0)
            continue;
        Outcome outcome = apply_row(dry, reader.file, format, cells, count, nullptr);
        if (outcome.failed && strstr(outcome.detail, layout_refusal) != nullptr) {
            refusal = outcome;
            refusal.bad_input = true;
            snprintf(refusal.detail + strlen(refusal.detail),
                     sizeof refusal.detail - strlen(refusal.detail), "; no file was touched");
        }
    }
    free(cells);
    table_read_end(&reader);
    return refusal;
}

} // namespace

Outcome ApplyRun::begin(const Settings &s)
{
    settings_ = &s;
    void *memory = malloc(sizeof(Parts));
    if (memory == nullptr)
        return failure("Out of memory", "");
    parts_ = new (memory) Parts();
    Parts &p = *parts_;
    p.path = s.apply_path;
    p.format = format_of(s, p.path);
    Outcome outcome = success();
    p.in = open_table(p.path, &outcome);
    if (p.in == nullptr)
        return outcome;
    // The first reading: all of it judged, its rows counted.
    p.reading = true;
    int status = table_read_begin(&p.reader, p.in, p.format);
    bool layout_columns = false;
    while (status == 0 && (status = table_read_row(&p.reader)) == 1) {
        outcome = judge_row(p.path, p.reader);
        if (outcome.failed)
            return outcome;
        for (int i = 0; i < p.reader.cell_count && !layout_columns; ++i)
            layout_columns = names_layout(p.reader.cells[i]);
        ++p.rows;
        status = 0;
    }
    if (status < 0)
        return table_refused(p.path, p.reader.refusal_line, p.reader.refusal_column,
                             column_name(p.reader, p.reader.refusal_column), p.reader.refusal);
    table_read_end(&p.reader);
    p.reading = false;
    if (layout_columns) {
        outcome = refuse_layout_changes(s, p.in, p.format, p.path);
        if (outcome.failed)
            return outcome;
    }
    // The second, from the start.
    if (fseek(p.in, 0, SEEK_SET) != 0)
        return failure_with_reason("Error reading the table ", p.path, errno);
    clearerr(p.in);
    p.reading = true;
    if (table_read_begin(&p.reader, p.in, p.format) != 0)
        return table_refused(p.path, p.reader.refusal_line, p.reader.refusal_column, nullptr,
                             "the table changed while it was read");
    p.out = TableOut(p.format);
    rows_to_terminal_ = s.dry_run && p.out.to_terminal();
    static const char *const columns[] = {"FILE", "HDU", "KEYWORD", "BEFORE", "AFTER"};
    if (s.dry_run)
        p.out.begin(columns, 5);
    return success();
}

long ApplyRun::expected_names() const
{
    return shard_share_of(&settings_->share, parts_->rows);
}

FileList::Next ApplyRun::next(const char **name, Outcome *problem)
{
    Parts &p = *parts_;
    for (;;) {
        int status = table_read_row(&p.reader);
        if (status == 0)
            return FileList::Next::end;
        if (status < 0 || p.reader.row > p.rows) {
            // The table was judged whole a moment ago: a change since is
            // another writer's, and the rest of it is not trusted.
            *problem = table_refused(p.path, p.reader.refusal_line, p.reader.refusal_column,
                                     nullptr, "the table changed while it was read");
            problem->stops_run = true;
            return FileList::Next::list_failed;
        }
        if (!shard_takes(&settings_->share, static_cast<unsigned long long>(p.reader.row - 1)))
            continue;
        if (p.reader.cell_count > p.cell_capacity) {
            void *grown = realloc(p.cells, static_cast<size_t>(p.reader.cell_count) *
                                               sizeof(AppliedCell));
            if (grown == nullptr) {
                *problem = failure("Out of memory", "");
                problem->stops_run = true;
                return FileList::Next::list_failed;
            }
            p.cells = static_cast<AppliedCell *>(grown);
            p.cell_capacity = p.reader.cell_count;
        }
        for (int i = 0; i < p.reader.cell_count; ++i)
            p.cells[i] = AppliedCell{p.reader.cells[i].name, p.reader.cells[i].text,
                                     p.reader.cells[i].kind};
        p.cell_count = p.reader.cell_count;
        *name = p.reader.file;
        return FileList::Next::name;
    }
}

namespace {

void add_change(void *context, int hdu, const char *keyword, const char *before,
                const char *after)
{
    TextBuffer &changes = *static_cast<TextBuffer *>(context);
    char number[24];
    snprintf(number, sizeof number, "%d", hdu);
    changes.append(number, strlen(number) + 1);
    changes.append(keyword, strlen(keyword) + 1);
    changes.append(before != nullptr ? "1" : "0", 2);
    changes.append(before != nullptr ? before : "", strlen(before != nullptr ? before : "") + 1);
    changes.append(after, strlen(after) + 1);
}

// The field after the NUL-terminated one at `field`.
const char *after_field(const char *field)
{
    return field + strlen(field) + 1;
}

} // namespace

Outcome ApplyRun::apply(const char *name)
{
    Parts &p = *parts_;
    p.changes.clear();
    ChangeReport report{add_change, &p.changes};
    Outcome outcome =
        apply_row(*settings_, name, p.format, p.cells, p.cell_count,
                  settings_->dry_run ? &report : nullptr);
    p.row_failed = outcome.failed;
    if (!outcome.failed && p.changes.out_of_memory())
        outcome = failure("Out of memory", "");
    return outcome;
}

Outcome ApplyRun::write_row(const char *name)
{
    Parts &p = *parts_;
    if (!settings_->dry_run || p.row_failed)
        return success();
    size_t at = 0, end = p.changes.length();
    while (at < end) {
        const char *hdu = p.changes.text() + at;
        const char *keyword = after_field(hdu), *had = after_field(keyword);
        const char *before = after_field(had), *after = after_field(before);
        at = static_cast<size_t>(after_field(after) - p.changes.text());
        if (p.out.json()) {
            p.out.json_row_begin();
            p.out.json_member("file", name, true);
            p.out.json_member_raw("hdu", hdu);
            p.out.json_member("keyword", keyword);
            p.out.json_member("before", had[0] == '1' ? CellKind::string : CellKind::missing,
                              before);
            p.out.json_member("after", after);
            p.out.json_row_end();
            continue;
        }
        const char *row[] = {name, hdu, keyword, before, after};
        p.out.plain_row(row, 5);
    }
    if (ferror(stdout))
        return failure("Error writing to standard output", "");
    return success();
}

void ApplyRun::finish()
{
    if (settings_->dry_run)
        parts_->out.finish();
}

} // namespace hdrtweak
