#include "list_walk.h"

#include "name_list.h"

#include <cerrno>
#include <cstring>

namespace obsfix {

namespace {

// Names shorter than this end the list: the lists end with a short marker.
constexpr std::size_t shortest_name = 3;

} // namespace

bool walk_list(std::FILE *list, const char *list_name, const shard &share,
               unsigned long long *position, long *references,
               const std::function<bool(const char *name)> &each)
{
    char name[name_capacity];
    for (;; ++*position) {
        switch (read_name(list, name)) {
        case NameRead::end_of_list:
            return true;
        case NameRead::read_error:
            std::fprintf(stderr, "obsfix: error reading %s: %s\n", list_name,
                         std::strerror(errno));
            return false;
        case NameRead::too_long:
            if (!shard_takes(&share, *position))
                continue;  // another share's: that task says so
            std::fprintf(stderr,
                         "obsfix: skipping a name of %zu characters or more in %s "
                         "(it begins \"%.40s\")\n",
                         name_capacity, list_name, name);
            continue;
        case NameRead::has_nul:
            if (!shard_takes(&share, *position))
                continue;
            std::fprintf(stderr, "obsfix: skipping a name with a NUL byte in %s\n", list_name);
            continue;
        case NameRead::name:
            break;
        }
        if (std::strlen(name) < shortest_name) {
            std::fprintf(stderr,
                         "obsfix: name \"%s\" is shorter than %zu characters: "
                         "the rest of %s was not read\n",
                         name, shortest_name, list_name);
            return true;
        }
        if (!shard_takes(&share, *position))
            continue;
        if (is_reference_name(name)) {
            ++*references;
            continue;
        }
        if (!each(name))
            return false;
    }
}

} // namespace obsfix
