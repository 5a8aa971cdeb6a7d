/*
 * Tells threshold and reference images from science exposures by substring in the name.
 */
#include "name_list.h"

#include <cstring>

namespace obsfix {

bool is_reference_name(const char *name)
{
    return std::strstr(name, "thref") != nullptr || std::strstr(name, "reference") != nullptr;
}

} // namespace obsfix
