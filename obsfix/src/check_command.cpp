/*
 * Judges the time keywords of each named image and reports the findings, one table row per finding
 * on stdout and a summary on stderr. run_check writes the table's opening, then gives each plain
 * name to check_one and each @LIST (or the default list when no inputs are given) to check_list,
 * which walks the list and calls check_one for every name. One CheckTotals is shared by all these
 * calls: check_one adds to its counts, and its shard position is used for plain names and handed
 * to walk_list for list names. Once the table is closed and stdout flushed, print_counts writes
 * the summary and the totals decide the exit status.
 */
#include "check_command.h"

#include "name_source.h"

#include "list_walk.h"
#include "shown_name.h"

#include "escape_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace obsfix {

namespace {

// The separator goes only between parts, never before the first; an empty vector gives "", and
// {"DATE-OBS", "MJD-OBS"} with "," gives "DATE-OBS,MJD-OBS".
std::string joined(const std::vector<std::string> &parts, const char *separator)
{
    std::string all;
    for (std::size_t i = 0; i < parts.size(); ++i)
        all += (i > 0 ? separator : "") + parts[i];
    return all;
}

// The difference in seconds as the table writes it: to the microsecond
// below 1e15 s (every difference of real dates), beyond that in the
// shortest form that reads back to the same double; none (JSON null, an
// empty cell) when it is not finite, which no JSON number can say.
std::string difference_text(const Finding &finding)
{
    // The empty text stands for no difference: row writes it as an empty cell, json_row as null.
    if (!finding.has_difference || !std::isfinite(finding.difference))
        return "";
    char text[64];
    if (std::fabs(finding.difference) < 1e15) {
        // A difference of 3.5 s is written "3.500000".
        std::snprintf(text, sizeof text, "%.6f", finding.difference);
        return text;
    }
    // Tries 1 to 17 significant digits and keeps the first that strtod reads back as the same
    // double; 17 digits round-trip any double, so the loop always ends with a text that reads
    // back. 1e20 stops at one digit, as "1e+20".
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, finding.difference);
        if (std::strtod(text, nullptr) == finding.difference)
            break;
    }
    return text;
}

// The table: TSV or CSV rows under a header row, or a JSON array of
// objects, by the rules every table of these tools follows.
class FindingTable {
public:
    // Whether stdout is a terminal is decided once; it is passed to table_write_cell for data
    // cells, while the title row always passes 0.
    explicit FindingTable(table_format format)
        : format_(format), escape_(escape_is_terminal(stdout) != 0)
    {
    }

    void begin()
    {
        // JSON has no title row: the array opens here, and end() closes it.
        if (format_ == table_json) {
            std::fputs("[", stdout);
            return;
        }
        const char *titles[] = {"FILE", "HDU", "CODE", "KEYWORDS", "VALUES", "DIFFERENCE_S"};
        for (std::size_t i = 0; i < sizeof titles / sizeof titles[0]; ++i)
            table_write_cell(stdout, format_, titles[i], i == 0, 0);
        table_end_row(stdout, format_);
    }

    void row(const char *file, const Finding &finding)
    {
        if (format_ == table_json) {
            json_row(file, finding);
            return;
        }
        std::string hdu = std::to_string(finding.hdu);
        // The order matches the titles in begin(); keywords are joined by commas, values by "|",
        // so the two lists line up one to one.
        std::string cells[] = {file,
                               hdu,
                               finding.code,
                               joined(finding.keywords, ","),
                               joined(finding.values, "|"),
                               difference_text(finding)};
        for (std::size_t i = 0; i < sizeof cells / sizeof cells[0]; ++i)
            table_write_cell(stdout, format_, cells[i].c_str(), i == 0, escape_ ? 1 : 0);
        table_end_row(stdout, format_);
    }

    void end()
    {
        // With no rows the output is "[]" and a newline; otherwise the bracket closes on its own
        // line after the last row.
        if (format_ == table_json)
            std::fputs(rows_ > 0 ? "\n]\n" : "]\n", stdout);
    }

private:
    static void json_strings(const std::vector<std::string> &texts)
    {
        std::fputs("[", stdout);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            std::fputs(i > 0 ? ", " : "", stdout);
            table_write_json_string(stdout, texts[i].c_str());
        }
        std::fputs("]", stdout);
    }

    void json_row(const char *file, const Finding &finding)
    {
        // rows_ is counted up after its test, so only the first row goes without a leading comma.
        std::fputs(rows_++ > 0 ? ",\n  {\"file\": " : "\n  {\"file\": ", stdout);
        table_write_json_string(stdout, file);
        std::printf(", \"hdu\": %d, \"code\": ", finding.hdu);
        table_write_json_string(stdout, finding.code.c_str());
        std::fputs(", \"keywords\": ", stdout);
        json_strings(finding.keywords);
        std::fputs(", \"values\": ", stdout);
        json_strings(finding.values);
        std::fputs(", \"difference_s\": ", stdout);
        std::string difference = difference_text(finding);
        // JSON has no number for a missing or non-finite difference, so null is written instead.
        std::fputs(difference.empty() ? "null" : difference.c_str(), stdout);
        std::fputs("}", stdout);
    }

    table_format format_;
    bool escape_;
    long rows_ = 0;
};

