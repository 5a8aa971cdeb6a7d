// hdrtweak -s/-d/--rename/--history/--comment ... file...: every edit
// applied, in order, to each file's header in memory, which is then written
// once (in place, or through one copy when it must grow); a file whose
// edits do not all succeed is left as it was.
#pragma once

#include "report.h"
#include "settings.h"

namespace hdrtweak {

// Edits one file as the settings ask; the outcome says how it ended (a
// success's notes included).  It prints nothing.
Outcome edit_file(const Settings &s, const char *file_argument);

} // namespace hdrtweak
