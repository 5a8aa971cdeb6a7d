/*
 * Defines the single option table and its length, from which the command-line reader takes each
 * option's spellings, argument and help text.
 */
#include "options.h"

namespace obsfix {

namespace {

// Turns an OptionId into the int the table's rows hold; constexpr so the table stays a constant
// array, and read_settings casts that int back to OptionId.
constexpr int id(OptionId option)
{
    return static_cast<int>(option);
}

} // namespace

// Each row gives the OptionId as an int, a short spelling or null, the long spelling, the
// argument's name or null for a flag, and a short help phrase.
const command_option option_table[] = {
    {id(OptionId::dry_run), "-n", "--dry-run", nullptr, "what a run would write; change nothing"},
    {id(OptionId::allow_owner_change), nullptr, "--allow-owner-change", nullptr,
     "let a growth change the owner"},
    {id(OptionId::journal), nullptr, "--journal", "FILE", "record each change first"},
    {id(OptionId::undo), nullptr, "--undo", "JOURNAL", "take the recorded changes back"},
    {id(OptionId::lock_wait), nullptr, "--lock-wait", "SECONDS", "bound the wait for a lock"},
    {id(OptionId::check), nullptr, "--check", nullptr, "judge the time keywords"},
    {id(OptionId::list), nullptr, "--list", "FILE", "the list of images"},
    {id(OptionId::shard), nullptr, "--shard", "K/N", "the K-th of N shares of the list"},
    {id(OptionId::strict), nullptr, "--strict", nullptr, "exit 1 when a file failed"},
    {id(OptionId::summary), nullptr, "--summary", "FILE", "a JSON summary of the run"},
    {id(OptionId::times), nullptr, "--times", nullptr, "also write MJD-OBS"},
    {id(OptionId::complete_times), nullptr, "--complete-times", nullptr,
     "also add the time keywords that follow"},
    {id(OptionId::format), nullptr, "--format", "FORMAT", "--check's table: tsv, csv or json"},
    {id(OptionId::tolerance), nullptr, "--tolerance", "SECONDS", "when times disagree"},
    {id(OptionId::help), nullptr, "--help", nullptr, "this text"},
    {id(OptionId::version), nullptr, "--version", nullptr, "the version"},
};

// Computed here, where the array's size is known, since files that see only the extern declaration
// cannot take sizeof of it; the 16 rows give 16.
const std::size_t option_count = sizeof option_table / sizeof option_table[0];

} // namespace obsfix
