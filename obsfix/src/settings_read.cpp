// obsfix's command line read into its settings: the options taken
// (through command_line, the one reader of both programs), the settings
// checked against each other, --help and --version answered.
#include "settings_read.h"

#include "escape_text.h"
#include "options.h"
#include "run_summary.h"
#include "shown_name.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace obsfix {

void print_usage(std::FILE *to)
{
    std::fprintf(to, "usage: obsfix [--dry-run | -n] [--allow-owner-change] [--journal FILE]\n"
                "              [--lock-wait=SECONDS] [--times] [--complete-times]\n"
                "              [--list FILE] [--shard K/N] [--strict] [--summary FILE]\n"
                "       obsfix --undo JOURNAL [JOURNAL...] [--dry-run | -n]\n"
                "              [--lock-wait=SECONDS]\n"
                "       obsfix --check [--format=tsv|csv|json] [--tolerance=SECONDS]\n"
                "              [--list FILE] [--shard K/N] [FILE | @LIST]...\n"
                "       obsfix --help | --version\n"
                "Reads the FITS file names in %s in the current directory and writes the\n"
                "UT start of each exposure into its DATE-OBS keyword. Names containing\n"
                "\"thref\" or \"reference\" are skipped.  Options may stand anywhere; \"--\"\n"
                "ends them.  A gzip-compressed image is checked and updated as the FITS file\n"
                "it holds (an update rewrites it whole).\n"
                "  -n, --dry-run  open every file read-only and print, one line per file,\n"
                "                 what a run would write; change nothing\n"
                "  --allow-owner-change\n"
                "                 let a header that must grow be rewritten through a copy\n"
                "                 even when the copy cannot keep the file's owner and group,\n"
                "                 or the file has other hard links\n"
                "  --journal FILE append to FILE, and sync, a record of each file's header\n"
                "                 before it is changed: what --undo needs\n"
                "  --undo JOURNAL put back the headers the journals recorded (a directory\n"
                "                 stands for its *.jsonl files), newest first across them,\n"
                "                 where the file still holds what the run wrote\n"
                "  --lock-wait=SECONDS\n"
                "                 wait at most this long for a file another run has locked;\n"
                "                 a file still locked then fails (status 104), and the run\n"
                "                 goes on (the default is to wait as long as it takes)\n"
                "  --times        also write MJD-OBS, where the header has it, from the new\n"
                "                 DATE-OBS (without it a disagreeing MJD-OBS is noted on\n"
                "                 stderr)\n"
                "  --complete-times\n"
                "                 also add the time keywords that follow from present ones:\n"
                "                 MJD-x from DATE-x, DATE-x from MJD-x (OBS, BEG, AVG, END),\n"
                "                 DATE-END from DATE-BEG + TELAPSE; never change one\n"
                "  --list FILE    read the image names from FILE instead of %s\n"
                "                 (\"-\": standard input)\n"
                "  --shard K/N    only the K-th of N shares of the list: the names at\n"
                "                 positions K-1, K-1+N, ...; %%a/N takes K from a Slurm array\n"
                "                 task (SLURM_ARRAY_TASK_ID)\n"
                "  --strict       exit 1 when a file failed (the default exit is 0 once the\n"
                "                 list was read)\n"
                "  --summary FILE write the run's counts and failures to FILE as one JSON\n"
                "                 document, whole (\"-\": standard output)\n"
                "  --check        read the time keywords of every HDU of the listed files\n"
                "                 (or of the FILEs and @LISTs named) and print one row per\n"
                "                 finding; change nothing, take no lock; exit status 0 when\n"
                "                 nothing was found, 1 when something was\n"
                "  --format=F     --check's table: tsv (the default), csv or json\n"
                "  --tolerance=SECONDS\n"
                "                 times further apart than this disagree (default 0.001)\n"
                "  --help         this text\n"
                "  --version      the version\n"
                "See obsfix(1).\n",
                list_file_name, list_file_name);
}

