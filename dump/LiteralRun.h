#pragma once

#include <cstddef>

namespace kelmora::dump {

// The run at the start of a literal's bytes that holds neither its quote nor
// its escape character: how long it is, and whether a byte of 0x80 or above
// is in it (a value that is ASCII only needs no repair).
struct LiteralRun {
    std::size_t length = 0;
    bool high = false;
};

// Eight bytes at a time, on any machine.
LiteralRun PortableLiteralRun(const char *bytes, std::size_t size, char quote, char escape);
// Sixteen at a time with SSE2 (every x86-64 has it), else the portable way.
// The same result.
LiteralRun VectorLiteralRun(const char *bytes, std::size_t size, char quote, char escape);

// The run at the start of a value that holds no character a literal may
// write otherwise than as itself: none below 0x20, no quote of either kind,
// no backslash. Eight bytes at a time, on any machine; sixteen with SSE2.
// The same result.
std::size_t PortablePlainRun(const char *bytes, std::size_t size);
std::size_t VectorPlainRun(const char *bytes, std::size_t size);

} // namespace kelmora::dump
