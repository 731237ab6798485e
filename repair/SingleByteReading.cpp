/*
 * Builds, from ICU's converter, the table that leads from a character back to its Windows-1252
 * byte, and the set of first UTF-8 bytes that readings of 0x80 to 0xBF may have. Both are filled
 * once, in the constructor that the first call of instance() runs, and are only read afterwards.
 * If ICU has no such converter the constructor throws, and the next call tries again.
 */
#include "SingleByteReading.h"

#include <unicode/ucnv.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace kelmora {

namespace {

struct ConverterCloser {
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};

// The first UTF-8 byte of a code point.
unsigned char firstUtf8Byte(char32_t c)
{
    if (c < 0x80)
        return static_cast<unsigned char>(c);
    // U+0192 gives 0xC0 | 6 = C6, and U+20AC, in the next range, 0xE0 | 2 = E2.
    if (c < 0x800)
        return static_cast<unsigned char>(0xC0 | (c >> 6));
    if (c < 0x10000)
        return static_cast<unsigned char>(0xE0 | (c >> 12));
    return static_cast<unsigned char>(0xF0 | (c >> 18));
}

} // namespace

const SingleByteReading &SingleByteReading::instance()
{
    static const SingleByteReading reading;
    return reading;
}

SingleByteReading::SingleByteReading()
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open("windows-1252", &status));
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("ICU has no Windows-1252 converter: ") + u_errorName(status));
    // By default ICU puts U+FFFD for a byte it cannot map, which would enter the table as a real
    // reading; stopping makes the call fail instead.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);

    for (int b = 0x80; b < 0xC0; ++b) {
        const char byte = static_cast<char>(b);
        UChar unit[2];
        // ICU calls do nothing when handed a failed status, so one undefined byte would otherwise
        // spoil all those after it.
        status = U_ZERO_ERROR;
        ucnv_reset(converter.get());
        const int32_t length = ucnv_toUChars(converter.get(), unit, 2, &byte, 1, &status);
        // A byte the converter leaves undefined reads as its C1 control.
        const char32_t c = (U_SUCCESS(status) && length == 1) ? unit[0] : static_cast<char32_t>(b);
        if (c >= 0x100) {
            // 0x80 reads as U+20AC and goes to index 0x1FAC. The gaps resize leaves are 0, which
            // no byte stored here can be.
            if (c - 0x100 >= windows1252_.size())
                windows1252_.resize(c - 0x100 + 1);
            windows1252_[c - 0x100] = static_cast<std::uint8_t>(b);
            continuationLeads_[firstUtf8Byte(c)] = true;
        }
        // ISO-8859-1 reads every byte as itself.
        continuationLeads_[firstUtf8Byte(static_cast<char32_t>(b))] = true;
    }
    for (int b = 0; b < 256; ++b) {
        if (continuationLeads_[static_cast<std::size_t>(b)])
            continuationLeadList_.push_back(static_cast<unsigned char>(b));
    }
}

} // namespace kelmora
