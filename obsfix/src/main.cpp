// obsfix: writes the UT start of each listed exposure into DATE-OBS.
#include "fix_file.h"
#include "name_list.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

constexpr char list_file_name[] = "list_all.dat";

// Names shorter than this end the list: the lists end with a short marker.
constexpr std::size_t shortest_name = 3;

void print_usage(std::FILE *to)
{
    std::fprintf(to, "usage: obsfix [--dry-run | -n] [--allow-owner-change]\n"
                "Reads the FITS file names in %s in the current directory and writes the\n"
                "UT start of each exposure into its DATE-OBS keyword. Names containing\n"
                "\"thref\" or \"reference\" are skipped.\n"
                "  -n, --dry-run  open every file read-only and print, one line per file,\n"
                "                 what a run would write; change nothing\n"
                "  --allow-owner-change\n"
                "                 let a header that must grow be rewritten through a copy\n"
                "                 even when the copy cannot keep the file's owner and group,\n"
                "                 or the file has other hard links\n"
                "See obsfix(1).\n",
                list_file_name);
}

struct Settings {
    bool dry_run = false;
    obsfix::FixOptions fix;
};

// --help and --version answer and end the run.
bool handle_informational_argument(int argc, char **argv, int *exit_status)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            print_usage(stdout);
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("obsfix %s\n", FITSTOOLS_VERSION);
        } else {
            continue;
        }
        *exit_status = std::fflush(stdout) == 0 ? 0 : 1;
        return true;
    }
    return false;
}

// The options; false for an argument obsfix does not know, which could be
// a mistyped --dry-run: better no run than a real one.
bool read_settings(int argc, char **argv, Settings *settings)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dry-run") == 0 || std::strcmp(argv[i], "-n") == 0) {
            settings->dry_run = true;
        } else if (std::strcmp(argv[i], "--allow-owner-change") == 0) {
            settings->fix.allow_owner_change = true;
        } else {
            std::fprintf(stderr, "obsfix: unknown argument \"%s\"\n", argv[i]);
            return false;
        }
    }
    return true;
}

struct Totals {
    long updated = 0, failed = 0, references = 0;
};

// A FITS string value as the dry run shows it: between quotes, or "-".
void print_value(bool present, const char *value)
{
    if (present)
        std::printf("'%s'", value);
    else
        std::fputs("-", stdout);
}

// One line per file, tab-separated: name, rule, DATE-OBS now, DATE-OBS a
// run would write, status, and the reason of a failure.
void print_dry_run_line(const char *name, const obsfix::FileUpdate &update)
{
    std::printf("%s\t%s\t", name, obsfix::rule_name(update));
    print_value(update.had_date_obs, update.date_obs);
    std::fputs("\t", stdout);
    bool writes = update.writes && (update.status == 0 ||
                                    update.failure == obsfix::Failure::frame_missing);
    print_value(writes, update.new_date_obs);
    char reason[512] = "-";
    if (update.status != 0)
        obsfix::describe_failure(update, reason, sizeof reason);
    std::printf("\t%d\t%s\n", update.status, reason);
}

void process_file(const char *name, const Settings &settings, Totals *totals)
{
    obsfix::FileUpdate update =
        settings.dry_run ? obsfix::inspect_file(name) : obsfix::fix_file(name, settings.fix);
    if (settings.dry_run) {
        print_dry_run_line(name, update);
    } else {
        std::printf("./obsfix file=%s status=%d\n", name, update.status);
        if (update.status != 0) {
            char reason[512];
            obsfix::describe_failure(update, reason, sizeof reason);
            std::fflush(stdout);
            std::fprintf(stderr, "obsfix: %s: %s\n", name, reason);
        }
    }
    // Each line reaches its file before the next image is touched, so that
    // the lines already printed survive whatever ends the run.
    std::fflush(stdout);
    ++(update.status == 0 ? totals->updated : totals->failed);
}

// Processes every listed name; returns false when the list could not be read.
bool process_list(std::FILE *list, const Settings &settings, Totals *totals)
{
    char name[obsfix::name_capacity];
    for (;;) {
        switch (obsfix::read_name(list, name)) {
        case obsfix::NameRead::end_of_list:
            return true;
        case obsfix::NameRead::read_error:
            std::fprintf(stderr, "obsfix: error reading %s: %s\n", list_file_name,
                         std::strerror(errno));
            return false;
        case obsfix::NameRead::too_long:
            std::fprintf(stderr,
                         "obsfix: skipping a name of %zu characters or more in %s "
                         "(it begins \"%.40s\")\n",
                         obsfix::name_capacity, list_file_name, name);
            continue;
        case obsfix::NameRead::has_nul:
            std::fprintf(stderr, "obsfix: skipping a name with a NUL byte in %s\n",
                         list_file_name);
            continue;
        case obsfix::NameRead::name:
            break;
        }
        if (std::strlen(name) < shortest_name) {
            std::fprintf(stderr,
                         "obsfix: name \"%s\" is shorter than %zu characters: "
                         "the rest of %s was not read\n",
                         name, shortest_name, list_file_name);
            return true;
        }
        if (obsfix::is_reference_name(name)) {
            ++totals->references;
            continue;
        }
        process_file(name, settings, totals);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // A write beyond the file-size limit (ulimit -f) must fail and be
    // reported, not kill the run with the status lines unwritten.
    std::signal(SIGXFSZ, SIG_IGN);

    int exit_status = 0;
    if (handle_informational_argument(argc, argv, &exit_status))
        return exit_status;

    Settings settings;
    if (!read_settings(argc, argv, &settings)) {
        print_usage(stderr);
        return 2;
    }
    std::FILE *list = std::fopen(list_file_name, "r");
    if (list == nullptr) {
        std::fprintf(stderr, "obsfix: cannot open %s: %s\n", list_file_name,
                     std::strerror(errno));
        return 1;
    }
    if (settings.dry_run)
        std::printf("# file\trule\tDATE-OBS now\tDATE-OBS to write\tstatus\treason\n");
    Totals totals;
    bool list_read = process_list(list, settings, &totals);
    std::fclose(list); // opened for reading only: nothing to lose on close

    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "obsfix: error writing the status lines: %s\n",
                     std::strerror(errno));
        return 1;
    }
    if (totals.failed > 0)
        std::fprintf(stderr, settings.dry_run
                                 ? "obsfix: dry run: %ld would be updated, %ld would fail, %ld "
                                   "skipped as references\n"
                                 : "obsfix: %ld updated, %ld failed, %ld skipped as references\n",
                     totals.updated, totals.failed, totals.references);
    return list_read ? 0 : 1;
}
