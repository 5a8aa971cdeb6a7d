/*
 * Opens an image-name list and walks it, handing each name in this run's share to a callback.
 * Entries are skipped as too long, as holding a NUL, or as reference names, and every one of them
 * still takes a position, so every share sees the same numbering. A too-short name ends the walk
 * for all shares alike.
 */
#include "list_walk.h"

#include "name_list.h"
#include "name_source.h"
#include "shown_name.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace obsfix {

namespace {

// Names shorter than this end the list: the lists end with a short marker.
constexpr std::size_t shortest_name = 3;

} // namespace

name_source *open_image_list(const char *path, bool count)
{
    name_source *list = name_source_open(path, NAME_GRAMMAR_WORDS, count ? 1 : 0);
    if (list == nullptr)
        std::fprintf(stderr, "obsfix: cannot open %s: %s\n", ShownName(path).text,
                     std::strerror(errno));
    return list;
}

bool walk_list(name_source *list, const char *list_name, const shard &share,
               unsigned long long *position, long *references,
               const std::function<bool(const char *name)> &each)
{
    const char *name = nullptr;
    std::size_t length = 0;
    // The loop's increment also runs on each continue, so skipped and other shares' entries
    // advance *position too.
    for (;; ++*position) {
        switch (name_source_next(list, &name, &length)) {
        case NAME_SOURCE_END:
            return true;
        case NAME_SOURCE_ERROR:
            std::fprintf(stderr, "obsfix: error reading %s: %s\n", ShownName(list_name).text,
                         std::strerror(errno));
            return false;
        case NAME_SOURCE_TOO_LONG:
            if (!shard_takes(&share, *position))
                continue;  // another share's: that task says so
            std::fprintf(stderr,
                         "obsfix: skipping a name of %d characters or more in %s "
                         "(it begins \"%s\")\n",
                         NAME_SOURCE_WORD_CAPACITY, ShownName(list_name).text,
                         ShownName(std::string(name, length < 40 ? length : 40).c_str()).text);
            continue;
        case NAME_SOURCE_HAS_NUL:
            if (!shard_takes(&share, *position))
                continue;
            std::fprintf(stderr, "obsfix: skipping a name with a NUL byte in %s\n",
                         ShownName(list_name).text);
            continue;
        case NAME_SOURCE_NAME:
            break;
        }
        // Tested before the share check, so every task stops at the same marker; *position is left
        // on it.
        if (length < shortest_name) {
            std::fprintf(stderr,
                         "obsfix: name \"%s\" is shorter than %zu characters: "
                         "the rest of %s was not read\n",
                         ShownName(name).text, shortest_name, ShownName(list_name).text);
            return true;
        }
        if (!shard_takes(&share, *position))
            continue;
        // Counted only after the share test, so each task counts its own references once.
        if (is_reference_name(name)) {
            ++*references;
            continue;
        }
        // A false from the callback stops the walk and is returned as failure.
        if (!each(name))
            return false;
    }
}

} // namespace obsfix
