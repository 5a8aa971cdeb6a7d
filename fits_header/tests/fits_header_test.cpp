// fits_header on its own: the END rule as archive readers apply it, a
// header read through END (a short last block included), and a header
// written in place touching only the blocks that change.
#include "fits_card.h"
#include "fits_header.h"
#include "fits_tiled.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;

std::string card(const std::string &text)
{
    std::string c = text.substr(0, 80);
    c.resize(80, ' ');
    return c;
}

TEST(FitsHeader, TheEndRule)
{
    struct Case {
        const char *card;
        bool ends;
    } cases[] = {
        {"END", true},           {"END$%&%^*%*", true}, {"END     = 1", true},
        {"ENDTIME = 5", false},  {"END-OBS = 5", false}, {"END_X   = 5", false},
        {"EN", false},           {"  END", false},       {"ENDX", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fits_header_is_end(card(c.card).data()) != 0, c.ends) << c.card;
}

// A header: SIMPLE, `cards` filler cards, END, blanks to the block's end.
std::string header_of(int cards)
{
    std::string h = card("SIMPLE  =                    T");
    for (int i = 0; i < cards; ++i)
        h += card("HISTORY " + std::to_string(i));
    h += card("END");
    h.resize((h.size() + 2879) / 2880 * 2880, ' ');
    return h;
}

TEST(FitsHeader, ReadThroughEndAndAShortLastBlock)
{
    struct Case {
        const char *what;
        std::string file;
        long long length, on_disk;  // -1: refused
    };
    std::string two_blocks = header_of(40);
    std::string cut = two_blocks.substr(0, two_blocks.find(card("END")) + 80);
    const Case cases[] = {
        {"one block", header_of(3) + std::string(2880, 'd'), 2880, 2880},
        {"two blocks", two_blocks, 5760, 5760},
        {"cut short after END", cut, 5760, static_cast<long long>(cut.size())},
        {"no END", std::string(2880, ' '), -1, 0},
        {"cut short before END", two_blocks.substr(0, 3000), -1, 0},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        spit(dir / "f", c.file);
        int fd = open((dir / "f").c_str(), O_RDONLY);
        byte_source file{};
        byte_source_of_file(&file, fd);
        unsigned char *buffer = nullptr;
        size_t capacity = 0;
        long long on_disk = 0;
        long long length = fits_header_read(&file, 0, &buffer, &capacity, &on_disk);
        EXPECT_EQ(length, c.length) << c.what;
        if (length > 0) {
            EXPECT_EQ(on_disk, c.on_disk) << c.what;
            EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 80), card("SIMPLE  =                    T"));
            EXPECT_EQ(fits_header_end_card(buffer, static_cast<size_t>(length)), c.what[0] == 'o' ? 4 : 41)
                << c.what;
        }
        free(buffer);
        close(fd);
    }
}

