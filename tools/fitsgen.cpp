// fitsgen: writes a small 16-bit FITS image with chosen header keywords, for
// the demo and the benchmarks.
//
//   fitsgen FILE [-s KEY TEXT] [-n KEY NUMBER] [--pad CARDS] [--size NX NY] [--checksum]
//
// -s adds a string keyword, -n a numeric one (written as given), --pad adds
// COMMENT cards until the header holds CARDS cards before END, --checksum
// writes CHECKSUM and DATASUM, --checksum-only CHECKSUM alone.
#include "fits_checks.h"
#include "fits_image.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char usage[] = "usage: fitsgen FILE [-s KEY TEXT] [-n KEY NUMBER] [--pad CARDS] "
                     "[--size NX NY] [--checksum | --checksum-only]\n";

int fail(const char *what)
{
    std::fprintf(stderr, "fitsgen: %s\n%s", what, usage);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::string(argv[1]) == "--help") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc < 2)
        return fail("no output file named");
    // An output name is never an option mistyped: "fitsgen --help" once
    // wrote an image named "--help".
    if (argv[1][0] == '-')
        return fail((std::string("the output file comes first, and may not start with '-': ") +
                     argv[1])
                        .c_str());
    std::vector<testsupport::Key> keys;
    testsupport::ImageShape shape;
    shape.nx = shape.ny = 16;
    bool checksum_only = false;
    for (int i = 2; i < argc; ++i) {
        std::string opt = argv[i];
        if ((opt == "-s" || opt == "-n") && i + 2 < argc) {
            keys.push_back({argv[i + 1], argv[i + 2], opt == "-s", "demo value"});
            i += 2;
        } else if (opt == "--pad" && i + 1 < argc) {
            shape.cards_before_end = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
        } else if (opt == "--checksum" || opt == "--checksum-only") {
            shape.checksum = true;
            checksum_only = opt == "--checksum-only";
        } else if (opt == "--size" && i + 2 < argc) {
            shape.nx = std::strtol(argv[i + 1], nullptr, 10);
            shape.ny = std::strtol(argv[i + 2], nullptr, 10);
            i += 2;
        } else {
            return fail(("unknown or incomplete option: " + opt).c_str());
        }
    }
    if (shape.nx <= 0 || shape.ny <= 0)
        return fail("image size must be positive");

    int status = testsupport::write_image(argv[1], keys, shape);
    if (status == 0 && checksum_only)
        status = testsupport::drop_datasum(argv[1]);
    if (status != 0) {
        char text[FLEN_STATUS];
        fits_get_errstatus(status, text);
        std::fprintf(stderr, "fitsgen: %s: %s\n", argv[1], text);
        return 1;
    }
    return 0;
}
