// obsfix: writes the UT start of each listed exposure into DATE-OBS.
#include "check_command.h"
#include "settings_read.h"
#include "command_line.h"
#include "options.h"
#include "fix_file.h"
#include "shown_name.h"
#include "journal.h"
#include "journal_console.h"
#include "safe_replace.h"
#include "list_walk.h"
#include "name_source.h"
#include "progress_line.h"
#include "run_summary.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

using obsfix::Settings;

struct Totals {
    long updated = 0, failed = 0, references = 0;
    long warned = 0;  // updated, with a status other than 0
    std::map<int, long> by_status;
    std::vector<obsfix::FailedFile> failures;  // kept for --summary only
    std::vector<obsfix::FailedFile> warnings;  // kept for --summary only
    progress_line *progress = nullptr;
};

// Said once, before waiting, when another run holds a file's lock.
void announce_wait(const char *name)
{
    replace_say_waiting("obsfix", name);
}

// A FITS string value as the dry run shows it: between quotes, or "-";
// its control bytes escaped for a terminal, as names are.
void print_value(bool present, const char *value, bool escape)
{
    if (present)
        std::printf("'%s'", obsfix::ShownName(value, escape).text);
    else
        std::fputs("-", stdout);
}

// The time keywords a run would write besides DATE-OBS, for the dry run's
// last column with --times or --complete-times: KEY=value, blank-separated,
// or "-".
void print_time_writes(const obsfix::FileUpdate &update, bool escape)
{
    bool planned_failure = update.status != 0 && update.failure != obsfix::Failure::frame_missing;
    if (planned_failure || update.time_plan.writes.empty()) {
        std::fputs("\t-", stdout);
        return;
    }
    const char *separator = "\t";
    for (const obsfix::TimeWrite &w : update.time_plan.writes) {
        std::printf("%s%s=%s", separator, w.keyword.c_str(),
                    obsfix::ShownName(w.value.c_str(), escape).text);
        separator = " ";
    }
}

// One line per file, tab-separated: name, rule, DATE-OBS now, DATE-OBS a
// run would write, status, and the reason of a failure; with --times or
// --complete-times, the other time keywords to write.
void print_dry_run_line(const char *name, const obsfix::FileUpdate &update, bool escape,
                        bool times_column)
{
    std::printf("%s\t%s\t", obsfix::ShownName(name, escape).text,
                obsfix::rule_name(update));
    print_value(update.had_date_obs, update.date_obs, escape);
    std::fputs("\t", stdout);
    bool writes = update.writes && (update.status == 0 ||
                                    update.failure == obsfix::Failure::frame_missing);
    print_value(writes, update.new_date_obs, escape);
    char reason[512] = "-";
    if (update.status != 0)
        obsfix::describe_failure(update, reason, sizeof reason);
    std::printf("\t%d\t%s", update.status, obsfix::ShownName(reason, escape).text);
    if (times_column)
        print_time_writes(update, escape);
    std::fputs("\n", stdout);
}

bool times_asked(const Settings &settings)
{
    return settings.fix.times.times || settings.fix.times.complete;
}

// MJD-OBS left disagreeing with the DATE-OBS written: a reader that
// follows the standard takes the MJD.
void warn_if_mjd_obs_apart(const char *name, const obsfix::FileUpdate &update, bool dry_run)
{
    if (!obsfix::header_written(update) || !update.time_plan.mjd_obs_apart)
        return;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "obsfix: %s: MJD-OBS %s %s from the new DATE-OBS by %.6f s; --times writes it "
                 "from DATE-OBS\n",
                 obsfix::ShownName(name).text, obsfix::ShownName(update.time_plan.mjd_obs.c_str()).text,
                 dry_run ? "would differ" : "differs", update.time_plan.mjd_obs_apart_s);
}