// The lookup every mode shares: a keyword's eight columns exactly, or
// HIERARCH and its words in any case with runs of blanks as one; the
// first card counts, and END ends the search.
TEST(FitsHeader, FindTheCardAKeywordNames)
{
    std::string header = card("SIMPLE  =                    T") + card("OBJECT  = 'M31'") +
                         card("HIERARCH eso  DET chip = 1") + card("OBJECT  = 'second'") +
                         card("END") + card("AFTER   = 1");
    header.resize(2880, ' ');
    auto bytes = reinterpret_cast<const unsigned char *>(header.data());
    struct Case {
        const char *key, *words;
        size_t from;
        long long card;
    } cases[] = {
        {"SIMPLE  ", nullptr, 0, 0},   {"OBJECT  ", nullptr, 0, 1},
        {"OBJECT  ", nullptr, 2, 3},   {"AFTER   ", nullptr, 0, -1},
        {nullptr, "ESO DET CHIP", 0, 2}, {nullptr, "eso det chip", 0, 2},
        {nullptr, "ESO DET", 0, -1},     {"MISSING ", nullptr, 0, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fits_header_find(bytes, header.size(), c.from, c.key, c.words), c.card)
            << (c.key ? c.key : c.words) << " from " << c.from;
}

// The header being edited in memory: deletes leave blank cards before END,
// new cards take those blanks first, and the header grows by whole blocks
// only when it must; it never shrinks.
TEST(FitsHeader, TheHeaderInMemoryKeepsItsBlocksUntilItMustGrow)
{
    std::string header = header_of(33);  // END is card 34: the block has one blank card
    struct fits_header_cards cards = {nullptr, 0, 0, 0};
    ASSERT_EQ(fits_header_cards_load(&cards, reinterpret_cast<const unsigned char *>(header.data()),
                                     header.size()),
              0);
    EXPECT_EQ(cards.count, 34);
    auto built = [&cards] {
        size_t length = 0;
        unsigned char *bytes = fits_header_cards_build(&cards, &length);
        std::string text(reinterpret_cast<char *>(bytes), length);
        free(bytes);
        return text;
    };
    fits_header_cards_erase(&cards, 1, 2);  // two HISTORY cards go
    std::string after_delete = built();
    EXPECT_EQ(after_delete.size(), 2880u);
    EXPECT_EQ(after_delete.substr(34 * 80, 80), card("END")) << "END keeps its slot";
    EXPECT_EQ(after_delete.substr(32 * 80, 80), card("")) << "blank cards before END";
    ASSERT_EQ(fits_header_cards_add(&cards, card("NEW1    = 1").data()), 0);
    ASSERT_EQ(fits_header_cards_insert(&cards, 1, card("NEW2    = 2").data()), 0);
    std::string refilled = built();
    EXPECT_EQ(refilled.size(), 2880u) << "the blanks were used first";
    EXPECT_EQ(refilled.substr(80, 80), card("NEW2    = 2"));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(fits_header_cards_add(&cards, card("MORE" + std::to_string(i) + "   = 1").data()), 0);
    std::string grown = built();
    EXPECT_EQ(grown.size(), 5760u) << "one block more, and no more";
    EXPECT_EQ(fits_header_end_card(reinterpret_cast<const unsigned char *>(grown.data()), grown.size()),
              37);
    fits_header_cards_free(&cards);
}

// Only the span of blocks that differ is written: a block the edit does
// not change is not written back (here the file's copy of it was changed
// behind the caller's back, and stays so).
TEST(FitsHeader, WriteInPlaceTouchesOnlyTheChangedBlocks)
{
    ScratchDir dir;
    std::string was = header_of(80);  // three blocks
    std::string now = was;
    now.replace(2 * 2880 + 80, 20, "HISTORY changed     ");
    std::string file = was;
    file[100] = 'X';  // the first block, which the edit leaves alone
    spit(dir / "f", file);
    int fd = open((dir / "f").c_str(), O_RDWR);
    auto bytes = [](const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); };
    ASSERT_EQ(fits_header_write_in_place(fd, 0, bytes(was), bytes(now), now.size(), now.size()), 0);
    close(fd);
    std::string after = slurp(dir / "f");
    EXPECT_EQ(after[100], 'X');
    EXPECT_EQ(after.substr(2 * 2880), now.substr(2 * 2880));
    fd = open((dir / "f").c_str(), O_RDWR);
    ASSERT_EQ(fits_header_write_in_place(fd, 0, bytes(now), bytes(now), now.size(), now.size()), 0);
    close(fd);
    EXPECT_EQ(slurp(dir / "f"), after) << "nothing differs: nothing written";
}

} // namespace

