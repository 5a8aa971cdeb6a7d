// The shared parts below the program (keyword_table, header_compare,
// hdu_list, file_names) live in namespace fitstools; hdrtweak's code names them as its
// own.
#pragma once

namespace fitstools {}
namespace hdrtweak {
using namespace fitstools;
}