void report_file(const char *name, const obsfix::FileUpdate &update, const Settings &settings,
                 Totals *totals)
{
    // The progress line gives way to every line that goes to its terminal:
    // the status line when stdout is that terminal too, and messages.
    bool to_terminal = settings.stdout_terminal || update.status != 0 ||
                       update.time_plan.mjd_obs_apart || !update.notes.empty();
    if (totals->progress != nullptr && to_terminal)
        progress_line_suspend(totals->progress);
    bool written = obsfix::header_written(update);
    if (!update.notes.empty()) {
        std::fflush(stdout);
        for (const std::string &note : update.notes)
            std::fprintf(stderr, "%s\n", note.c_str());
    }
    if (settings.summary_path != nullptr && update.status != 0) {
        char reason[4096];
        obsfix::describe_failure(update, reason, sizeof reason);
        (written ? totals->warnings : totals->failures).push_back({name, update.status, reason});
    }
    ++totals->by_status[update.status];
    if (settings.dry_run) {
        print_dry_run_line(name, update, settings.stdout_terminal, times_asked(settings));
    } else {
        // Scripts read these lines byte for byte; only a terminal sees
        // a name's control bytes escaped.
        std::printf("./obsfix file=%s status=%d\n",
                    obsfix::ShownName(name, settings.stdout_terminal).text, update.status);
        if (update.status != 0) {
            char reason[4096];
            obsfix::describe_failure(update, reason, sizeof reason);
            std::fflush(stdout);
            std::fprintf(stderr, "obsfix: %s: %s\n", obsfix::ShownName(name).text,
                         obsfix::ShownName(reason).text);
        }
    }
    warn_if_mjd_obs_apart(name, update, settings.dry_run);
    // Each line reaches its file before the next image is touched, so that
    // the lines already printed survive whatever ends the run.
    std::fflush(stdout);
    // Counted by what became of the header: an image written with a status
    // other than 0 (FRAME missing) is updated, and listed as a warning.
    ++(written ? totals->updated : totals->failed);
    totals->warned += written && update.status != 0;
    if (totals->progress != nullptr) {
        progress_line_resume(totals->progress);
        progress_line_file_done(totals->progress);
    }
}

void process_file(const char *name, const Settings &settings, Totals *totals)
{
    obsfix::FileUpdate update =
        settings.dry_run ? obsfix::inspect_file(name, settings.fix.times)
                         : obsfix::fix_file(name, settings.fix);
    report_file(name, update, settings, totals);
}

// The descriptors this process has open now.
std::size_t open_descriptors()
{
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return 16;  // no /proc: a generous guess for the standard streams and the list
    std::size_t count = 0;
    while (const dirent *entry = readdir(fds))
        count += entry->d_name[0] != '.';
    closedir(fds);
    return count > 0 ? count - 1 : 0;  // the directory's own descriptor goes
}

// A journaled run goes by groups: each file of a group is opened, locked
// and planned, the group's records are appended to the journal with one
// sync, and only then are the files changed.  A group holds at most this
// many files: each may hold two descriptors (the image and, when its
// header grows, its copy), and the run keeps a few free for CFITSIO and
// the directory syncs, from what the descriptor limit leaves free now.
std::size_t group_capacity()
{
    constexpr std::size_t most = 1024, kept_free = 8;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return most;
    std::size_t in_use = open_descriptors() + kept_free;
    std::size_t free_now = limit.rlim_cur > in_use ? static_cast<std::size_t>(limit.rlim_cur) - in_use : 0;
    return std::clamp<std::size_t>(free_now / 2, 1, most);
}

bool out_of_descriptors(const obsfix::FileUpdate &update)
{
    return update.system_error == EMFILE || update.system_error == ENFILE;
}

struct GroupEntry {
    std::string name;
    obsfix::FileUpdate update;
    obsfix::PreparedFixPtr fix;
};

class JournaledGroup {
public:
    JournaledGroup(const Settings &settings, Totals *totals)
        : settings_(settings), totals_(totals), capacity_(group_capacity())
    {
        journal_file_.st_dev = settings.journal->dev;
        journal_file_.st_ino = settings.journal->ino;
        // The prepared files keep pointers to their names: the entries
        // never move.
        entry_list_.reserve(capacity_);
    }

    // Adds a file, its record made at once (the group keeps no more of
    // its headers than the changes); false when the journal could not be
    // written.
    bool add(const char *name)
    {
        GroupEntry &entry = entry_list_.emplace_back();
        entry.name = name;
        bool busy = false;
        bool holding_others = entry_list_.size() > 1;
        entry.fix = obsfix::prepare_fix(entry.name.c_str(), &entry.update, settings_.fix,
                                        &journal_file_, holding_others ? &busy : nullptr);
        if (entry.fix == nullptr && holding_others && out_of_descriptors(entry.update)) {
            // The group's files hold the descriptors this one needs: it
            // goes into the next group, as a plain run would have fixed it.
            busy = true;
        }
        if (busy) {
            // Another run holds this file: the group is finished first, so
            // that this run waits holding no lock, the journal's included.
            std::string waiting_name = entry.name;
            entry_list_.pop_back();
            if (!flush())
                return false;
            return add(waiting_name.c_str());
        }
        if (entry.fix != nullptr && !record(entry))
            return false;
        return entry_list_.size() < capacity_ || flush();
    }

