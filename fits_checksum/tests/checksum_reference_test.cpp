// The checksum arithmetic judged by CFITSIO (its encoder and its
// verification of whole files) and by a word-by-word reference sum: the
// cases where a plausible slip in the arithmetic still passes every
// ordinary edit.
#include "fits_checksum.h"
#include "run_program.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using testsupport::ScratchDir;

// The standard's definition, word by word: add each big-endian 32-bit
// word, and fold the carry back in until there is none.
uint32_t reference_sum(uint32_t sum, const Bytes &bytes)
{
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        uint64_t word = uint64_t{bytes[i]} << 24 | uint64_t{bytes[i + 1]} << 16 |
                        uint64_t{bytes[i + 2]} << 8 | bytes[i + 3];
        uint64_t total = uint64_t{sum} + word;
        while (total >> 32)
            total = (total & 0xffffffffu) + (total >> 32);
        sum = static_cast<uint32_t>(total);
    }
    return sum;
}

// A header of 80-character cards, END, and blanks to the end of its block.
Bytes header(const std::vector<std::string> &cards)
{
    std::string text;
    for (const std::string &c : cards) {
        std::string card = c.substr(0, 80);
        card.resize(80, ' ');
        text += card;
    }
    text += std::string("END").append(77, ' ');
    text.resize((text.size() + 2879) / 2880 * 2880, ' ');
    return Bytes(text.begin(), text.end());
}

Bytes padded(Bytes data)
{
    data.resize((data.size() + 2879) / 2880 * 2880, 0);
    return data;
}

// Where the CHECKSUM value (16 characters after its quote) starts.
size_t checksum_value_offset(const Bytes &head)
{
    std::string text(head.begin(), head.end());
    size_t card = text.find("CHECKSUM=");
    return text.find('\'', card) + 1;
}

// Makes CHECKSUM valid for the header and `summed` (the data, or nothing
// for a header-only CHECKSUM), with CFITSIO's own encoder where the value
// stands at column 12, and with ours elsewhere.
void seal(Bytes &head, const Bytes &summed)
{
    size_t at = checksum_value_offset(head);
    std::memset(head.data() + at, '0', 16);
    uint32_t sum = reference_sum(reference_sum(0, head), summed);
    char text[17];
    if (at % 80 == 11)
        ffesum(sum, TRUE, text);  // CFITSIO: the complement, rotated for column 12
    else
        fits_checksum_encode(~sum, static_cast<long long>(at), text);
    std::memcpy(head.data() + at, text, 16);
}

std::string write_file(const ScratchDir &dir, const Bytes &head, const Bytes &data)
{
    std::string path = (dir / "f.fits").string();
    Bytes all = head;
    all.insert(all.end(), data.begin(), data.end());
    testsupport::spit(path, std::string(all.begin(), all.end()));
    return path;
}

// CFITSIO's verdict on CHECKSUM over the whole primary HDU.
int cfitsio_hdu_verdict(const std::string &path)
{
    int status = 0, data_ok = 0, hdu_ok = 0;
    fitsfile *file = nullptr;
    fits_open_file(&file, path.c_str(), READONLY, &status);
    fits_verify_chksum(file, &data_ok, &hdu_ok, &status);
    int ignored = 0;
    fits_close_file(file, &ignored);
    return status == 0 ? hdu_ok : -99;
}

// An edit of a card in place: OBJECT's value changes.
void edit_object(const std::string &path)
{
    std::string bytes = testsupport::slurp(path);
    size_t at = bytes.find("OBJECT  = 'M31");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at + 11, 3, "M32");
    testsupport::spit(path, bytes);
}

struct PlanAndKeep {
    fits_checksum_plan plan{};
    int prepared = -1, updated = -1;
};

// prepare, the edit, then update: the sequence both tools run.
PlanAndKeep prepare_edit_update(const std::string &path)
{
    PlanAndKeep result;
    int fd = open(path.c_str(), O_RDWR);
    byte_source file{};
    byte_source_of_file(&file, fd);
    result.prepared = fits_checksum_prepare(&file, &result.plan);
    close(fd);
    edit_object(path);
    fd = open(path.c_str(), O_RDWR);
    result.updated = fits_checksum_update(fd, &result.plan);
    close(fd);
    return result;
}

TEST(ChecksumReference, SumsAndEncodingAgreeWithTheStandardAndCfitsio)
{
    std::mt19937 random(7);
    std::vector<std::pair<const char *, Bytes>> blocks = {
        {"all 0xFF words", Bytes(2880, 0xff)},
        {"all zero", Bytes(2880, 0)},
        {"carries in both halves", {}},
        {"random", {}},
    };
    for (int i = 0; i < 720; ++i)
        for (unsigned char b : {0xff, 0xfe, 0xff, 0xfe})
            blocks[2].second.push_back(b);
    for (int i = 0; i < 2880; ++i)
        blocks[3].second.push_back(static_cast<unsigned char>(random()));
    for (const auto &[what, bytes] : blocks) {
        for (uint32_t start : {0u, 1u, 0xfffffffeu, 0xffffffffu}) {
            EXPECT_EQ(fits_sum_bytes(start, bytes.data(), bytes.size()),
                      reference_sum(start, bytes))
                << what << " from " << start;
        }
        // the value for column 12 is CFITSIO's encoding of the complement
        uint32_t sum = reference_sum(0, bytes);
        char ours[17], theirs[17];
        fits_checksum_encode(~sum, 11, ours);
        ffesum(sum, TRUE, theirs);
        EXPECT_STREQ(ours, theirs) << what;
    }
    EXPECT_EQ(fits_sum_add(0xffffffffu, 0xffffffffu), 0xffffffffu);
    EXPECT_EQ(fits_sum_add(0x80000000u, 0x80000000u), 1u);
}