namespace {

// A number of seconds, 0 or more, for `option`.
bool read_seconds(const char *option, const char *text, double *seconds)
{
    if (command_line_seconds(text, seconds) != 0) {
        std::fprintf(stderr, "obsfix: %s takes a number of seconds, 0 or more: \"%s\"\n", option,
                     ShownName(text).text);
        return false;
    }
    return true;
}

// --check reads and reports only: the options of a run that writes are
// refused beside it, and its own options and file arguments without it.
bool check_settings_agree(const Settings &settings)
{
    if (settings.check && (settings.dry_run || settings.undo_path != nullptr ||
                           settings.journal_path != nullptr || settings.fix.allow_owner_change ||
                           settings.fix.times.times || settings.fix.times.complete)) {
        std::fprintf(stderr, "obsfix: --check changes nothing; it takes no --dry-run, --journal, "
                             "--undo, --allow-owner-change, --times or --complete-times\n");
        return false;
    }
    if (settings.undo_path != nullptr && (settings.fix.times.times || settings.fix.times.complete)) {
        std::fprintf(stderr, "obsfix: --undo takes only the journal (and --dry-run)\n");
        return false;
    }
    bool run_only = settings.strict || settings.summary_path != nullptr;
    if ((settings.check || settings.undo_path != nullptr) && run_only) {
        std::fprintf(stderr, "obsfix: --strict and --summary are for a run that repairs "
                             "(--check and --undo tell failure by their exit status)\n");
        return false;
    }
    if (settings.undo_path != nullptr &&
        (settings.share.count > 0 || std::strcmp(settings.list_path, list_file_name) != 0)) {
        std::fprintf(stderr, "obsfix: --undo reads journals, not a list: it takes no --list or "
                             "--shard\n");
        return false;
    }
    if (!settings.check && settings.format_given) {
        std::fprintf(stderr, "obsfix: --format is for --check\n");
        return false;
    }
    if (!settings.check && settings.undo_path == nullptr &&
        !settings.operands.empty()) {
        // A run reads its list; only --check takes files by name.
        std::fprintf(stderr, "obsfix: unknown argument \"%s\"\n",
                     settings.operands[0]);
        return false;
    }
    return true;
}

// Takes one option's word into the settings; false (with a message) when
// its argument is refused.
bool take_option(const command_word &word, Settings *settings)
{
    const char *argument = word.text;
    switch (static_cast<OptionId>(word.id)) {
    case OptionId::dry_run:
        settings->dry_run = true;
        return true;
    case OptionId::allow_owner_change:
        settings->fix.allow_owner_change = true;
        return true;
    case OptionId::journal:
        settings->journal_path = argument;
        return true;
    case OptionId::undo:
        settings->undo_path = argument;
        return true;
    case OptionId::lock_wait:
        return read_seconds("--lock-wait", argument, &settings->fix.lock_wait);
    case OptionId::check:
        settings->check = true;
        return true;
    case OptionId::list:
        settings->list_path = argument;
        return true;
    case OptionId::shard: {
        const char *why = nullptr;
        if (shard_parse(argument, &settings->share, &why) != 0) {
            std::fprintf(stderr, "obsfix: --shard \"%s\": %s\n", ShownName(argument).text,
                         why);
            return false;
        }
        return true;
    }
    case OptionId::strict:
        settings->strict = true;
        return true;
    case OptionId::summary:
        settings->summary_path = argument;
        return true;
    case OptionId::times:
        settings->fix.times.times = true;
        return true;
    case OptionId::complete_times:
        settings->fix.times.complete = true;
        return true;
    case OptionId::format:
        if (table_format_named(argument, &settings->check_command.format) != 0) {
            std::fprintf(stderr, "obsfix: --format takes tsv, csv or json: \"%s\"\n",
                         ShownName(argument).text);
            return false;
        }
        settings->format_given = true;
        return true;
    case OptionId::tolerance:
        if (!read_seconds("--tolerance", argument, &settings->check_command.options.tolerance))
            return false;
        settings->fix.times.tolerance = settings->check_command.options.tolerance;
        settings->tolerance_given = true;
        return true;
    case OptionId::help:
    case OptionId::version:
        return true;
    }
    return true;
}

} // namespace

