// hdrtweak -s/-d/--rename/--history/--comment ... file...: every edit
// applied, in order, to each file's header in memory, which is then written
// once (in place, or through one copy when it must grow); a file whose
// edits do not all succeed is left as it was.
#pragma once

#include "report.h"
#include "settings.h"

namespace hdrtweak {

// Edits every file; a file that fails gets a line on stderr and a count in
// *failed_files.  The Outcome is a failure only for what ends the run.
Outcome run_batch(const Settings &s, int *failed_files);

} // namespace hdrtweak
