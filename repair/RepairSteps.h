#pragma once

#include <array>
#include <string_view>

namespace kelmora {

// One literal replacement of the repair. Every pattern starts with the lead
// byte C3 and holds no other C3 byte; RepairDoubleEncoding relies on that.
struct RepairStep {
    std::string_view pattern;
    std::string_view replacement;
};

// The replacements, applied in this order. Each pattern is the replacement's
// UTF-8 bytes read one by one as Windows-1252 and encoded as UTF-8 again,
// except "Ã " (with a plain space, not a no-break space) and the last step,
// which drops every "Â" the others left.
inline constexpr std::array<RepairStep, 28> RepairSteps{{
    {"\xC3\x83\xC2\xA1", "\xC3\xA1"},             // á
    {"\xC3\x83\xC2\xA9", "\xC3\xA9"},             // é
    {"\xC3\x83\xC2\xAD", "\xC3\xAD"},             // í
    {"\xC3\x83\xC2\xB3", "\xC3\xB3"},             // ó
    {"\xC3\x83\xC2\xBA", "\xC3\xBA"},             // ú
    {"\xC3\x83\xC2\x81", "\xC3\x81"},             // Á
    {"\xC3\x83\xE2\x80\xB0", "\xC3\x89"},         // É
    {"\xC3\x83\xC2\x8D", "\xC3\x8D"},             // Í
    {"\xC3\x83\xE2\x80\x9C", "\xC3\x93"},         // Ó
    {"\xC3\x83\xC5\xA1", "\xC3\x9A"},             // Ú
    {"\xC3\x83\x20", "\xC3\xA0"},                 // à
    {"\xC3\x83\xC2\xA8", "\xC3\xA8"},             // è
    {"\xC3\x83\xC2\xAC", "\xC3\xAC"},             // ì
    {"\xC3\x83\xC2\xB2", "\xC3\xB2"},             // ò
    {"\xC3\x83\xC2\xB9", "\xC3\xB9"},             // ù
    {"\xC3\x83\xE2\x82\xAC", "\xC3\x80"},         // À
    {"\xC3\x83\xCB\x86", "\xC3\x88"},             // È
    {"\xC3\x83\xC5\x92", "\xC3\x8C"},             // Ì
    {"\xC3\x83\xE2\x80\x99", "\xC3\x92"},         // Ò
    {"\xC3\x83\xE2\x84\xA2", "\xC3\x99"},         // Ù
    {"\xC3\x83\xC2\xB1", "\xC3\xB1"},             // ñ
    {"\xC3\x83\xE2\x80\x98", "\xC3\x91"},         // Ñ
    {"\xC3\x83\xC2\xA7", "\xC3\xA7"},             // ç
    {"\xC3\x83\xE2\x80\xA1", "\xC3\x87"},         // Ç
    {"\xC3\x82\xC2\xA1", "\xC2\xA1"},             // ¡
    {"\xC3\x82\xC2\xBF", "\xC2\xBF"},             // ¿
    {"\xC3\xA2\xE2\x80\x9A\xC2\xAC", "\xE2\x82\xAC"}, // €
    {"\xC3\x82", ""},                             // stray Â
}};

} // namespace kelmora