    // Commits the group's records with one sync (the write-ahead step),
    // then changes and reports its files in order.
    bool flush()
    {
        bool journaled = journal_commit(settings_.journal) == 0;
        if (!journaled) {
            const GroupEntry *first = first_changed();
            journal_failed(first != nullptr ? first->name.c_str() : "");
        } else {
            std::size_t recorded = 0;  // the entry's record among the group's
            for (GroupEntry &entry : entry_list_) {
                if (entry.fix != nullptr) {
                    bool written = obsfix::apply_fix(*entry.fix, settings_.fix, &entry.update);
                    // (marked done once made, so that the change log
                    // tells it from a record whose change never came)
                    if (written && journal_done(settings_.journal, recorded) != 0)
                        std::fprintf(stderr,
                                     "obsfix: warning: %s was updated, but its journal record "
                                     "could not be marked done (%s)\n",
                                     obsfix::ShownName(entry.name.c_str()).text,
                                     journal_strerror(errno));
                    ++recorded;
                }
                entry.fix.reset();  // its lock goes with it
                report_file(entry.name.c_str(), entry.update, settings_, totals_);
            }
        }
        entry_list_.clear();
        return journaled;
    }

private:
    // The entry's record joins the group's (written ahead of any change
    // by flush); its headers are then set aside.  On failure the group is
    // dropped, its records with it, and nothing of it changes.
    bool record(GroupEntry &entry)
    {
        obsfix::HeaderChange change = obsfix::header_change(*entry.fix);
        long long size_after = static_cast<long long>(change.before->st_size) +
                               static_cast<long long>(change.after_length - change.before_length);
        journal_change recorded{change.name,          change.before,       change.after_file, 0,
                                change.header_before, change.before_length, change.header_after,
                                change.after_length,  size_after, 0};
        std::size_t failed_at = 0;
        if (journal_record_ahead(settings_.journal, &recorded, 1, &failed_at) != 0) {
            journal_failed(entry.name.c_str());
            entry_list_.clear();
            return false;
        }
        obsfix::set_aside_headers(*entry.fix);
        return true;
    }

    const GroupEntry *first_changed() const
    {
        for (const GroupEntry &entry : entry_list_)
            if (entry.fix != nullptr)
                return &entry;
        return nullptr;
    }

    bool journal_failed(const char *name)
    {
        int error = errno;
        std::fflush(stdout);
        std::fprintf(stderr, "obsfix: cannot write the journal %s: %s; stopping before %s is "
                             "changed\n",
                     obsfix::ShownName(settings_.journal_path).text, journal_strerror(error),
                     obsfix::ShownName(name).text);
        return false;
    }

    const Settings &settings_;
    Totals *totals_;
    std::size_t capacity_;
    struct stat journal_file_ {};
    std::vector<GroupEntry> entry_list_;
};

bool read_names(name_source *list, const Settings &settings, Totals *totals, JournaledGroup *group);

// Processes every listed name; returns false when the list could not be
// read or the journal written.
bool process_list(name_source *list, const Settings &settings, Totals *totals)
{
    std::unique_ptr<JournaledGroup> group;
    if (settings.journal != nullptr && !settings.dry_run)
        group = std::make_unique<JournaledGroup>(settings, totals);
    bool read = read_names(list, settings, totals, group.get());
    if (group != nullptr && !group->flush())
        return false;
    return read;
}

bool read_names(name_source *list, const Settings &settings, Totals *totals, JournaledGroup *group)
{
    unsigned long long position = 0;
    return obsfix::walk_list(list, settings.list_path, settings.share, &position,
                             &totals->references, [&](const char *name) {
        if (group == nullptr) {
            process_file(name, settings, totals);
            return true;
        }
        return group->add(name);
    });
}

// The files this run will see, for the progress line: the list's names
// (counted as it was opened, where it is a regular file), this share of
// them; -1 when they are not known.
long expected_files(const Settings &settings, const name_source *list)
{
    return shard_share_of(&settings.share, name_source_total(list));
}

obsfix::RunSummary summary_of(const Settings &settings, const Totals &totals, bool list_read,
                              double start)
{
    obsfix::RunSummary summary;
    summary.arguments = settings.arguments;
    summary.shard_k = settings.share.count > 0 ? settings.share.index + 1 : 0;
    summary.shard_n = settings.share.count;
    summary.list = settings.list_path;
    summary.list_read = list_read;
    summary.start = start;
    summary.end = obsfix::wall_clock_now();
    summary.updated = totals.updated;
    summary.failed = totals.failed;
    summary.references = totals.references;
    summary.by_status = totals.by_status;
    summary.failures = totals.failures;
    summary.warnings = totals.warnings;
    return summary;
}

