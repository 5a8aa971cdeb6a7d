// hdrtweak's command line read into its settings: the options taken
// (through command_line, the one reader of both programs), the mode
// settled from them and the operands, and a refusal said with its reason.
#include "command_read.h"

#include "command_line.h"
#include "escape_text.h"
#include "extensions.h"
#include "fits_file.h"
#include "keywords.h"
#include "options.h"
#include "report.h"
#include "table_text.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace hdrtweak {

namespace {

// The usage printed on stderr after a refusal. print_bad_usage leaves it out when the parser is
// marked brief, which happens for layout-keyword refusals. --help prints its own, longer text on
// stdout instead.
constexpr char full_usage[] =
    "usage: hdrtweak [options] file [ field [ value ] ]\n"
    "       hdrtweak -k KEY[,KEY...] [--format=tsv|csv|json] [-e HDU] file...\n"
    "       hdrtweak {-s KEY=VALUE | -d KEY | --rename OLD=NEW | --history TEXT |\n"
    "                 --comment TEXT}... [--after KEY | --before KEY] [-e HDU]\n"
    "                [--allow-owner-change] [--allow-data-change] file...\n"
    "       hdrtweak --apply TABLE [--format=tsv|csv|json] [-n] [-e HDU] [--after KEY]\n"
    "       hdrtweak --journal FILE (an edit, as above)\n"
    "       hdrtweak --undo JOURNAL [--dry-run] [JOURNAL...]\n"
    "       hdrtweak --changes JOURNAL [--format=tsv|csv|json] [JOURNAL...]\n"
    "       hdrtweak --verify [--require-checksums] [--format=tsv|csv|json] FILE|DIR...\n"
    "       hdrtweak --diff [--tolerance=REL] [--ignore-comments] [-x PATTERN]... A B\n"
    "Every edit and undo also takes --lock-wait=SECONDS; a table, batch edits and\n"
    "--apply take --shard K/N.\n"
    "A file argument \"@LIST\" reads names from LIST, one a line; \"-\" from standard input.\n"
    "Try 'hdrtweak --help'.\n";

// Answers --help on stdout. answer_informational then checks stdout, so a failed write turns into
// CommandLine::informational_failed rather than a silent success.
void print_help()
{
    fputs(usage_line, stdout);
    fputs("List a FITS header (file), show a keyword (file field), or set a keyword's\n"
          "value (file field value); a value starting with a blank asks for the value.\n"
          "Options may stand anywhere; \"--\" ends them.  A value such as -30.5 (a \"-\"\n"
          "and a digit or a point) is a value; any other field or value that starts\n"
          "with \"-\" goes after \"--\": hdrtweak -- file field -value.\n"
          "A gzip-compressed file (.fits.gz) is read and edited as the FITS file it\n"
          "holds (an edit rewrites it whole); bzip2, xz, .Z, zstd and zip are refused.\n"
          "\n"
          "  -e HDU, --hdu=HDU     work on that HDU of the file: a number (0 is the\n"
          "                        primary), an EXTNAME (any case) or EXTNAME,EXTVER;\n"
          "                        file[HDU] does the same when no file has that name\n"
          "  --allow-owner-change  let a header that must grow be rewritten through a\n"
          "                        copy even when the copy cannot keep the file's owner\n"
          "                        and group, or the file has other hard links\n"
          "  --allow-data-change   let an edit change a keyword that decides how the data\n"
          "                        read (BSCALE, BZERO, BLANK, TSCALn, TZEROn, TNULLn; in\n"
          "                        a tile-compressed HDU the Z keywords and the columns'\n"
          "                        TTYPEn, TFORMn, TDIMn), which batch edits and edits of\n"
          "                        a compressed HDU otherwise refuse\n"
          "  --lock-wait=SECONDS   wait at most this long for a file another run is\n"
          "                        editing; a file still locked then fails (the default\n"
          "                        is to wait as long as it takes)\n"
          "  --shard K/N           a table or batch edits over the K-th of N shares of\n"
          "                        the files: names at positions K-1, K-1+N, ... of all\n"
          "                        the files and lists given; %a/N takes K from a Slurm\n"
          "                        array task (SLURM_ARRAY_TASK_ID)\n"
          "\n"
          "A table of keywords over many files (one row per file):\n"
          "  -k KEY[,KEY...], --keys=KEY[,KEY...]\n"
          "                        the keywords, one column each, after the file name\n"
          "  --format=FORMAT       tsv (the default), csv (RFC 4180) or json\n"
          "\n"
          "Edits applied in the order given to every file, each file written once:\n"
          "  -s KEY=VALUE, --set=KEY=VALUE\n"
          "                        set a value ('KEY=VALUE / comment' sets the comment)\n"
          "  -d KEY, --delete=KEY  delete the first card of KEY\n"
          "  --rename OLD=NEW      give the first card of OLD the keyword NEW\n"
          "  --history TEXT        add HISTORY cards (72 characters each)\n"
          "  --comment TEXT        add COMMENT cards (72 characters each)\n"
          "  --after KEY, --before KEY\n"
          "                        put the cards -s (or --apply) adds after (before) the\n"
          "                        first card of KEY, in the order given; a file without\n"
          "                        KEY fails and is left as it was (else: before END)\n"
          "\n"
          "A table of keywords applied back (the shape -k writes):\n"
          "  --apply TABLE         each row's cells set in the row's file (\"FILE[HDU]\" or\n"
          "                        -e for the HDU); a cell that reads as -k shows the\n"
          "                        header's value, and an empty cell, change nothing; a\n"
          "                        new column adds its keyword; \"-\" reads standard input;\n"
          "                        the format is --format's, or the name's (.csv, .json)\n"
          "  -n, --dry-run         with --apply: print file, HDU, keyword, before, after\n"
          "\n"
          "In these two modes a file argument \"@LIST\" reads file names from LIST, one a\n"
          "line, and \"-\" reads them from standard input.  Exit status: 0 when every\n"
          "file was read or changed as asked, 1 when a file failed, 2 for a usage error.\n"
          "\n"
          "A journal, and undo:\n"
          "  --journal FILE        with an edit: append to FILE, and sync, a record of\n"
          "                        each header before it is changed\n"
          "  --undo JOURNAL        put back the headers the journals recorded (a directory\n"
          "                        stands for its *.jsonl files), newest first across\n"
          "                        them, where the files still hold what the runs wrote\n"
          "  -n, --dry-run         with --undo: print what would be put back (with\n"
          "                        --apply: see above)\n"
          "  --diff A B            what differs between two files or two directories\n"
          "                        (files matched by relative path, HDUs by position,\n"
          "                        keywords by name, values as FITS reads them): one row\n"
          "                        per file or HDU on one side only and per keyword that\n"
          "                        differs; exit status 0 same, 1 different, 2 trouble\n"
          "  --tolerance=REL       with --diff: reals within this relative difference\n"
          "                        are equal\n"
          "  --ignore-comments     with --diff: comments do not count\n"
          "  -x PATTERN, --exclude=PATTERN\n"
          "                        with --diff: leave out the keywords PATTERN matches\n"
          "                        (shell wildcards; repeatable), counts included\n"
          "  --verify FILE|DIR...  one row per HDU: CHECKSUM and DATASUM (ok, bad or\n"
          "                        missing) and the problems of its bytes, and of a\n"
          "                        tile-compressed image its ZHECKSUM and ZDATASUM (also\n"
          "                        lossy or unchecked); each file read once (a\n"
          "                        directory: the files below it); exit status 0\n"
          "                        when nothing is bad, 1 when something is, 2 when a\n"
          "                        file cannot be read\n"
          "  --require-checksums   with --verify: a missing CHECKSUM or DATASUM is bad\n"
          "  --changes JOURNAL     the change log of the journals (of both tools; a\n"
          "                        directory stands for its *.jsonl): one row per changed\n"
          "                        keyword, with time, tool, file, HDU, keyword, change\n"
          "                        (added, removed, value, comment, renamed), before,\n"
          "                        after, and \"undone\" where an undo took it back;\n"
          "                        --format=tsv|csv|json\n"
          "\n"
          "  --help                this text\n"
          "  --version             the version\n"
          "See hdrtweak(1).\n",
          stdout);
}

} // namespace