// One instance lives through the whole run; findings are counted per file in with_findings and per
// finding in by_code.
struct CheckTotals {
    long checked = 0, with_findings = 0, unreadable = 0, references = 0;
    unsigned long long position = 0;  // of the next name, among all the run is given
    // A std::map, so the summary lists the codes in sorted order.
    std::map<std::string, long> by_code;
};

bool check_one(const char *name, const CheckCommand &command, FindingTable *table,
               CheckTotals *totals)
{
    std::vector<Finding> findings;
    const char *reason = nullptr;
    int error = check_file(name, command.options, &findings, &reason);
    // A file that check_file cannot read is counted as unreadable, not as checked, and adds no
    // rows.
    if (error != 0) {
        ++totals->unreadable;
        // Flushing stdout first puts the rows already written ahead of this message when both
        // streams reach the same place.
        std::fflush(stdout);
        // The reason check_file gives comes first; otherwise ENODATA and EINVAL get their own
        // texts and any other error its strerror text.
        std::fprintf(stderr, "obsfix: cannot check %s: %s\n", ShownName(name).text,
                     reason != nullptr ? reason
                     : error == ENODATA ? "not a FITS file (no header through END)"
                     : error == EINVAL ? "not a regular file"
                                       : std::strerror(error));
        // Returns true whether or not the file was read; a failure is kept in the totals, not in
        // the return value.
        return true;
    }
    ++totals->checked;
    totals->with_findings += !findings.empty();
    for (const Finding &finding : findings) {
        table->row(name, finding);
        ++totals->by_code[finding.code];
    }
    return true;
}

// The names of a list file, by the list's rules.
bool check_list(const char *list_name, const CheckCommand &command, FindingTable *table,
                CheckTotals *totals)
{
    // An @LIST is read as the repair reads its list (blank-separated names,
    // references passed over), so that --check @list_all.dat judges the
    // very images a run would repair.
    name_source *list = open_image_list(list_name, false);
    // A list that cannot be opened reads as false, which makes the run end with status 1.
    if (list == nullptr)
        return false;
    bool read = walk_list(list, list_name, command.share, &totals->position, &totals->references,
                          [&](const char *name) { return check_one(name, command, table, totals); });
    // The list is closed before its walk's result is returned.
    name_source_close(list);
    return read;
}

void print_counts(const CheckTotals &totals)
{
    std::fprintf(stderr, "obsfix: checked %ld image%s, %ld with findings", totals.checked,
                 totals.checked == 1 ? "" : "s", totals.with_findings);
    if (totals.unreadable > 0)
        std::fprintf(stderr, ", %ld could not be read", totals.unreadable);
    if (totals.references > 0)
        std::fprintf(stderr, ", %ld name%s skipped as references (\"thref\" or \"reference\")",
                     totals.references, totals.references == 1 ? "" : "s");
    std::fputs("\n", stderr);
    // Without any finding there is no line of codes.
    if (totals.by_code.empty())
        return;
    std::fputs("obsfix: findings by code:", stderr);
    const char *separator = " ";
    for (const auto &[code, count] : totals.by_code) {
        std::fprintf(stderr, "%s%s %ld", separator, code.c_str(), count);
        separator = ", ";
    }
    std::fputs("\n", stderr);
}

} // namespace

int run_check(const CheckCommand &command)
{
    FindingTable table(command.format);
    CheckTotals totals;
    // Written before any file is checked, so the title row (or "[") appears even when no file is.
    table.begin();
    bool inputs_read = true;
    if (command.inputs.empty())
        inputs_read = check_list(command.list, command, &table, &totals);
    for (const char *input : command.inputs) {
        if (input[0] == '@')
            inputs_read = check_list(input + 1, command, &table, &totals) && inputs_read;
        else if (shard_takes(&command.share, totals.position++))
            check_one(input, command, &table, &totals);
    }
    table.end();
    // A write error such as a full disk shows only at the flush; the run then ends with status 1
    // and no summary.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "obsfix: error writing the table: %s\n", std::strerror(errno));
        return 1;
    }
    print_counts(totals);
    // Findings, unreadable files, or a list not read each make the status 1.
    bool found = totals.with_findings > 0 || totals.unreadable > 0;
    return found || !inputs_read ? 1 : 0;
}

} // namespace obsfix
