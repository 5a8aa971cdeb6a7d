// The reader's words for command lines as users type them: options before,
// between and after operands, "--", negative numbers, and refusals.
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The ids print as 0 to 3 in the expected strings, so "2:" means --dry-run.
enum { hdu, keys, dry_run, journal };

// --journal has no short name, and -n takes no argument; the refusal cases rely on both.
const command_option options[] = {
    {hdu, "-e", "--hdu", "HDU", "the HDU"},
    {keys, "-k", "--keys", "KEYS", "the keywords"},
    {dry_run, "-n", "--dry-run", nullptr, "change nothing"},
    {journal, nullptr, "--journal", "FILE", "the journal"},
};

// A word as "id:text", operands as "@text": one string per command line.
std::string read(std::vector<std::string> args)
{
    // The reader skips argv[0], so a program name is put first.
    args.insert(args.begin(), "tool");
    std::vector<char *> argv;
    // The words point into these strings, so args must live until the words are turned into text.
    for (std::string &a : args)
        argv.push_back(a.data());
    // One slot per argv word, which is more than the reader can fill.
    std::vector<command_word> words(args.size());
    command_line_refusal refusal{};
    int count = command_line_read(static_cast<int>(argv.size()), argv.data(), options,
                                  std::size(options), words.data(), &refusal);
    if (count < 0)
        return std::string("refused: ") + refusal.reason + ": " + refusal.word;
    std::string shown;
    for (int i = 0; i < count; ++i) {
        if (!shown.empty())
            shown += ' ';
        // An option without an argument shows as "id:" and nothing after, e.g. "2:".
        if (words[i].id == COMMAND_LINE_OPERAND)
            shown += "@" + std::string(words[i].text);
        else
            shown += std::to_string(words[i].id) + ":" + (words[i].text ? words[i].text : "");
    }
    return shown;
}

// For {"-e", "-n"}, "-e" takes the next word as its argument, so the result is "0:-n" with no
// dry-run word.
TEST(CommandLine, WordsInTheOrderGiven)
{
    struct Case {
        std::vector<std::string> args;
        std::string words;
    } cases[] = {
        {{}, ""},
        {{"m.fits"}, "@m.fits"},
        {{"-e", "1", "m.fits"}, "0:1 @m.fits"},
        {{"m.fits", "-e", "1"}, "@m.fits 0:1"},                   // after a file
        {{"m.fits", "-e1"}, "@m.fits 0:1"},                        // short, joined
        {{"--hdu=SCI,2", "m.fits"}, "0:SCI,2 @m.fits"},
        {{"--hdu", "SCI", "a", "-n", "b"}, "0:SCI @a 2: @b"},
        {{"--journal", "j.jsonl", "a"}, "3:j.jsonl @a"},
        {{"--journal=", "a"}, "3: @a"},                            // an empty argument
        {{"-e", "-n"}, "0:-n"},                                    // an argument is never an option
        {{"-", "a"}, "@- @a"},                                     // standard input
        {{"f.fits", "DEC", "-30.5"}, "@f.fits @DEC @-30.5"},        // negative numbers
        {{"f.fits", "X", "-5"}, "@f.fits @X @-5"},
        {{"f.fits", "X", "-.5E2"}, "@f.fits @X @-.5E2"},
        {{"--", "-n", "--hdu"}, "@-n @--hdu"},                     // "--" ends the options
        {{"a", "--", "--"}, "@a @--"},
        {{"-n", "--", "-e", "x"}, "2: @-e @x"},
    };
    // The joined arguments name the failing case in the message.
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &a : c.args)
            joined += a + " ";
        EXPECT_EQ(read(c.args), c.words) << joined;
    }
}

// "-nk" matches "-n" by its first two bytes. Since -n takes no argument, the search goes on, finds
// nothing, and refuses the whole word.
TEST(CommandLine, RefusedWords)
{
    struct Case {
        std::vector<std::string> args;
        std::string refusal;
    } cases[] = {
        {{"a", "--bogus"}, "refused: unknown option: --bogus"},
        {{"-x", "a"}, "refused: unknown option: -x"},
        {{"-nk"}, "refused: unknown option: -nk"},                 // no bundling
        {{"--dry"}, "refused: unknown option: --dry"},             // no abbreviations
        {{"--hdux=1"}, "refused: unknown option: --hdux=1"},
        {{"-s", "X=1"}, "refused: unknown option: -s"},
        {{"a", "-e"}, "refused: option needs an argument: -e"},
        {{"--journal"}, "refused: option needs an argument: --journal"},
        {{"--dry-run=yes"}, "refused: option takes no argument: --dry-run=yes"},
        {{"-Xfile"}, "refused: unknown option: -Xfile"},
    };
    // Every case has at least one argument, so c.args[0] exists.
    for (const Case &c : cases)
        EXPECT_EQ(read(c.args), c.refusal) << c.args[0];
}

TEST(CommandLine, NegativeNumbers)
{
    // Only the byte after '-' is checked, so "-.5" counts while "--1" does not.
    EXPECT_TRUE(command_line_is_negative_number("-1"));
    EXPECT_TRUE(command_line_is_negative_number("-.5"));
    EXPECT_FALSE(command_line_is_negative_number("-"));
    EXPECT_FALSE(command_line_is_negative_number("-e"));
    EXPECT_FALSE(command_line_is_negative_number("--1"));
    EXPECT_FALSE(command_line_is_negative_number("1"));
}

// The three value fields are text, the expected return code and the expected seconds.
TEST(CommandLine, Seconds)
{
    struct Case {
        const char *text;
        int result;
        double seconds;
    } cases[] = {
        {"0", 0, 0}, {"2.5", 0, 2.5}, {"1e9", 0, 1e9}, {"1e10", -1, 0}, {"-1", -1, 0},
        {"", -1, 0}, {"5s", -1, 0}, {"nan", -1, 0}, {"inf", -1, 0}, {" 5", 0, 5},
    };
    for (const Case &c : cases) {
        // -7 cannot be a valid result, so a success that left it unset would show.
        double seconds = -7;
        EXPECT_EQ(command_line_seconds(c.text, &seconds), c.result) << c.text;
        // The output is compared only on success.
        if (c.result == 0) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
}

// --help anywhere before "--" is asked for, even where the rest of the
// line is refused; after "--" it is a file's name.
TEST(CommandLine, AsksForBeforeTheEndOfOptions)
{
    // These words already hold argv[0], since they go to command_line_asks_for directly.
    struct Case {
        std::vector<const char *> words;
        int asks;
    } cases[] = {
        {{"tool", "--help"}, 1},
        {{"tool", "a.fits", "--bogus", "--help"}, 1},
        {{"tool", "--", "--help"}, 0},
        {{"tool", "--helpx"}, 0},
        {{"tool", "-h"}, 0},
        {{"tool"}, 0},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv;
        // command_line_asks_for takes char *const * and only reads, so the cast does not lead to
        // writes.
        for (const char *word : c.words)
            argv.push_back(const_cast<char *>(word));
        // The word count tells which case failed. "-h" and "--helpx" give 0 because only an exact
        // "--help" matches.
        EXPECT_EQ(command_line_asks_for(static_cast<int>(argv.size()), argv.data(), "--help"),
                  c.asks)
            << c.words.size();
    }
}

} // namespace
