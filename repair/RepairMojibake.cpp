#include "RepairMojibake.h"

#include "CharacterTraits.h"
#include "Oddities.h"
#include "SingleByteReading.h"
#include "SuspectScan.h"
#include "Utf8.h"

#include <unicode/uchar.h>

#include <array>
#include <vector>

// How a part is judged. A mixed-up character is a run of characters that
// Windows-1252 or ISO-8859-1 read the bytes of one UTF-8 sequence as: the
// reading of a lead byte (U+00C2 to U+00F4) and of the continuation bytes
// after it, where a plain space may stand for the no-break space (A0) that
// such text often loses on the way. Adjacent mixed-up characters form one
// part; the part's bytes are decoded, and decoded again while the result is
// itself a whole mixed-up reading (text mixed up more than once). The repair
// of a part is kept only when
//  - every character it gives is assigned and is no control, private-use
//    character or surrogate, and
//  - the part and the two characters on each side show fewer oddities
//    (Oddities.h) after the repair than before.
// A tie keeps the text as it stands: a false repair is worse than a missed
// one. Every repair makes the text shorter, so repeating the rounds until
// nothing changes ends.

namespace {

using kelmora::CharacterTraits;
using kelmora::SingleByteReading;
namespace utf8 = kelmora::utf8;

constexpr char32_t FirstLeadReading = 0xC2;
constexpr char32_t LastLeadReading = 0xF4;
constexpr char32_t NoBreakSpace = 0xA0;
// A part longer than this is judged in pieces, which keeps the work per
// character bounded however long a run of mixed-up text is.
constexpr std::size_t MaxSequences = 1024;
// A part this long that fails is passed over whole rather than tried again
// from each of its characters: the work stays linear in the text.
constexpr std::size_t RetriedSequences = 16;
constexpr std::size_t Context = 2;
// Nobody mixes text up more often than this; the bound only guards time.
constexpr int MaxRounds = 8;

bool isAcceptable(char32_t c)
{
    switch (CharacterTraits::instance().of(c).category) {
    case U_CONTROL_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
        return false;
    default:
        return true;
    }
}

// The code points of bytes that are known to be well formed.
void decodeAll(std::string_view bytes, std::vector<char32_t> &out)
{
    out.clear();
    for (std::size_t i = 0, length = 0; i < bytes.size(); i += length)
        out.push_back(utf8::decode(bytes, i, length));
}

class Round {
public:
    explicit Round(std::string_view text)
        : text_(text)
    {
    }

    // Writes the text with every part repaired that passes, starting at the
    // first suspect position; true if anything changed.
    bool run(std::size_t hit, std::string &out)
    {
        out.clear();
        out.reserve(text_.size());
        bool changed = false;
        std::size_t done = 0;
        while (hit != std::string_view::npos) {
            out.append(text_.substr(done, hit - done));
            const std::size_t end = readPart(hit);
            if (end != hit && judge(out, end)) {
                for (const char32_t c : decoded_)
                    utf8::append(out, c);
                done = end;
                changed = true;
            } else if (sequences_ > RetriedSequences) {
                out.append(text_.substr(hit, end - hit));
                done = end;
            } else {
                // The lead reading is two bytes in UTF-8 (C3 xx).
                out.append(text_.substr(hit, 2));
                done = hit + 2;
            }
            hit = kelmora::findSuspect(text_, done);
        }
        out.append(text_.substr(done));
        return changed;
    }

private:
    // Reads the mixed-up characters that follow each other from `at` into
    // read_ and their decoded code points into decoded_; returns where they
    // end (`at` if there is none).
    std::size_t readPart(std::size_t at)
    {
        read_.clear();
        bytes_.clear();
        std::size_t end = at;
        for (sequences_ = 0; sequences_ < MaxSequences; ++sequences_) {
            const std::size_t next = readSequence(end);
            if (next == end)
                break;
            end = next;
        }
        if (end != at)
            decodeLayers();
        return end;
    }