int run(const Settings &settings)
{
    double start = obsfix::wall_clock_now();
    // The list named by --list (list_all.dat by default; "-" is standard
    // input), opened once; its names counted only for a line that can show.
    name_source *list = obsfix::open_image_list(settings.list_path, progress_line_possible() != 0);
    if (list == nullptr)
        return 1;
    if (settings.dry_run)
        std::printf(times_asked(settings)
                        ? "# file\trule\tDATE-OBS now\tDATE-OBS to write\tstatus\treason\t"
                          "time keywords to write\n"
                        : "# file\trule\tDATE-OBS now\tDATE-OBS to write\tstatus\treason\n");
    Totals totals;
    progress_line progress;
    progress_line_begin(&progress, "obsfix", expected_files(settings, list));
    totals.progress = &progress;
    bool list_read = process_list(list, settings, &totals);
    progress_line_clear(&progress);
    name_source_close(list);  // opened for reading only: nothing to lose on close

    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "obsfix: error writing the status lines: %s\n",
                     std::strerror(errno));
        return 1;
    }
    if (totals.failed > 0 || totals.warned > 0)
        std::fprintf(stderr, settings.dry_run
                                 ? "obsfix: dry run: %ld would be updated, %ld would fail, %ld "
                                   "skipped as references\n"
                                 : "obsfix: %ld updated, %ld failed, %ld skipped as references\n",
                     totals.updated, totals.failed, totals.references);
    else if (totals.references > 0 && std::strcmp(settings.list_path, obsfix::list_file_name) != 0)
        // (a list of one's own: what the name rule passed over is said;
        // the default run over list_all.dat stays silent, as it always was)
        std::fprintf(stderr,
                     "obsfix: %ld name%s skipped as references (\"thref\" or \"reference\" in "
                     "the name)\n",
                     totals.references, totals.references == 1 ? "" : "s");
    if (settings.summary_path != nullptr) {
        int error = obsfix::write_summary(settings.summary_path,
                                          summary_of(settings, totals, list_read, start));
        if (error != 0) {
            std::fprintf(stderr, "obsfix: cannot write the summary %s: %s\n",
                         obsfix::ShownName(settings.summary_path).text, std::strerror(error));
            return 1;
        }
    }
    if (!list_read)
        return 1;
    return settings.strict && totals.failed > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A write beyond the file-size limit (ulimit -f) must fail and be
    // reported, not kill the run with the status lines unwritten.
    std::signal(SIGXFSZ, SIG_IGN);
    // Each image's plan opens a CFITSIO memory file whose buffers are
    // freed again: without this the C library gives that memory back to
    // the system after every image and asks for it again (brk) for the next.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);

    std::vector<command_word> words;
    command_line_refusal refusal{};
    bool words_read = obsfix::read_words(argc, argv, &words, &refusal);
    int exit_status = 0;
    if (obsfix::handle_informational_argument(argc, argv, words, words_read, &exit_status))
        return exit_status;

    Settings settings;
    settings.fix.announce_wait = announce_wait;
    settings.arguments.assign(argv, argv + argc);
    settings.stdout_terminal = escape_is_terminal(stdout) != 0;
    if (!words_read && std::strcmp(refusal.reason, "unknown option") == 0)
        std::fprintf(stderr, "obsfix: unknown argument \"%s\"\n",
                     obsfix::ShownName(refusal.word).text);
    else if (!words_read)
        std::fprintf(stderr, "obsfix: %s: \"%s\"\n", refusal.reason,
                     obsfix::ShownName(refusal.word).text);
    if (!words_read || !obsfix::read_settings(words, &settings) || !obsfix::targets_agree(settings)) {
        obsfix::print_usage(stderr);
        return 2;
    }
    if (settings.check) {
        settings.check_command.inputs = settings.operands;
        settings.check_command.list = settings.list_path;
        settings.check_command.share = settings.share;
        return obsfix::run_check(settings.check_command);
    }
    if (settings.undo_path != nullptr) {
        static char tool[] = "obsfix";
        journal_undo_options options{tool, settings.dry_run ? 1 : 0, announce_wait,
                                     settings.fix.lock_wait, journal_console_report, tool};
        // --undo FILE and any further journals (or directories of them).
        std::vector<const char *> journals = {settings.undo_path};
        journals.insert(journals.end(), settings.operands.begin(), settings.operands.end());
        return journal_undo_all(journals.data(), journals.size(), &options) == 0 ? 0 : 1;
    }
    struct journal journal;
    if (settings.journal_path != nullptr && !settings.dry_run) {
        if (journal_open(&journal, settings.journal_path, "obsfix", argc, argv) != 0) {
            int error = errno;
            std::fprintf(stderr, "obsfix: cannot open the journal %s: %s\n",
                         obsfix::ShownName(settings.journal_path).text, journal_strerror(error));
            return 1;
        }
        settings.journal = &journal;
    }
    int status = run(settings);
    if (settings.journal != nullptr)
        journal_close(&journal);
    return status;
}

