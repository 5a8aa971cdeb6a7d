// The time keywords' check on any header: the input is read as cards of
// 80 bytes after a primary header's first three, so that every keyword the
// check reads can hold any text.  Every finding must name keywords, and a
// difference must be a number.
#include "time_check.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string header = "SIMPLE  =                    T";
    header.resize(80, ' ');
    std::string cards = "BITPIX  =                   16";
    cards.resize(80, ' ');
    header += cards;
    cards = "NAXIS   =                    0";
    cards.resize(80, ' ');
    header += cards;
    header.append(reinterpret_cast<const char *>(data), size);
    header.resize((header.size() + 79) / 80 * 80, ' ');
    std::string end = "END";
    end.resize(80, ' ');
    header += end;
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');
    std::vector<obsfix::Finding> findings;
    for (double tolerance : {0.0, 0.001, 1e9}) {
        obsfix::CheckOptions options;
        options.tolerance = tolerance;
        obsfix::check_header(reinterpret_cast<const unsigned char *>(header.data()), header.size(),
                             0, options, &findings);
    }
    for (const obsfix::Finding &f : findings) {
        if (f.code.empty() || f.keywords.empty() || f.keywords.size() != f.values.size())
            abort();
        if (f.has_difference && std::isnan(f.difference))
            abort();
    }
    return 0;
}
