// Repairing DATE-OBS of one FITS file through CFITSIO, or saying what a
// repair would do.
#pragma once

#include "update.h"

namespace obsfix {

// Opens the file read-write, writes the UT start of the exposure into
// DATE-OBS by the rule that the file's DATE selects, keeps a valid CHECKSUM
// valid, and closes it.  The result's status is CFITSIO's status after the
// close: 0 on success, else the status of the first step that failed.
FileUpdate fix_file(const char *name);

// The same decisions with the file opened read-only: nothing is written,
// created, renamed or removed.
FileUpdate inspect_file(const char *name);

} // namespace obsfix