// Files whose CHECKSUM is valid and must be kept valid through an edit, each
// verified by CFITSIO afterwards (by the header alone where the CHECKSUM
// covers the header alone).
TEST(ChecksumReference, EditsKeepChecksumValidInTheHardCases)
{
    // 32-bit pixels: one of -1 makes the data sum 0xffffffff
    Bytes all_ones_data(2880, 0);
    std::memset(all_ones_data.data(), 0xff, 4);
    Bytes groups_data;
    // (3 + 1) values of 2 bytes in each of 500 groups: 4000 bytes, two
    // blocks, so that a length taken without the groups rule sums too few
    for (int i = 0; i < 4000; ++i)
        groups_data.push_back(static_cast<unsigned char>(i * 37 + 11));
    groups_data = padded(groups_data);
    Bytes image_data = padded(Bytes(200, 0x5a));

    const std::vector<std::string> image_cards = {
        "SIMPLE  =                    T", "BITPIX  =                   32",
        "NAXIS   =                    1", "NAXIS1  =                  720",
        "OBJECT  = 'M31     '"};
    struct Case {
        const char *what;
        std::vector<std::string> cards;
        Bytes data;
        bool header_only;  // CHECKSUM sums the header alone (no DATASUM)
    };
    auto with = [&](std::vector<std::string> cards, const std::vector<std::string> &more) {
        cards.insert(cards.end(), more.begin(), more.end());
        return cards;
    };
    const Case cases[] = {
        {"DATASUM '4294967295', the largest", with(image_cards, {"DATASUM = '4294967295'",
                                                                   "CHECKSUM= '0000000000000000'"}),
         all_ones_data, false},
        {"DATASUM '4294967296', past 32 bits: not trusted, the data are summed",
         with(image_cards, {"DATASUM = '4294967296'", "CHECKSUM= '0000000000000000'"}),
         image_data, false},
        {"DATASUM '123abc': not trusted, the data are summed",
         with(image_cards, {"DATASUM = '123abc'", "CHECKSUM= '0000000000000000'"}),
         image_data, false},
        {"DATASUM 12x, unquoted: not trusted, and the second DATASUM neither",
         with(image_cards, {"DATASUM =                  12x", "DATASUM = '12'",
                            "CHECKSUM= '0000000000000000'"}),
         image_data, false},
        {"random groups (NAXIS1 = 0, GROUPS, PCOUNT, GCOUNT)",
         {"SIMPLE  =                    T", "BITPIX  =                   16",
          "NAXIS   =                    2", "NAXIS1  =                    0",
          "NAXIS2  =                    3", "GROUPS  =                    T",
          "PCOUNT  =                    1", "GCOUNT  =                  500",
          "OBJECT  = 'M31     '", "CHECKSUM= '0000000000000000'"},
         groups_data, false},
        {"CHECKSUM's value at column 13", with(image_cards, {"CHECKSUM=  '0000000000000000'"}),
         image_data, false},
        {"CHECKSUM's value at column 14", with(image_cards, {"CHECKSUM=   '0000000000000000'"}),
         image_data, false},
        {"CHECKSUM's value at column 15", with(image_cards, {"CHECKSUM=    '0000000000000000'"}),
         image_data, false},
        {"a header-only CHECKSUM", with(image_cards, {"CHECKSUM= '0000000000000000'"}),
         image_data, true},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        Bytes head = header(c.cards);
        seal(head, c.header_only ? Bytes{} : c.data);
        std::string path = write_file(dir, head, c.data);
        if (!c.header_only) {
            ASSERT_EQ(cfitsio_hdu_verdict(path), 1) << c.what;
        }

        PlanAndKeep run = prepare_edit_update(path);
        EXPECT_EQ(run.prepared, 0) << c.what;
        EXPECT_EQ(run.plan.state, fits_checksum_verified) << c.what;
        EXPECT_EQ(run.updated, 0) << c.what;
        std::string after = testsupport::slurp(path);
        if (c.header_only) {
            Bytes after_head(after.begin(), after.begin() + static_cast<long>(head.size()));
            EXPECT_EQ(reference_sum(0, after_head), 0xffffffffu) << c.what;
        } else {
            EXPECT_EQ(cfitsio_hdu_verdict(path), 1) << c.what;
        }
    }
}

} // namespace
