// --changes: the journals of both tools as one change log, against the
// edits the test made, with an undo in between; the journal's trust rules
// hold for the log as for undo.
#include "fits_image.h"
#include "programs.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;
using testsupport::str;
using testsupport::num;

using testsupport::hdrtweak;
using testsupport::obsfix;

// The log's rows without their time (which the runs made), the directory
// written as "DIR".
std::vector<std::string> rows_without_time(const std::string &log, const fs::path &dir)
{
    std::vector<std::string> rows;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        line = line.substr(line.find('\t') + 1);
        for (size_t at; (at = line.find(dir.string())) != std::string::npos;)
            line.replace(at, dir.string().size(), "DIR");
        rows.push_back(line);
    }
    return rows;
}

TEST(ChangeLog, BothToolsEditsOneRowPerKeywordUndoneMarked)
{
    ScratchDir dir;
    for (const char *name : {"a.fits", "b.fits"})
        ASSERT_EQ(testsupport::write_image(dir / name, {str("DATE", "2016-03-01T21:14:05"),
                                                        str("DATE-BEG", "2016-03-01T21:13:35"),
                                                        str("OBJECT", "M 31", "target"),
                                                        num("EXPOSURE", "30"),
                                                        str("FRAME", "x")}),
                  0);
    fs::create_directory(dir / "journals");
    // A run undone: its records stay in the log, marked.
    ASSERT_EQ(hdrtweak(dir.path(), {"-s", "OBJECT=wrong", "b.fits", "--journal",
                                    "journals/hdrtweak.jsonl"})
                  .exit_status,
              0);
    ASSERT_EQ(hdrtweak(dir.path(), {"--undo", "journals/hdrtweak.jsonl"}).exit_status, 0);
    // obsfix's repair, in a journal of its own.
    spit(dir / "list_all.dat", "a.fits\n");
    ASSERT_EQ(obsfix(dir.path(), {"--journal", "journals/obsfix.jsonl"}).exit_status, 0);
    // Every kind of change hdrtweak makes.
    ProgramResult edit = hdrtweak(
        dir.path(), {"-s", "OBJECT=M 33", "-s", "EXPOSURE=30 / seconds", "-s", "NEW=5",
                     "--rename", "FRAME=FRAMEID", "-d", "DATE", "--history", "checked by hand",
                     "-s", "NOTE='" + std::string(80, 'n') + "'", "a.fits", "--journal",
                     "journals/hdrtweak.jsonl"});
    ASSERT_EQ(edit.exit_status, 0) << edit.err;

    ProgramResult log = hdrtweak(dir.path(), {"--changes", "journals"});
    ASSERT_EQ(log.exit_status, 0) << log.err;
    EXPECT_EQ(log.err, "");
    const std::string n80(80, 'n');
    EXPECT_EQ(rows_without_time(log.out, dir.path()),
              (std::vector<std::string>{
                  "TOOL\tFILE\tHDU\tKEYWORD\tCHANGE\tBEFORE\tAFTER\tUNDONE",
                  "hdrtweak\tDIR/b.fits\t0\tOBJECT\tvalue\tM 31\twrong\tundone",
                  "obsfix\tDIR/a.fits\t0\tDATE-OBS\tadded\t\t2016-03-01T21:13:35\t",
                  "hdrtweak\tDIR/a.fits\t0\tDATE\tremoved\t2016-03-01T21:14:05\t\t",
                  "hdrtweak\tDIR/a.fits\t0\tOBJECT\tvalue\tM 31\tM 33\t",
                  "hdrtweak\tDIR/a.fits\t0\tEXPOSURE\tcomment\tc\tseconds\t",
                  "hdrtweak\tDIR/a.fits\t0\tFRAME\trenamed\tFRAME\tFRAMEID\t",
                  "hdrtweak\tDIR/a.fits\t0\tNEW\tadded\t\t5\t",
                  "hdrtweak\tDIR/a.fits\t0\tHISTORY\tadded\t\tchecked by hand\t",
                  "hdrtweak\tDIR/a.fits\t0\tNOTE\tadded\t\t" + n80 + "\t",
                  "hdrtweak\tDIR/a.fits\t0\tLONGSTRN\tadded\t\tOGIP 1.0\t",
              }));

    // JSON types the values as -k does, and says undone as a boolean.
    log = hdrtweak(dir.path(), {"--changes", "journals/hdrtweak.jsonl", "--format=json"});
    ASSERT_EQ(log.exit_status, 0) << log.err;
    EXPECT_NE(log.out.find("\"keyword\": \"OBJECT\", \"change\": \"value\", \"before\": \"M 31\", "
                           "\"after\": \"wrong\", \"undone\": true}"),
              std::string::npos)
        << log.out;
    EXPECT_NE(log.out.find("\"keyword\": \"NEW\", \"change\": \"added\", \"before\": null, "
                           "\"after\": 5, \"undone\": false}"),
              std::string::npos)
        << log.out;
}