namespace {

// The value grammar of edits: each spelling's type, text and comment.
TEST(FitsValue, TypedByTheTemplateConvention)
{
    struct Case {
        const char *given;
        fits_value_type type;
        const char *text;
        const char *comment;  // nullptr: none
        const char *written;
    } cases[] = {
        {"Bob Smith", FITS_VALUE_STRING, "Bob Smith", nullptr, "'Bob Smith'"},
        {"  'Bob'  ", FITS_VALUE_STRING, "Bob", nullptr, "'Bob     '"},
        {"'it''s' / c", FITS_VALUE_STRING, "it's", "c", "'it''s   '"},
        {"'a  '", FITS_VALUE_STRING, "a", nullptr, "'a       '"},
        {"''", FITS_VALUE_STRING, "", nullptr, "'        '"},
        {"42", FITS_VALUE_INTEGER, "42", nullptr, "42"},
        {"+007", FITS_VALUE_INTEGER, "+007", nullptr, "+007"},
        {"1.", FITS_VALUE_REAL, "1.", nullptr, "1."},
        {"-.5E2", FITS_VALUE_REAL, "-.5E2", nullptr, "-.5E2"},
        {"1D-3", FITS_VALUE_REAL, "1D-3", nullptr, "1D-3"},
        // FITS exponents are E or D; a lower-case one (C, pandas, JSON)
        // reads as the same number, written as FITS spells it
        {"1e5", FITS_VALUE_REAL, "1E5", nullptr, "1E5"},
        {"1.5e-12", FITS_VALUE_REAL, "1.5E-12", nullptr, "1.5E-12"},
        {"-2.5d+03", FITS_VALUE_REAL, "-2.5D+03", nullptr, "-2.5D+03"},
        {"1e", FITS_VALUE_STRING, "1e", nullptr, "'1e      '"},
        {"e5", FITS_VALUE_STRING, "e5", nullptr, "'e5      '"},
        {"T", FITS_VALUE_LOGICAL, "T", nullptr, "T"},
        {"t", FITS_VALUE_STRING, "t", nullptr, "'t       '"},
        {"(1.5, -2)", FITS_VALUE_COMPLEX, "(1.5, -2)", nullptr, "(1.5, -2)"},
        {"(1.5, x)", FITS_VALUE_STRING, "(1.5, x)", nullptr, "'(1.5, x)'"},
        {"", FITS_VALUE_UNDEFINED, "", nullptr, ""},
        {" / only a comment", FITS_VALUE_UNDEFINED, "", "only a comment", ""},
        {"a/b", FITS_VALUE_STRING, "a/b", nullptr, "'a/b     '"},
        {"/data/n1.fits", FITS_VALUE_STRING, "/data/n1.fits", nullptr, "'/data/n1.fits'"},
        {"30 / seconds ", FITS_VALUE_INTEGER, "30", "seconds", "30"},
    };
    for (const Case &c : cases) {
        fits_typed_value value;
        const char *why = nullptr;
        ASSERT_EQ(fits_value_read(c.given, &value, &why), 0) << c.given << ": " << why;
        EXPECT_EQ(value.type, c.type) << c.given;
        EXPECT_STREQ(value.text, c.text) << c.given;
        EXPECT_EQ(value.has_comment, c.comment != nullptr) << c.given;
        if (c.comment != nullptr) {
            EXPECT_STREQ(value.comment, c.comment) << c.given;
        }
        char written[64];
        ASSERT_GE(fits_value_written(&value, written, sizeof written), 0);
        EXPECT_STREQ(written, c.written) << c.given;
    }
}

TEST(FitsValue, RefusedWithTheirReason)
{
    struct Case {
        const char *given;
        const char *reason;
    } cases[] = {
        {"NaN", "NaN or Inf"},
        {"-inf", "NaN or Inf"},
        {"+Infinity / c", "NaN or Inf"},
        {"'open", "no closing quote"},
        {"'a' b", "more than a comment"},
        {"tab\there", "printable ASCII"},
    };
    for (const Case &c : cases) {
        fits_typed_value value;
        const char *why = nullptr;
        EXPECT_EQ(fits_value_read(c.given, &value, &why), -1) << c.given;
        ASSERT_NE(why, nullptr);
        EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << c.given << ": " << why;
    }
    std::string huge(FITS_CARD_LONGEST_LONG_STRING + 1, 'x');
    fits_typed_value value;
    const char *why = nullptr;
    EXPECT_EQ(fits_value_read(huge.c_str(), &value, &why), -1);
}

TEST(FitsValue, KeywordNames)
{
    for (const char *name : {"A", "DATE-OBS", "NAXIS1", "MY_KEY", "12345678"})
        EXPECT_TRUE(fits_keyword_is_valid(name)) << name;
    for (const char *name : {"", "BAD+KEY", "A B", "lower", "NINECHARS", "K=Y"})
        EXPECT_FALSE(fits_keyword_is_valid(name)) << name;
}

} // namespace

