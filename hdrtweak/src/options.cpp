/*
 * A single table that describes every command-line option. Each row gives an OptionId number, the
 * short form (null where there is none), the long form, the argument's name (null for a flag that
 * takes none) and the line of help. The rows are not in the enum's order, so a reader must find an
 * option by its id field, never by its position.
 */
#include "options.h"

namespace hdrtweak {

namespace {

// Being constexpr, the conversion lets every row's first member be a constant in the static table.
constexpr int id(OptionId option)
{
    return static_cast<int>(option);
}

} // namespace

// Each OptionId enumerator appears in exactly one row. A new option needs its enumerator and its
// row together.
const command_option option_table[] = {
    {id(OptionId::hdu), "-e", "--hdu", "HDU", "the HDU to work on"},
    {id(OptionId::keys), "-k", "--keys", "KEY[,KEY...]", "a table of keywords over many files"},
    {id(OptionId::format), nullptr, "--format", "FORMAT", "the table's format: tsv, csv or json"},
    {id(OptionId::journal), nullptr, "--journal", "FILE", "record each edit first"},
    {id(OptionId::undo), nullptr, "--undo", "JOURNAL", "take the recorded edits back"},
    {id(OptionId::lock_wait), nullptr, "--lock-wait", "SECONDS", "bound the wait for a lock"},
    {id(OptionId::shard), nullptr, "--shard", "K/N", "the K-th of N shares of the files"},
    {id(OptionId::set), "-s", "--set", "KEY=VALUE", "set a value"},
    {id(OptionId::remove), "-d", "--delete", "KEY", "delete a keyword"},
    {id(OptionId::rename), nullptr, "--rename", "OLD=NEW", "rename a keyword"},
    {id(OptionId::history), nullptr, "--history", "TEXT", "add HISTORY cards"},
    {id(OptionId::comment), nullptr, "--comment", "TEXT", "add COMMENT cards"},
    {id(OptionId::allow_owner_change), nullptr, "--allow-owner-change", nullptr,
     "let a growth change the owner"},
    {id(OptionId::apply), nullptr, "--apply", "TABLE", "apply a table of keywords back"},
    {id(OptionId::changes), nullptr, "--changes", "JOURNAL", "the journals' changes, one row each"},
    {id(OptionId::diff), nullptr, "--diff", nullptr, "what differs between two files or trees"},
    {id(OptionId::tolerance), nullptr, "--tolerance", "REL", "with --diff: reals equal within REL"},
    {id(OptionId::ignore_comments), nullptr, "--ignore-comments", nullptr,
     "with --diff: comments do not count"},
    {id(OptionId::exclude), "-x", "--exclude", "PATTERN", "with --diff: leave these keywords out"},
    {id(OptionId::verify), nullptr, "--verify", nullptr, "verify every HDU's checksums and bytes"},
    {id(OptionId::require_checksums), nullptr, "--require-checksums", nullptr,
     "with --verify: a missing checksum is bad"},
    {id(OptionId::after), nullptr, "--after", "KEY", "put the cards -s or --apply adds after KEY"},
    {id(OptionId::before), nullptr, "--before", "KEY", "put the cards -s or --apply adds before KEY"},
    {id(OptionId::allow_data_change), nullptr, "--allow-data-change", nullptr,
     "let an edit change how the data read"},
    {id(OptionId::dry_run), "-n", "--dry-run", nullptr, "with --undo or --apply: change nothing"},
    {id(OptionId::help), nullptr, "--help", nullptr, "this text"},
    {id(OptionId::version), nullptr, "--version", nullptr, "the version"},
};

// The count comes from the array's size, so there is no terminating row. Adding a row updates the
// count by itself.
const size_t option_count = sizeof option_table / sizeof option_table[0];

} // namespace hdrtweak