    // One mixed-up character at `at`: appends its reading to read_ and its
    // bytes to bytes_; returns its end, or `at` if none starts there.
    std::size_t readSequence(std::size_t at)
    {
        const SingleByteReading &reading = SingleByteReading::instance();
        const std::size_t n = text_.size();
        if (at >= n)
            return at;
        std::size_t length = 0;
        const char32_t lead = utf8::decode(text_, at, length);
        if (lead < FirstLeadReading || lead > LastLeadReading)
            return at;
        std::array<char32_t, 4> chars{lead};
        std::array<unsigned char, 4> bytes{static_cast<unsigned char>(lead)};
        const std::size_t need = utf8::sequenceLength(bytes[0]);
        std::size_t p = at + length;
        for (std::size_t k = 1; k < need; ++k) {
            if (p >= n)
                return at;
            const char32_t c = utf8::decode(text_, p, length);
            const char32_t as = c == ' ' ? NoBreakSpace : c;
            const int byte = reading.byteOf(as);
            if (byte < 0x80 || byte > 0xBF)
                return at;
            bytes[k] = static_cast<unsigned char>(byte);
            if (k == 1 && !utf8::allowsSecond(bytes[0], bytes[1]))
                return at;
            chars[k] = as;
            p += length;
        }
        read_.insert(read_.end(), chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(need));
        bytes_.append(reinterpret_cast<const char *>(bytes.data()), need);
        return p;
    }

    // Decodes bytes_ into decoded_, then again as long as what comes out is
    // itself entirely the reading of well-formed UTF-8.
    void decodeLayers()
    {
        const SingleByteReading &reading = SingleByteReading::instance();
        decodeAll(bytes_, decoded_);
        for (;;) {
            layer_.clear();
            for (const char32_t c : decoded_) {
                const int byte = reading.byteOf(c);
                if (byte < 0x80)
                    return;
                layer_ += static_cast<char>(byte);
            }
            if (!utf8::isValid(layer_))
                return;
            decodeAll(layer_, decoded_);
        }
    }

    // Whether the repair of the part just read, ending at `end`, is kept
    // after what has been written so far.
    bool judge(std::string_view written, std::size_t end)
    {
        for (const char32_t c : decoded_) {
            if (!isAcceptable(c))
                return false;
        }
        before_.clear();
        for (std::size_t k = 0, at = written.size(); k < Context; ++k) {
            if (at == 0) {
                before_.insert(before_.begin(), kelmora::TextEdge);
                break;
            }
            std::size_t length = 0;
            at = utf8::previousStart(written, at);
            before_.insert(before_.begin(), utf8::decode(written, at, length));
        }
        after_.clear();
        for (std::size_t k = 0, at = end; k < Context; ++k) {
            if (at == text_.size()) {
                after_.push_back(kelmora::TextEdge);
                break;
            }
            std::size_t length = 0;
            after_.push_back(utf8::decode(text_, at, length));
            at += length;
        }
        return oddities(decoded_) < oddities(read_);
    }

    int oddities(const std::vector<char32_t> &middle)
    {
        window_.assign(before_.begin(), before_.end());
        window_.insert(window_.end(), middle.begin(), middle.end());
        window_.insert(window_.end(), after_.begin(), after_.end());
        return kelmora::oddities(window_);
    }

    std::string_view text_;
    std::size_t sequences_ = 0; // in the part just read
    std::vector<char32_t> read_;
    std::string bytes_;
    std::string layer_;
    std::vector<char32_t> decoded_;
    std::vector<char32_t> before_;
    std::vector<char32_t> after_;
    std::vector<char32_t> window_;
};

} // namespace

std::string RepairMojibake(std::string_view text)
{
    std::size_t hit = kelmora::findSuspect(text, 0);
    if (hit == std::string_view::npos || !utf8::isValid(text))
        return std::string(text);
    std::string current;
    std::string next;
    if (!Round(text).run(hit, current))
        return current;
    for (int round = 1; round < MaxRounds; ++round) {
        hit = kelmora::findSuspect(current, 0);
        if (hit == std::string_view::npos || !Round(current).run(hit, next))
            break;
        current.swap(next);
    }
    return current;
}
