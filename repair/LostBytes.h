#pragma once

#include "ClientCharset.h"

#include <string_view>

namespace kelmora {

// Whether the text holds a sequence of one of `families` that the server
// stored with "?" for a byte the family holds no character for
// (MixedUpSequence::lostEnd): UTF-8 sent through cp1251 loses 0x98, so an
// emoji is stored as "рџ?Ђ". Such text lost bytes before anyone read it and
// no repair brings them back. The text is well-formed UTF-8.
bool holdsLostBytes(std::string_view text, CharsetMask families);

} // namespace kelmora
