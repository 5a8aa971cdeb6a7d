// What a name of an image list means, beyond its grammar (which the name
// source owns, name_source.h): names that are not science exposures.
#pragma once

namespace obsfix {

// Names the run passes over without a status line: thresholds and
// references, which are not science exposures.
bool is_reference_name(const char *name);

} // namespace obsfix
