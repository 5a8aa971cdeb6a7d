// Independent readers of what the tools wrote: CFITSIO's checksum
// verification and Debian's fitsverify.
#pragma once

#include <fitsio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

// CFITSIO's verdict on the primary HDU: 1 verified, 0 keyword absent,
// -1 wrong; `opened` false when CFITSIO could not read the file.
struct ChecksumVerdict {
    bool opened = false;
    int data = 0;  // DATASUM against the data unit
    int hdu = 0;   // CHECKSUM against the whole HDU
};

inline ChecksumVerdict verify_checksums(const std::string &path)
{
    ChecksumVerdict verdict;
    int status = 0;
    fitsfile *file = nullptr;
    if (fits_open_file(&file, path.c_str(), READONLY, &status) != 0)
        return verdict;
    fits_verify_chksum(file, &verdict.data, &verdict.hdu, &status);
    verdict.opened = status == 0;
    int close_status = 0;
    fits_close_file(file, &close_status);
    return verdict;
}

// Whether Debian's fitsverify is on the PATH: the plain CMake build may run
// without it, and the tests that it judges then skip.
inline bool fitsverify_installed()
{
    return std::system("command -v fitsverify > /dev/null 2>&1") == 0;
}

// fitsverify's one-line summary ("verification OK: ..." when it found
// neither errors nor warnings).
inline std::string fitsverify_summary(const std::string &path)
{
    std::string command = "fitsverify -q '" + path + "' 2>&1";
    std::FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "cannot run fitsverify";
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    return out;
}

inline bool fitsverify_ok(const std::string &path)
{
    return fitsverify_summary(path).rfind("verification OK", 0) == 0;
}

// The value of a keyword card as CFITSIO reads it ("" when absent).
inline std::string key_text(const std::string &path, const char *keyword)
{
    int status = 0;
    fitsfile *file = nullptr;
    char value[FLEN_VALUE] = "", comment[FLEN_COMMENT];
    fits_open_file(&file, path.c_str(), READONLY, &status);
    fits_read_keyword(file, keyword, value, comment, &status);
    int close_status = 0;
    if (file != nullptr)
        fits_close_file(file, &close_status);
    return status == 0 ? value : "";
}

// Makes a checksummed image's header carry CHECKSUM without DATASUM (so
// that a verifier must sum the data), with CHECKSUM valid.
inline int drop_datasum(const std::string &path)
{
    int status = 0;
    fitsfile *file = nullptr;
    fits_open_file(&file, path.c_str(), READWRITE, &status);
    fits_delete_key(file, "DATASUM", &status);
    fits_modify_key_str(file, "CHECKSUM", "0000000000000000", "&", &status);
    fits_flush_file(file, &status);
    unsigned long datasum = 0, hdusum = 0;
    fits_get_chksum(file, &datasum, &hdusum, &status);
    char encoded[FLEN_VALUE];
    fits_encode_chksum(hdusum, TRUE, encoded);
    fits_modify_key_str(file, "CHECKSUM", encoded, "&", &status);
    int close_status = status;
    if (file != nullptr)
        fits_close_file(file, &close_status);
    return status != 0 ? status : close_status;
}

} // namespace testsupport
