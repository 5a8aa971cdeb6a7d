// A file of three HDUs made by CFITSIO, each with a valid CHECKSUM, for
// the tests that work in extensions.
#pragma once

#include <fitsio.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fixture {

inline void check_status(int status, const char *what)
{
    if (status != 0)
        throw std::runtime_error(std::string("CFITSIO failed: ") + what);
}

// Three HDUs, each with a valid CHECKSUM: a primary image, image "SCI"
// (EXTVER 1) and a binary table "SCI" with EXTVER 2.  `extension_cards`
// sets how many cards extension 1 holds before END (0: as CFITSIO makes
// it), so that a test can fill its header block exactly.
inline void make_three_hdus(const std::filesystem::path &path, int extension_cards = 0)
{
    int status = 0;
    fitsfile *f = nullptr;
    std::string name = "!" + path.string();
    fits_create_file(&f, name.c_str(), &status);
    long axes[2] = {20, 10};
    fits_create_img(f, SHORT_IMG, 2, axes, &status);
    std::vector<short> pixels(200);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<short>(i * 7);
    fits_write_img(f, TSHORT, 1, 200, pixels.data(), &status);
    fits_write_key_str(f, "OBJECT", "primary", "", &status);
    fits_write_chksum(f, &status);

    long ext_axes[2] = {30, 5};
    fits_create_img(f, FLOAT_IMG, 2, ext_axes, &status);
    std::vector<float> values(150, 1.5f);
    fits_write_img(f, TFLOAT, 1, 150, values.data(), &status);
    fits_write_key_str(f, "EXTNAME", "SCI", "", &status);
    fits_write_key_dbl(f, "EXPTIME", 30.0, -4, "exposure (s)", &status);
    if (extension_cards > 0) {
        // CHECKSUM and DATASUM come last and take two cards.
        int existing = 0, more = 0;
        fits_get_hdrspace(f, &existing, &more, &status);
        for (int n = existing; n < extension_cards - 2; ++n)
            fits_write_history(f, ("filler " + std::to_string(n)).c_str(), &status);
    }
    fits_write_chksum(f, &status);

    char col_name[] = "FLUX", col_form[] = "1E";
    char *ttype[] = {col_name}, *tform[] = {col_form};
    fits_create_tbl(f, BINARY_TBL, 3, 1, ttype, tform, nullptr, "SCI", &status);
    fits_write_key_lng(f, "EXTVER", 2, "", &status);
    float flux[3] = {1, 2, 3};
    fits_write_col(f, TFLOAT, 1, 1, 1, 3, flux, &status);
    fits_write_chksum(f, &status);
    fits_close_file(f, &status);
    check_status(status, "making the three-HDU file");
}

} // namespace fixture