// fflush comes first so that bytes still buffered are written now and their failure shows up.
// ferror then catches a failure from any earlier write. For example, `hdrtweak --version
// >/dev/full` reports failure here even though printf itself returned normally.
bool stdout_failed()
{
    return fflush(stdout) != 0 || ferror(stdout);
}

namespace {

// Fills in the table format from --format's word. On refusal s->format is left as it was, and the
// word becomes the complaint's detail. Because the complaint ends in a blank, print_bad_usage
// writes the word right after it: "unknown table format (tsv, csv or json): xml".
bool read_format(Parser *p, const char *format)
{
    table_format named;
    if (table_format_named(format, &named) != 0) {
        p->complaint = "unknown table format (tsv, csv or json): ";
        p->complaint_detail = format;
        return false;
    }
    p->s->format = named;
    return true;
}

// --lock-wait accepts whatever command_line_seconds accepts. A nonzero result from it refuses the
// word, which becomes the complaint's detail after the trailing blank.
bool read_lock_wait(Parser *p, const char *argument)
{
    if (command_line_seconds(argument, &p->s->lock_wait) != 0) {
        p->complaint = "--lock-wait takes a number of seconds, 0 or more: ";
        p->complaint_detail = argument;
        return false;
    }
    return true;
}

// The settings' operation_count serves both as the next free slot and, later, as the number of
// edits. Edits therefore keep the order they had on the command line, which is the order they are
// applied in.
void add_operation(Parser *p, Operation::Kind kind, const char *argument)
{
    p->operations[p->s->operation_count++] = Operation{kind, argument};
}

// Takes one option's word into the settings; false (with a complaint) when
// its argument is refused.
bool take_option(Parser *p, const command_word &word)
{
    Settings *s = p->s;
    const char *argument = word.text;
    // Each option only records its word or sets a flag here. Whether the options go together is
    // judged afterwards by settle_mode, once every word has been taken.
    switch (static_cast<OptionId>(word.id)) {
    case OptionId::hdu:
        s->hdu_text = argument;
        return true;
    case OptionId::keys:
        s->keys_text = argument;
        return true;
    case OptionId::format:
        // format_given is recorded even for a valid format, because settle_mode refuses --format
        // outside a table, --diff, --verify or --changes, and with --undo.
        s->format_given = true;
        return read_format(p, argument);
    case OptionId::apply:
        s->apply_path = argument;
        return true;
    case OptionId::changes:
        s->changes_path = argument;
        return true;
    case OptionId::verify:
        s->verify = true;
        return true;
    case OptionId::diff:
        s->diff = true;
        return true;
    case OptionId::tolerance:
        // The tolerance is read with the same number reader as --lock-wait, so it must be 0 or
        // more. settle_mode counts a tolerance of 0 or more as a --diff option and refuses it
        // without --diff.
        if (command_line_seconds(argument, &s->tolerance) != 0) {
            p->complaint = "--tolerance takes a relative difference, 0 or more: ";
            p->complaint_detail = argument;
            return false;
        }
        return true;
    case OptionId::ignore_comments:
        s->ignore_comments = true;
        return true;
    // The pattern is upper-cased in place, in argv itself. --diff matches it with fnmatch without
    // case folding, so `-x naxis*` becomes NAXIS* and matches NAXIS1.
    case OptionId::exclude:
        // Keywords are spelled in upper case (FITS 4.0 section 4.1.2.1).
        for (char *c = const_cast<char *>(argument); *c != '\0'; ++c)
            *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
        // The patterns array keeps pointers to the (now upper-cased) argv words. ignore_count is
        // both the slot and the final count; settle_mode hands the array to --diff as
        // ignore_patterns.
        p->patterns[s->ignore_count++] = const_cast<char *>(argument);
        return true;
    case OptionId::require_checksums:
        s->require_checksums = true;
        return true;
    case OptionId::journal:
        s->journal_path = argument;
        return true;
    case OptionId::undo:
        s->undo_path = argument;
        return true;
    case OptionId::lock_wait:
        return read_lock_wait(p, argument);
    // shard_parse supplies its own reason as the detail. "--shard: " ends in a blank, so the
    // refusal reads "--shard: " followed directly by that reason.
    case OptionId::shard: {
        const char *why = nullptr;
        if (shard_parse(argument, &s->share, &why) != 0) {
            p->complaint = "--shard: ";
            p->complaint_detail = why;
            return false;
        }
        return true;
    }
    case OptionId::set:
        add_operation(p, Operation::Kind::set, argument);
        return true;
    case OptionId::remove:
        add_operation(p, Operation::Kind::remove, argument);
        return true;
    case OptionId::rename:
        add_operation(p, Operation::Kind::rename, argument);
        return true;
    case OptionId::history:
        add_operation(p, Operation::Kind::history, argument);
        return true;
    case OptionId::comment:
        add_operation(p, Operation::Kind::comment, argument);
        return true;
    // --after and --before share the single place_key. A second use of either one is refused, so
    // `--after A --before B` fails. place_after records which of the two was given.
    case OptionId::after:
    case OptionId::before:
        if (s->place_key != nullptr) {
            p->complaint = "one place for new cards: --after or --before, once";
            return false;
        }
        s->place_key = argument;
        s->place_after = static_cast<OptionId>(word.id) == OptionId::after;
        return true;
    case OptionId::allow_owner_change:
        s->allow_owner_change = true;
        return true;
    case OptionId::allow_data_change:
        s->allow_data_change = true;
        return true;
    case OptionId::dry_run:
        s->dry_run = true;
        return true;
    // Never reached with work to do: read_command_line answers --help or --version before any
    // option is taken.
    case OptionId::help:
    case OptionId::version:
        return true;
    }
    return true;
}

// Whether the keyword `text` (`length` characters) names one that lays the
// data out; with the complaint that refuses it (`what` the option and its
// argument as given), before any file is opened.  END has refusals of its
// own, in every mode.
bool names_layout_keyword(Parser *p, const char *text, size_t length, const char *what)
{
    // field_lays_out_data decides which keywords count as layout keywords. When it says no, the
    // complaint is untouched and false is returned, so callers can test several keywords in a row.
    if (!field_lays_out_data(text, length))
        return false;
    // (the parser keeps pointers: the text lives as long as the run)
    static char complaint[512];
    // Example: `-s BSCALE=2` gives "-s BSCALE=2: " followed by layout_refusal and "; no file was
    // touched". The user's word is already inside `what`, so no detail is added, and brief
    // suppresses the usage. snprintf cuts the text at 511 characters.
    snprintf(complaint, sizeof complaint, "%s: %s; no file was touched", what, layout_refusal);
    p->complaint = complaint;
    p->complaint_detail = nullptr;
    p->brief = true;
    return true;
}

// -s, -d and --rename of a layout keyword are refused as the command line
// is read: no file is touched.
bool edits_layout(Parser *p)
{
    // Checks each queued edit's keyword before any file is opened. The first layout keyword found
    // ends the check with its complaint.
    for (int i = 0; i < p->s->operation_count; ++i) {
        const Operation &op = p->operations[i];
        const char *equals = strchr(op.text, '=');
        // `what` holds the option followed by at most 60 characters of its word. "--rename " (9
        // characters) plus 60 plus the terminator is 70, which fits in 80.
        char what[80];
        snprintf(what, sizeof what, "%s %.60s",
                 op.kind == Operation::Kind::set      ? "-s"
                 : op.kind == Operation::Kind::remove ? "-d"
                                                      : "--rename",
                 op.text);
        // For -s only the keyword before '=' is judged, so in `-s BSCALE=2 / c` the judged text is
        // "BSCALE" (length 6). --rename judges both the old name and the new one, so `--rename
        // FOO=BZERO` is refused too. A word without '=' is not judged here.
        switch (op.kind) {
        case Operation::Kind::set:
        case Operation::Kind::rename:
            if (equals == nullptr)
                break;
            if (names_layout_keyword(p, op.text, static_cast<size_t>(equals - op.text), what) ||
                (op.kind == Operation::Kind::rename &&
                 names_layout_keyword(p, equals + 1, strlen(equals + 1), what)))
                return true;
            break;
        // A -d word is a keyword alone, so all of it is judged.
        case Operation::Kind::remove:
            if (names_layout_keyword(p, op.text, strlen(op.text), what))
                return true;
            break;
        // --history and --comment carry text, not a keyword, so there is nothing to judge.
        default:
            break;
        }
    }
    return false;
}

// Classic arguments: file [field [value]].
CommandLine read_classic(Parser *p, char **operands, int count, bool options_given)
{
    // With no operands, a command line that gave options (other than --allow-owner-change) is a
    // refusal with no complaint: the full usage alone. Otherwise it gets the short usage, as if
    // nothing had been given. For example, `hdrtweak --allow-owner-change` gets the short usage.
    Settings *s = p->s;
    if (count < 1)
        return options_given ? CommandLine::bad_usage : CommandLine::usage;
    // One operand lists the header, two show a field, and three or more edit. Only the first three
    // operands are read.
    s->mode = count == 1 ? Mode::list : count == 2 ? Mode::show : Mode::edit;
    s->file_argument = operands[0];
    s->field_argument = count >= 2 ? operands[1] : "";
    s->value_argument = count >= 3 ? operands[2] : "";
    if (s->mode == Mode::edit) {
        // A value that begins with a blank asks for the value instead of giving it. one_blank
        // records that the value is exactly one blank, " ", rather than a longer text such as "
        // x".
        s->prompt = s->value_argument[0] == ' ';
        s->one_blank = strlen(s->value_argument) == 1;
        // Only an edit is refused for a layout keyword; listing and showing read the header only.
        // Here `what` is the field itself, so the complaint starts with "BSCALE: ".
        if (names_layout_keyword(p, s->field_argument, strlen(s->field_argument),
                                 s->field_argument))
            return CommandLine::bad_usage;
    }
    return CommandLine::run;
}

// --help or --version, wherever it stands: answered, and the run ends.
CommandLine answer_informational(int id)
{
    // Only the first --help or --version word gets here. Anything that is not --help prints the
    // version.
    if (id == static_cast<int>(OptionId::help))
        print_help();
    else
        printf("hdrtweak %s\n", HDRTWEAK_VERSION);
    // Example: `hdrtweak --help >/dev/full` returns informational_failed, because the flush in
    // stdout_failed fails.
    return stdout_failed() ? CommandLine::informational_failed : CommandLine::informational;
}

// No --after or --before is valid. Otherwise the key must read as a whole field name
// (FieldLength::fits). The limit that read_field_name reports is not used.
bool place_key_valid(Parser *p)
{
    FieldName place;
    size_t limit = 0;
    if (p->s->place_key == nullptr ||
        read_field_name(p->s->place_key, strlen(p->s->place_key), &place, &limit) ==
            FieldLength::fits)
        return true;
    p->complaint = "--after or --before: not a keyword (up to 8 characters, or "
                   "HIERARCH and words): ";
    p->complaint_detail = p->s->place_key;
    return false;
}

// --apply TABLE: the files are the table's; it goes with -e, --format,
// --journal, --shard, --dry-run, --after/--before and the allow options.
CommandLine settle_apply(Parser *p, int operand_count)
{
    // With --apply, the table supplies both the edits and the files. So -k,
    // -s/-d/--rename/--history/--comment and file operands are all refused, each with its own
    // complaint.
    Settings *s = p->s;
    if (s->keys_text != nullptr || s->operation_count > 0) {
        p->complaint = "--apply takes its edits from the table: not with -k or other edits";
        return CommandLine::bad_usage;
    }
    if (operand_count > 0) {
        p->complaint = "--apply takes its files from the table's file column, not the command "
                       "line";
        return CommandLine::bad_usage;
    }
    if (!place_key_valid(p))
        return CommandLine::bad_usage;
    s->mode = Mode::apply;
    return CommandLine::run;
}

// Checks that the options asked for go together, and sets the mode.
CommandLine settle_mode(Parser *p, char **operands, int operand_count, bool options_given)
{
    // An -e word is checked first, so a bad HDU is reported ahead of any conflict between modes.
    // The modes are then tried in a fixed order: diff, verify, changes, undo, apply, and lastly
    // table, batch or classic. Each mode refuses the options it cannot use.
    Settings *s = p->s;
    HduSelector selector;
    if (s->hdu_text != nullptr && !parse_hdu_selector(s->hdu_text, &selector)) {
        p->complaint = "not an HDU (a number, an EXTNAME or EXTNAME,EXTVER): ";
        p->complaint_detail = s->hdu_text;
        return CommandLine::bad_usage;
    }
    bool table = s->keys_text != nullptr, batch = s->operation_count > 0;
    // The --diff options are told apart by their values: a tolerance of 0 or more,
    // --ignore-comments, or at least one -x pattern.
    bool diff_options = s->tolerance >= 0 || s->ignore_comments || s->ignore_count > 0;
    if (diff_options && !s->diff) {
        p->complaint = "--tolerance, --ignore-comments and -x go with --diff";
        return CommandLine::bad_usage;
    }
    if (s->diff) {
        if (table || batch || s->journal_path != nullptr || s->hdu_text != nullptr ||
            s->allow_data_change || s->apply_path != nullptr || s->changes_path != nullptr ||
            s->undo_path != nullptr || s->dry_run || s->place_key != nullptr || s->verify ||
            s->share.count > 0 || s->require_checksums) {
            p->complaint = "--diff takes two files or directories (and --format, --tolerance, "
                           "--ignore-comments, -x)";
            return CommandLine::bad_usage;
        }
        if (operand_count != 2) {
            p->complaint = "--diff compares two files or two directories: A B";
            return CommandLine::bad_usage;
        }
        s->mode = Mode::diff;
        // files points into the parser's operands array, and ignore_patterns into its patterns.
        // The parser must outlive the run.
        s->files = operands;
        s->file_count = operand_count;
        s->ignore_patterns = p->patterns;
        return CommandLine::run;
    }
    if (s->require_checksums && !s->verify) {
        p->complaint = "--require-checksums goes with --verify";
        return CommandLine::bad_usage;
    }
    if (s->verify) {
        if (table || batch || s->journal_path != nullptr || s->hdu_text != nullptr ||
            s->allow_data_change || s->apply_path != nullptr || s->changes_path != nullptr ||
            s->undo_path != nullptr || s->dry_run || s->place_key != nullptr) {
            p->complaint = "--verify takes only files and directories (and --format, --shard, "
                           "--require-checksums)";
            return CommandLine::bad_usage;
        }
        if (operand_count == 0) {
            p->complaint = "no file named";
            return CommandLine::bad_usage;
        }
        s->mode = Mode::verify;
        s->files = operands;
        s->file_count = operand_count;
        return CommandLine::run;
    }
    if (s->changes_path != nullptr) {
        if (table || batch || s->journal_path != nullptr || s->hdu_text != nullptr ||
            s->allow_data_change || s->share.count > 0 || s->apply_path != nullptr ||
            s->undo_path != nullptr || s->dry_run || s->place_key != nullptr) {
            p->complaint = "--changes takes only journals (and --format)";
            return CommandLine::bad_usage;
        }
        s->mode = Mode::changes;
        s->files = operands;  // further journals, or directories of them
        s->file_count = operand_count;
        return CommandLine::run;
    }
    if (s->undo_path != nullptr) {
        if (table || batch || s->journal_path != nullptr || s->hdu_text != nullptr ||
            s->format_given || s->allow_data_change || s->share.count > 0 ||
            s->apply_path != nullptr) {
            p->complaint = "--undo takes only journals (and --dry-run, --lock-wait)";
            return CommandLine::bad_usage;
        }
        s->mode = Mode::undo;
        s->files = operands;  // further journals, or directories of them
        s->file_count = operand_count;
        return CommandLine::run;
    }
    if (s->apply_path != nullptr)
        return settle_apply(p, operand_count);
    // Only --undo and --apply accept --dry-run, and both have already returned by now.
    if (s->dry_run) {
        p->complaint = "--dry-run goes with --undo or --apply";
        return CommandLine::bad_usage;
    }
    if (table && s->journal_path != nullptr) {
        p->complaint = "a table (-k) changes nothing: --journal is for edits";
        return CommandLine::bad_usage;
    }
    if (table && batch) {
        p->complaint = "a table (-k) and edits cannot be asked for in one run";
        return CommandLine::bad_usage;
    }
    if (!table && s->format_given) {
        p->complaint = "--format is for a table (-k)";
        return CommandLine::bad_usage;
    }
    if (s->place_key != nullptr && !batch) {
        p->complaint = "--after and --before place the cards that -s adds (batch edits)";
        return CommandLine::bad_usage;
    }
    if (!place_key_valid(p))
        return CommandLine::bad_usage;
    // --shard divides many files between runs, so the classic single-file modes refuse it.
    if (!table && !batch && s->share.count > 0) {
        p->complaint = "--shard is for a table (-k) or batch edits over many files";
        return CommandLine::bad_usage;
    }
    // With neither -k nor any edit, the operands are read as file [field [value]].
    if (!table && !batch)
        return read_classic(p, operands, operand_count, options_given);
    // Only batch edits can reach here with any operations, because -k together with edits was
    // refused above. For a table the loop has nothing to check.
    if (edits_layout(p))
        return CommandLine::bad_usage;
    s->mode = table ? Mode::table : Mode::batch;
    s->files = operands;
    s->file_count = operand_count;
    // The mode is set before this check, but a refusal still ends the run with status 2.
    if (s->file_count == 0) {
        p->complaint = "no file named";
        return CommandLine::bad_usage;
    }
    s->operations = p->operations;
    return CommandLine::run;
}

} // namespace

