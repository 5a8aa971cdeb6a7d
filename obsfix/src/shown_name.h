// A name (or any text a file or a list supplied) as a message shows it:
// control bytes escaped, always on standard error, and on standard output
// when it is a terminal.
#pragma once

#include "escape_text.h"

#include <limits.h>

namespace obsfix {

struct ShownName {
    char text[4 * PATH_MAX + 1];  // a path, each byte at most four when escaped
    explicit ShownName(const char *name, bool escape = true)
    {
        escape_into(text, sizeof text, name, escape ? 1 : 0);
    }
};

} // namespace obsfix
