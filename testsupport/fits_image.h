// FITS images written through CFITSIO with chosen header cards, for the
// tests, the demo and the benchmarks.
#pragma once

#include <fitsio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// One header card of an image.
struct Key {
    std::string name;
    std::string value;  // strings: the text (quotes doubled as FITS wants); numbers: as written
    bool is_string = true;
    std::string comment = "c";
};

inline Key str(const std::string &name, const std::string &value, const std::string &comment = "c")
{
    return {name, value, true, comment};
}

inline Key num(const std::string &name, const std::string &value, const std::string &comment = "c")
{
    return {name, value, false, comment};
}

struct ImageShape {
    long nx = 8, ny = 8;       // 16-bit pixels
    int cards_before_end = 0;  // COMMENT cards are added until the header holds this many
    bool checksum = false;     // write CHECKSUM and DATASUM last
};

// The card of a key: a string in quotes, a number right-justified to column 30.
inline std::string card_of(const Key &k)
{
    char card[FLEN_CARD];
    std::snprintf(card, sizeof card, k.is_string ? "%-8s= '%s' / %s" : "%-8s= %20s / %s",
                  k.name.c_str(), k.value.c_str(), k.comment.c_str());
    return card;
}

// Writes the image (replacing any file of that name); its pixels follow a
// fixed pattern.  Returns CFITSIO's status, 0 on success.
inline int write_image(const std::string &path, const std::vector<Key> &keys,
                       const ImageShape &shape = {})
{
    int status = 0;
    fitsfile *file = nullptr;
    std::string name = "!" + path;
    long axes[2] = {shape.nx, shape.ny};
    fits_create_file(&file, name.c_str(), &status);
    fits_create_img(file, SHORT_IMG, 2, axes, &status);
    for (const Key &k : keys)
        fits_write_record(file, card_of(k).c_str(), &status);
    int existing = 0;
    fits_get_hdrspace(file, &existing, nullptr, &status);
    int reserved = shape.checksum ? 2 : 0;
    for (int i = existing; i < shape.cards_before_end - reserved && status == 0; ++i)
        fits_write_comment(file, "padding", &status);
    std::vector<short> row(static_cast<size_t>(shape.nx));
    for (long y = 0; y < shape.ny && status == 0; ++y) {
        for (long x = 0; x < shape.nx; ++x)
            row[static_cast<size_t>(x)] = static_cast<short>((x * 31 + y * 17) % 30000 - 9000);
        fits_write_img(file, TSHORT, y * shape.nx + 1, shape.nx, row.data(), &status);
    }
    if (shape.checksum)
        fits_write_chksum(file, &status);
    if (file != nullptr) {
        int close_status = status;
        fits_close_file(file, &close_status);
        if (status == 0)
            status = close_status;
    }
    return status;
}

} // namespace testsupport
