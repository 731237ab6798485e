#pragma once

#include <string>
#include <string_view>

namespace kelmora {

// The text with each character that is not ASCII taken back to the byte
// latin1 reads as it, where those bytes are well-formed UTF-8 that holds two
// characters or more that are not ASCII, none of them one a repair may not
// give (CharacterTraits::Forbidden): the text as it was before it was mixed
// up once, whole, through latin1, the commonest way by far. A value cut from
// a longer text (a column too short for its mixed-up form) may end inside a
// sequence at either end: those characters stay as they stand. Empty where
// the text is no such reading: a plain space among them (a lost no-break
// space), a character latin1 does not read, or bytes that are not UTF-8.
std::string wholeLatin1Reading(std::string_view text);

} // namespace kelmora
