#pragma once

#include "ClientCharset.h"
#include "LayerTally.h"

#include <string>
#include <string_view>

namespace kelmora {

// The repair of plain text (RepairMojibake.h), undoing only the families in
// `allowed` (ClientCharset indices), and counting the layers it undid into
// `tally`. Where two families repair a part equally well and the value
// proves neither, the part is decided for `preferred` (a ClientCharset
// index; -1: by the text alone). Pure apart from each thread's workspace.
std::string repairText(std::string_view text, CharsetMask allowed, LayerTally &tally, int preferred = -1);

} // namespace kelmora
