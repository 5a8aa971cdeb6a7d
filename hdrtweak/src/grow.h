// Growing a full header by one block through a temporary copy.
#pragma once

#include "fits_checksum.h"
#include "report.h"

#include <stdio.h>
#include <sys/stat.h>

namespace hdrtweak {

// The temporary file, made in the working directory.
constexpr char temporary_name[] = "hdrtweak.___";

// Replaces the file `resolved_name`, open (and locked) as `fits`, by a copy
// whose header has `new_card` in the slot of the END card (card
// `end_card_number`, the last of its block) followed by a fresh block that
// starts with END.  The copy is complete, its CHECKSUM updated by the plan,
// and on disk before it is renamed over the file, so the name always holds
// the old or the new file; whatever fails, the temporary file goes.  The
// caller keeps `fits` open, and so locked, until this returns.  Unless
// `allow_owner_change`, a file whose owner and group the copy cannot keep,
// or that has other hard links, is refused.
Outcome grow_header(FILE *fits, const char *resolved_name, int end_card_number,
                    const char *new_card, const fits_checksum_plan *checksum,
                    bool allow_owner_change);

} // namespace hdrtweak
