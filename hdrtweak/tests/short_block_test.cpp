// A header-only file whose last block stops right after END, as some
// tools write them: shown, edited in place with the file keeping its short
// last block, and grown into whole blocks; a journal, which could not give
// the file back its length, refuses it.
#include "fits_fixture.h"
#include "programs.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;

using testsupport::hdrtweak;

// A header of `cards` after SIMPLE, cut right after its END card.
std::string short_header(int cards)
{
    std::vector<std::string> texts = {"BITPIX  =                  -32", "NAXIS   =                    2",
                                      "NAXIS1  =                  256", "NAXIS2  =                  256",
                                      "OBJECT  = 'M31     '"};
    while (static_cast<int>(texts.size()) < cards)
        texts.push_back("HISTORY card " + std::to_string(texts.size()));
    std::string bytes = fixture::fits(texts);
    return bytes.substr(0, bytes.find("END ") + 80);
}

TEST(HdrtweakShortLastBlock, EditedInPlaceKeepingItsLengthAndGrownIntoWholeBlocks)
{
    struct Case {
        const char *what;
        int cards;  // after SIMPLE
        std::vector<std::string> args;
        size_t size_after;  // 0: the size before
        const char *shown;  // what "OBJECT" then shows
    };
    const std::string header = short_header(40);  // END is card 42: 3360 bytes
    const Case cases[] = {
        {"rewrite in place", 40, {"img.hdr", "OBJECT", "M33"}, 0, "OBJECT = M33\n"},
        {"append in place: END moves one card", 40, {"img.hdr", "NEWKEY", "5"}, 3360 + 80, "OBJECT = M31\n"},
        {"batch edits in place", 40, {"-s", "OBJECT=M33", "-s", "NEWKEY=5", "img.hdr"}, 3360 + 80, "OBJECT = M33\n"},
        {"growth: the header becomes whole blocks", 70, {"img.hdr", "NEWKEY", "5"}, 3 * 2880, "OBJECT = M31\n"},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        std::string before = short_header(c.cards);
        spit(dir / "img.hdr", before);
        ProgramResult r = hdrtweak(dir.path(), c.args);
        EXPECT_EQ(r.exit_status, 0) << c.what << ": " << r.err;
        std::string after = slurp(dir / "img.hdr");
        EXPECT_EQ(after.size(), c.size_after == 0 ? before.size() : c.size_after) << c.what;
        EXPECT_EQ(after.substr(after.size() - 80, 3), c.cards == 70 ? "   " : "END") << c.what;
        ProgramResult shown = hdrtweak(dir.path(), {"img.hdr", "OBJECT"});
        EXPECT_EQ(shown.out, c.shown) << c.what;
        EXPECT_EQ(hdrtweak(dir.path(), {"img.hdr", "NAXIS"}).exit_status, 0) << c.what;
    }
    EXPECT_EQ(header.size(), 3360u);
}

TEST(HdrtweakShortLastBlock, AJournalRefusesIt)
{
    ScratchDir dir;
    const std::string before = short_header(40);
    spit(dir / "img.hdr", before);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--journal", "j.jsonl", "-s", "A=1", "img.hdr"},
          {"--journal", "j.jsonl", "img.hdr", "OBJECT", "M33"}}) {
        ProgramResult r = hdrtweak(dir.path(), args);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_NE(r.err.find("last block the file cuts short"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(dir / "img.hdr"), before);
    }
}

} // namespace