// No word at all gets the short usage, before command_line_read is called.
CommandLine read_command_line(Parser *p)
{
    if (p->argc < 2)
        return CommandLine::usage;
    command_line_refusal refusal{};
    // command_line_read returns the number of words in p->words, or a negative number with the
    // refused word and its reason in `refusal`.
    int count = command_line_read(p->argc, p->argv, option_table, option_count, p->words,
                                  &refusal);
    if (count < 0) {
        // --help anywhere is still answered when the command line is refused. For example,
        // `hdrtweak --bogus --help` prints the help and is not refused.
        if (command_line_asks_for(p->argc, p->argv, "--help"))
            return answer_informational(static_cast<int>(OptionId::help));
        p->complaint = refusal.reason;
        p->complaint_detail = refusal.word;
        return CommandLine::bad_usage;
    }
    // --help and --version win over every other option and check. The first of them wins:
    // `--version --help` prints the version.
    for (int i = 0; i < count; ++i)
        if (p->words[i].id == static_cast<int>(OptionId::help) ||
            p->words[i].id == static_cast<int>(OptionId::version))
            return answer_informational(p->words[i].id);
    // The operands, in order, gathered where the words were read from.
    char **operands = p->operands;
    int operand_count = 0;
    bool options_given = false;
    for (int i = 0; i < count; ++i) {
        const command_word &word = p->words[i];
        if (word.id == COMMAND_LINE_OPERAND) {
            // Operands keep their command-line order. For --diff that order is A then B, and for
            // -k it is the order of the table's rows.
            operands[operand_count++] = const_cast<char *>(word.text);
            continue;
        }
        // --allow-owner-change alone does not count as an option given, so `hdrtweak
        // --allow-owner-change` with no file gets the short usage instead of a refusal.
        if (word.id != static_cast<int>(OptionId::allow_owner_change))
            options_given = true;
        // The first option refused ends the reading, and its complaint is the one printed.
        if (!take_option(p, word))
            return CommandLine::bad_usage;
    }
    return settle_mode(p, operands, operand_count, options_given);
}

// A refusal without a complaint, such as options given with no file, prints only the full usage.
void print_bad_usage(const Parser &p)
{
    if (p.complaint != nullptr) {
        fprintf(stderr, "hdrtweak: %s", p.complaint);
        if (p.complaint_detail != nullptr) {
            // A refused word is the user's, and may hold control bytes.
            size_t length = strlen(p.complaint);
            // Complaints that end in a blank, like "--shard: ", take the word directly. Any other
            // complaint gets ": " before it, so a detail is never run into the complaint's last
            // word.
            bool separated = length > 0 && p.complaint[length - 1] == ' ';
            fputs(separated ? "" : ": ", stderr);
            escape_write(p.complaint_detail, strlen(p.complaint_detail), 1, stderr);
        }
        fputs("\n", stderr);
    }
    // brief complaints already say that no file was touched, so the usage is not added after them.
    if (!p.brief)
        fputs(full_usage, stderr);
}

} // namespace hdrtweak