namespace {

// Growing a header in the file itself: the data move down whole, across
// many pieces; a write the file-size limit refuses leaves the file as it was.
TEST(FitsHeaderGrowInPlace, TheDataMoveDownWhole)
{
    testsupport::ScratchDir dir;
    std::string old_header(2880, ' '), new_header(5760, ' ');
    old_header.replace(0, 30, "SIMPLE  =                    T");
    old_header.replace(80, 3, "END");
    new_header.replace(0, 30, "SIMPLE  =                    T");
    new_header.replace(80, 30, "OBJECT  = 'M31     '          ");
    new_header.replace(2880, 3, "END");
    std::string data;
    for (int i = 0; i < 200000; ++i)
        data += static_cast<char>(i * 7 + i / 256);
    for (size_t data_length : {size_t{0}, size_t{100}, size_t{65536}, data.size()}) {
        std::string path = (dir / "img.fits").string();
        testsupport::spit(path, old_header + data.substr(0, data_length));
        int fd = open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        auto bytes = [](const std::string &s) {
            return reinterpret_cast<const unsigned char *>(s.data());
        };
        EXPECT_EQ(fits_header_grow_in_place(fd, 0, bytes(old_header), old_header.size(),
                                            bytes(new_header), new_header.size()),
                  0);
        close(fd);
        EXPECT_TRUE(testsupport::slurp(path) == new_header + data.substr(0, data_length))
            << data_length;
    }
}

TEST(FitsHeaderGrowInPlace, ARefusedGrowthLeavesTheFileAsItWas)
{
    testsupport::ScratchDir dir;
    std::string old_header(2880, ' '), new_header(5760, ' ');
    old_header.replace(80, 3, "END");
    new_header.replace(2880, 3, "END");
    std::string before = old_header + std::string(100000, 'd');
    std::string path = (dir / "img.fits").string();
    testsupport::spit(path, before);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {before.size() + 100, before.size() + 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        int fd = open(path.c_str(), O_RDWR);
        int grown = fits_header_grow_in_place(
            fd, 0, reinterpret_cast<const unsigned char *>(old_header.data()), old_header.size(),
            reinterpret_cast<const unsigned char *>(new_header.data()), new_header.size());
        _exit(grown == -1 && errno == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(testsupport::slurp(path) == before);
}

// The first card of an HDU: the keyword and the value indicator, SIMPLE
// for the primary and XTENSION for an extension; the looser test compares
// only the keyword's letters.
TEST(FitsHeader, TheFirstCardOfAnHdu)
{
    struct Case {
        const char *first;
        int hdu;
        bool begins, loosely;
    } cases[] = {
        {"SIMPLE  =                    T", 0, true, true},
        {"SIMPLE  =                    T", 1, false, false},
        {"SIMPLE  =                    T", -1, true, true},
        {"XTENSION= 'IMAGE   '", 1, true, true},
        {"XTENSION= 'IMAGE   '", 0, false, false},
        {"XTENSION= 'IMAGE   '", -1, true, true},
        {"SIMPLEX =                    T", 0, false, true},
        {"SIMPLE                       T", 0, false, true},
        {"simple  =                    T", 0, false, false},
        {"  SIMPLE=                    T", 0, false, false},
    };
    for (const Case &c : cases) {
        std::string first = card(c.first);
        auto bytes = reinterpret_cast<const unsigned char *>(first.data());
        EXPECT_EQ(fits_header_begins_hdu(bytes, first.size(), c.hdu) != 0, c.begins)
            << c.first << " as HDU " << c.hdu;
        if (c.hdu >= 0) {
            EXPECT_EQ(fits_header_begins_hdu_loosely(bytes, first.size(), c.hdu) != 0, c.loosely)
                << c.first << " as HDU " << c.hdu;
        }
    }
    EXPECT_FALSE(fits_header_begins_hdu(reinterpret_cast<const unsigned char *>("SIMPLE  "), 8, 0));
}

// The walk over HDUs: each header read, each data unit stepped over with
// its fill, never read; it ends at the file's end, at bytes that begin no
// extension, or after a header that does not say its data's length.
TEST(FitsHeader, TheWalkOverHdus)
{
    auto header = [](std::vector<std::string> cards) {
        std::string bytes;
        for (const std::string &c : cards)
            bytes += card(c);
        bytes += card("END");
        bytes.resize((bytes.size() + 2879) / 2880 * 2880, ' ');
        return bytes;
    };
    const std::string primary = header({"SIMPLE  =                    T", "BITPIX  =                    8",
                                        "NAXIS   =                    0", "EXTEND  =                    T"});
    const std::string image = header({"XTENSION= 'IMAGE   '", "BITPIX  =                   16",
                                      "NAXIS   =                    1", "NAXIS1  =                 1500",
                                      "PCOUNT  =                    0", "GCOUNT  =                    1"});
    const std::string image_data(3000, '\x7f');  // 3000 bytes, filled to 5760
    const std::string no_length = header({"XTENSION= 'IMAGE   '", "BITPIX  =                   16",
                                          "NAXIS   =                    1"});  // NAXIS1 missing
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<long long> offsets;  // of each HDU found
        int end;                         // the walk's last result: 0 or -1
    } cases[] = {
        {"a primary alone", primary, {0}, 0},
        {"a primary and two images",
         primary + image + image_data + std::string(2760, '\0') + image + image_data +
             std::string(2760, '\0'),
         {0, 2880, 2880 + 2880 + 5760}, 0},
        {"bytes after the last HDU", primary + "trailing bytes" + std::string(2866, ' '), {0}, 0},
        {"a header that hides the next", primary + no_length + image, {0, 2880}, 0},
        {"no FITS file", std::string(2880, 'x'), {}, -1},
        {"an empty file", "", {}, -1},
    };
    // Each file walked from each kind of source: the file as it is, the
    // file with its first block held, and the same bytes as a memory image
    // (what a gzip file's view is).
    enum Kind { file_read, start_held, memory_image };
    for (const Case &c : cases)
        for (Kind kind : {file_read, start_held, memory_image}) {
            SCOPED_TRACE(std::string(c.what) + ", source kind " + std::to_string(kind));
            ScratchDir dir;
            spit(dir / "f.fits", c.bytes);
            int fd = open((dir / "f.fits").c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            byte_source source{};
            if (kind == file_read) {
                byte_source_of_file(&source, fd);
            } else if (kind == start_held) {
                ASSERT_EQ(byte_source_of_file_start(&source, fd, 2880, -1), 0);
            } else {
                byte_source_of_memory(&source);
                ASSERT_EQ(byte_source_hold(&source, 0, c.bytes.data(), c.bytes.size()), 0);
            }
            fits_hdu_walk walk{};
            walk.source = &source;
            std::vector<long long> offsets;
            int found;
            while ((found = fits_header_next_hdu(&walk)) == 1) {
                EXPECT_EQ(walk.number, static_cast<int>(offsets.size()));
                offsets.push_back(walk.offset);
            }
            EXPECT_EQ(offsets, c.offsets);
            EXPECT_EQ(found, c.end);
            fits_header_walk_free(&walk);
            byte_source_free(&source);
            close(fd);
        }
}

} // namespace

namespace {

// The one reading of ZIMAGE that every reader shares: the logical T alone.
TEST(FitsTiled, ZimageSaysAnImageOnlyAsTheLogicalT)
{
    struct Case {
        const char *card;
        int image;
    } cases[] = {
        {"ZIMAGE  =                    T / extension contains compressed image", 1},
        {"ZIMAGE  = T", 1},
        {"ZIMAGE  =                    T", 1},
        {"ZIMAGE  =                    F", 0},
        {"ZIMAGE  = 'T       '", 0},
        {"ZIMAGE  = TRUE", 0},
        {"ZIMAGE  = T/", 1},
        {"ZIMAGE   T", 0},  // no value indicator
        {"ZIMAGEX =                    T", 0},
        {"ZIMAGE  =", 0},
    };
    for (const Case &c : cases) {
        std::string card = c.card;
        card.resize(80, ' ');
        EXPECT_EQ(fits_tiled_card_says_image(reinterpret_cast<const unsigned char *>(card.data())),
                  c.image)
            << c.card;
        std::string header = "XTENSION= 'BINTABLE'" + std::string(60, ' ') + card + "END";
        header.resize(2880, ' ');
        EXPECT_EQ(fits_tiled_is_image(reinterpret_cast<const unsigned char *>(header.data()),
                                      header.size()),
                  c.image)
            << c.card;
    }
}

} // namespace
