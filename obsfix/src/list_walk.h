// Walking a list of image names as a run reads it (list_all.dat, or a list
// named on the command line): the names in order, a name of fewer than
// three characters ending the list, reference names passed over, and a
// message on stderr for each name that cannot be one.  It belongs to the
// program, not to obsfix_core: it speaks to the user.
#pragma once

#include "shard.h"

#include <functional>

struct name_source;

namespace obsfix {

// Opens the list at `path` ("-": standard input) by the blank-separated
// grammar of image lists (name_source.h), counting its names when `count`;
// null, with the message on stderr, when it cannot be opened.
name_source *open_image_list(const char *path, bool count);

// Calls `each` with every name of `list` (shown in messages as
// `list_name`) that is `shard`'s (shard.h: by the name's position among
// the list's names) until the list ends or `each` returns false; counts
// the share's reference names passed over in *references.  *position is
// the position of the list's first name, and is left after its last, so
// that names from several sources make one list.  Returns false when the
// list could not be read or `each` stopped the walk.
bool walk_list(name_source *list, const char *list_name, const shard &share,
               unsigned long long *position, long *references,
               const std::function<bool(const char *name)> &each);

} // namespace obsfix