TEST(ChangeLog, TheTrustRulesOfUndoHold)
{
    ScratchDir dir;
    ASSERT_EQ(testsupport::write_image(dir / "a.fits", {str("OBJECT", "M 31")}), 0);
    ASSERT_EQ(hdrtweak(dir.path(), {"-s", "OBJECT=x", "a.fits", "--journal", "j.jsonl"}).exit_status,
              0);
    // A journal that others may write is not read.
    ASSERT_EQ(chmod((dir / "j.jsonl").c_str(), 0666), 0);
    ProgramResult log = hdrtweak(dir.path(), {"--changes", "j.jsonl"});
    EXPECT_EQ(log.exit_status, 1);
    EXPECT_EQ(log.out, "TIME\tTOOL\tFILE\tHDU\tKEYWORD\tCHANGE\tBEFORE\tAFTER\tUNDONE\n");
    EXPECT_NE(log.err.find("j.jsonl"), std::string::npos) << log.err;
    ASSERT_EQ(chmod((dir / "j.jsonl").c_str(), 0644), 0);
    // A line that is no record is said, and the rest is logged.
    std::string journal = slurp(dir / "j.jsonl");
    spit(dir / "j.jsonl", journal + "{\"record\":\"change\",\"id\":\n");
    ASSERT_EQ(chmod((dir / "j.jsonl").c_str(), 0644), 0);
    log = hdrtweak(dir.path(), {"--changes", "j.jsonl"});
    EXPECT_EQ(log.exit_status, 1);
    EXPECT_NE(log.out.find("OBJECT\tvalue\tM 31\tx"), std::string::npos) << log.out;
    // What --changes does not go with.
    for (const std::vector<std::string> &refused :
         {std::vector<std::string>{"--changes", "j.jsonl", "-s", "A=1"},
          std::vector<std::string>{"--changes", "j.jsonl", "--undo", "j.jsonl"},
          std::vector<std::string>{"--changes", "j.jsonl", "-n"}})
        EXPECT_EQ(hdrtweak(dir.path(), refused).exit_status, 2) << refused[2];
}

// A symbolic link among a directory's journals is named and left out (a
// journal is never read through one): the directory's other journals are
// still logged, and the status says something was left out.
TEST(ChangeLog, ALinkAmongADirectorysJournalsIsNamedNotARefusalOfTheRest)
{
    ScratchDir dir;
    fs::create_directories(dir / "journals");
    ASSERT_EQ(testsupport::write_image(dir / "a.fits", {str("OBJECT", "M 31")}), 0);
    ASSERT_EQ(hdrtweak(dir.path(), {"-s", "OBJECT=x", "a.fits", "--journal",
                                    "journals/run.jsonl"})
                  .exit_status,
              0);
    spit(dir / "elsewhere.jsonl", "");
    fs::create_symlink(dir / "elsewhere.jsonl", dir / "journals" / "link.jsonl");
    ProgramResult log = hdrtweak(dir.path(), {"--changes", "journals"});
    EXPECT_EQ(log.exit_status, 1);
    EXPECT_NE(log.out.find("OBJECT\tvalue\tM 31\tx"), std::string::npos) << log.out;
    EXPECT_NE(log.err.find("journals/link.jsonl"), std::string::npos) << log.err;
    EXPECT_NE(log.err.find("symbolic link"), std::string::npos) << log.err;
}

} // namespace