// The options, wherever they stand, and the operands; false for a word
// obsfix does not know, which could be a mistyped --dry-run: better no
// run than a real one.
bool read_settings(const std::vector<command_word> &words, Settings *settings)
{
    for (const command_word &word : words) {
        if (word.id == COMMAND_LINE_OPERAND)
            settings->operands.push_back(word.text);
        else if (!take_option(word, settings))
            return false;
    }
    if (settings->undo_path != nullptr &&
        (settings->journal_path != nullptr || settings->fix.allow_owner_change)) {
        std::fprintf(stderr, "obsfix: --undo takes only the journal (and --dry-run)\n");
        return false;
    }
    return check_settings_agree(*settings);
}

namespace {

// A file name as the file system resolves it: its directory's real path
// and its own last part, so that two spellings of one name ("a.json",
// "./a.json", "../d/a.json") compare equal whether or not it exists yet.
std::string resolved_name(const char *path)
{
    std::string name = path;
    std::size_t slash = name.find_last_of('/');
    std::string directory = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    char real[PATH_MAX];
    if (realpath(directory.c_str(), real) == nullptr)
        return name;
    return std::string(real) + "/" + last;
}

bool same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    if (stat(a, &sa) == 0 && stat(b, &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return resolved_name(a) == resolved_name(b);
}

} // namespace

// The run's outputs never name one another or its inputs: the summary
// replaces its target whole, and the journal's records would land in the
// list or the summary.  An image (or a list, or a journal) named as the
// summary is refused by what it holds; the journal refuses a file that is
// no journal as it opens it.  False, with the message, for exit status 2.
bool targets_agree(const Settings &settings)
{
    const char *summary = settings.summary_path;
    const char *journal = settings.dry_run ? nullptr : settings.journal_path;
    const char *list = std::strcmp(settings.list_path, "-") == 0 ? nullptr : settings.list_path;
    if (summary != nullptr && std::strcmp(summary, "-") == 0)
        summary = nullptr;
    const char *clash = nullptr;
    if (summary != nullptr && journal != nullptr && same_file(summary, journal))
        clash = "--summary and --journal name one file";
    else if (summary != nullptr && list != nullptr && same_file(summary, list))
        clash = "--summary names the list of images";
    else if (journal != nullptr && list != nullptr && same_file(journal, list))
        clash = "--journal names the list of images";
    if (clash != nullptr) {
        std::fprintf(stderr, "obsfix: %s; nothing was done\n", clash);
        return false;
    }
    const char *why = summary != nullptr ? summary_target_refusal(summary) : nullptr;
    if (why != nullptr) {
        std::fprintf(stderr, "obsfix: --summary %s: %s\n", ShownName(summary).text, why);
        return false;
    }
    return true;
}

// Reads the command line into `words`; false (with *refusal saying why)
// when a word is refused.
bool read_words(int argc, char **argv, std::vector<command_word> *words,
                command_line_refusal *refusal)
{
    words->resize(static_cast<std::size_t>(argc > 0 ? argc : 1));
    int count = command_line_read(argc, argv, option_table, option_count,
                                  words->data(), refusal);
    if (count < 0)
        return false;
    words->resize(static_cast<std::size_t>(count));
    return true;
}

// --help and --version, wherever they stand, answer and end the run.
bool handle_informational_argument(int argc, char **argv, const std::vector<command_word> &words,
                                   bool words_read, int *exit_status)
{
    bool help = false, version = false;
    if (words_read) {
        for (const command_word &word : words) {
            help = help || word.id == static_cast<int>(OptionId::help);
            version = version || word.id == static_cast<int>(OptionId::version);
        }
    } else {
        help = command_line_asks_for(argc, argv, "--help");
    }
    if (!help && !version)
        return false;
    if (help)
        print_usage(stdout);
    else
        std::printf("obsfix %s\n", FITSTOOLS_VERSION);
    *exit_status = std::fflush(stdout) == 0 ? 0 : 1;
    return true;
}

} // namespace obsfix
