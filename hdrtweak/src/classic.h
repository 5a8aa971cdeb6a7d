// hdrtweak file [field [value]]: one keyword of one file.
#pragma once

#include "report.h"
#include "settings.h"

namespace hdrtweak {

Outcome run_classic(const Settings &s);

} // namespace hdrtweak
