// What the command line asks for.
#pragma once

#include "shard.h"
#include "shared_parts.h"
#include "table_text.h"

struct journal;

namespace hdrtweak {

enum class Mode {
    list,   // hdrtweak file
    show,   // hdrtweak file field
    edit,   // hdrtweak file field value
    table,  // hdrtweak -k KEY[,KEY...] file...
    batch,  // hdrtweak -s/-d/--rename/--history/--comment ... file...
    undo,   // hdrtweak --undo JOURNAL [--dry-run]
    apply,  // hdrtweak --apply TABLE [--dry-run]
    changes,  // hdrtweak --changes JOURNAL... [--format]
    verify,   // hdrtweak --verify FILE|DIR... [--format] [--require-checksums]
    diff,     // hdrtweak --diff A B [--format] [--tolerance] [--ignore-comments] [-x PATTERN]
};

// One edit of a batch, its argument as given.
struct Operation {
    enum class Kind { set, remove, rename, history, comment, cell } kind;  // cell: --apply's
    const char *text;
};

struct Settings {
    Mode mode;
    const char *file_argument;
    const char *field_argument;
    const char *value_argument;
    bool prompt;              // the value argument starts with a blank: ask for the value
    bool one_blank;           // ... and is exactly one blank: offer the current value
    bool allow_owner_change;  // a growth may give the file a new owner or split its links
    const char *hdu_text;     // -e / --hdu: the HDU to work on, or null for the primary

    // The table and batch modes: files (names, "@LISTFILE", "-").
    char **files;
    int file_count;
    shard share;              // --shard: this task's share of the files (count 0: all)
    const char *keys_text;    // -k
    table_format format;
    bool format_given;        // --format (else --apply goes by the table's name)
    const char *apply_path;   // --apply: the table, or "-"
    const Operation *operations;
    int operation_count;
    // --after KEY / --before KEY: where the cards -s adds go (null: before
    // END); existing cards never move.
    const char *place_key;
    bool place_after;

    // The write-ahead journal of every edit (--journal), open, or null.
    const char *journal_path;
    struct journal *journal;
    const char *undo_path;    // --undo
    const char *changes_path; // --changes: the first journal (the others are files)
    bool verify;              // --verify
    bool require_checksums;   // --require-checksums: with --verify, a sum missing is bad
    bool diff;                // --diff
    double tolerance = -1;    // --tolerance: relative, for reals (< 0: none given)
    bool ignore_comments;     // --ignore-comments
    char **ignore_patterns;   // -x: keywords left out of --diff (shell wildcards, upper case)
    int ignore_count;
    bool dry_run;             // --dry-run, with --undo or --apply

    // --lock-wait: seconds to wait for a lock another run holds; < 0 (the
    // default) waits as long as it takes.
    double lock_wait = -1;
    // --allow-data-change: an edit may change a keyword that decides how
    // the data unit reads (BSCALE, BZERO, BLANK, TSCALn, ..., and the
    // tiled-image convention's keywords of a compressed HDU).
    bool allow_data_change;
};

} // namespace hdrtweak
