#include "RepairMojibake.h"

#include "CharacterTraits.h"
#include "DecisionCache.h"
#include "MixedUpSequence.h"
#include "Oddities.h"
#include "SingleByteReading.h"
#include "CandidateScan.h"
#include "Utf8.h"

#include <algorithm>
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

// A part longer than this is judged in pieces, which keeps the work per
// character bounded however long a run of mixed-up text is.
constexpr std::size_t MaxSequences = 1024;
// A part this long that fails is passed over whole rather than tried again
// from each of its characters: the work stays linear in the text.
constexpr std::size_t RetriedSequences = 16;
constexpr std::size_t Context = 2;
// Each thread remembers its decisions (DecisionCache) on parts of up to so
// many characters, with those around them: a column's values, like a long
// text, repeat the same few mixed-up words.
constexpr std::size_t CacheSlots = 4096;
constexpr std::size_t CachedCharacters = 64;
// Nobody mixes text up more often than this; the bound only guards time.
constexpr int MaxRounds = 8;

// Text is scanned and copied in blocks of this size: a block is copied while
// it is still in the cache from the scan.
constexpr std::size_t ScanBlock = 16 * 1024;

// Appends the code points of bytes that are known to be well formed.
void decodeAll(std::string_view bytes, std::vector<char32_t> &out)
{
    out.clear();
    for (std::size_t i = 0, length = 0; i < bytes.size(); i += length)
        out.push_back(utf8::decode(bytes, i, length));
}

// What a thread keeps from one call to the next: the buffers a round works
// in, so that short values allocate nothing of their own, and the decisions
// taken so far. A decision depends only on what was judged, so remembering
// it changes no result.
struct Workspace {
    std::vector<char32_t> read, decoded, window;
    std::string bytes, layer, repaired;
    kelmora::DecisionCache cache{CacheSlots};
};

Workspace &threadWorkspace()
{
    thread_local Workspace workspace;
    return workspace;
}

class Round {
public:
    Round(std::string_view text, Workspace &workspace)
        : text_(text), read_(workspace.read), bytes_(workspace.bytes), layer_(workspace.layer),
          repaired_(workspace.repaired), decoded_(workspace.decoded), window_(workspace.window),
          cache_(workspace.cache)
    {
    }

    // Appends the text from out.size() on to `out`, which holds the text
    // before that, with every part repaired that passes; `hit` is the first
    // candidate position. True if anything changed.
    bool run(std::size_t hit, std::string &out)
    {
        out.reserve(text_.size());
        bool changed = false;
        std::size_t done = out.size();
        while (hit != std::string_view::npos) {
            out.append(text_.substr(done, hit - done));
            const std::size_t end = readPart(out, hit);
            if (end != hit && decide()) {
                out.append(*repair_);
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
            hit = kelmora::findCandidate(text_, done);
        }
        out.append(text_.substr(done));
        return changed;
    }

private:
    // Reads the mixed-up characters that follow each other from `at` into
    // read_, framed by the characters around them (what has been written
    // before, the text after), and their bytes into bytes_; returns where
    // they end (`at` if there is none).
    std::size_t readPart(std::string_view written, std::size_t at)
    {
        read_.clear();
        bytes_.clear();
        frameBefore(written);
        const std::size_t first = read_.size();
        std::size_t end = at;
        for (sequences_ = 0; sequences_ < MaxSequences; ++sequences_) {
            kelmora::MixedUpSequence sequence;
            const std::size_t next = sequence.read(text_, end, singleByte_);
            if (next == end)
                break;
            // One by one: a library copy costs more than these few.
            for (std::size_t k = 0; k < sequence.length; ++k) {
                read_.push_back(sequence.reading[k]);
                bytes_.push_back(static_cast<char>(sequence.bytes[k]));
            }
            end = next;
        }
        if (end == at)
            return at;
        partBegin_ = first;
        partEnd_ = read_.size();
        frameAfter(end);
        return end;
    }

    // Up to Context characters before the part, or the edge of the text.
    void frameBefore(std::string_view written)
    {
        std::array<char32_t, Context> before{};
        std::size_t count = 0;
        for (std::size_t at = written.size(); count < Context; ++count) {
            if (at == 0) {
                before[count++] = kelmora::TextEdge;
                break;
            }
            std::size_t length = 0;
            at = utf8::previousStart(written, at);
            before[count] = utf8::decode(written, at, length);
        }
        for (; count > 0; --count)
            read_.push_back(before[count - 1]);
    }

    // Up to Context characters of the text from `at` on, or its edge.
    void frameAfter(std::size_t at)
    {
        for (std::size_t count = 0; count < Context; ++count) {
            if (at == text_.size()) {
                read_.push_back(kelmora::TextEdge);
                break;
            }
            std::size_t length = 0;
            read_.push_back(utf8::decode(text_, at, length));
            at += length;
        }
    }

    // Decodes bytes_ into decoded_, then again as long as what comes out is
    // itself entirely the reading of well-formed UTF-8; repaired_ holds the
    // UTF-8 of what decoded_ holds.
    void decodeLayers()
    {
        repaired_.assign(bytes_);
        decodeAll(repaired_, decoded_);
        for (;;) {
            layer_.clear();
            for (const char32_t c : decoded_) {
                const int byte = singleByte_.byteOf(c);
                if (byte < 0x80)
                    return;
                layer_ += static_cast<char>(byte);
            }
            if (!utf8::isValid(layer_))
                return;
            repaired_.swap(layer_);
            decodeAll(repaired_, decoded_);
        }
    }

    // Whether the repair of the part just read is kept; repair_ then points
    // to its UTF-8.
    bool decide()
    {
        const bool cached = read_.size() <= CachedCharacters;
        const kelmora::DecisionCache::Judged judged{read_, partBegin_, partEnd_};
        if (cached) {
            if (const auto *decision = cache_.find(judged)) {
                repair_ = &decision->repaired;
                return decision->kept;
            }
        }
        decodeLayers();
        const bool kept = judge();
        if (cached)
            cache_.remember(judged, {kept, kept ? repaired_ : std::string()});
        repair_ = &repaired_;
        return kept;
    }

    // Whether the repair of the part just read is kept.
    bool judge()
    {
        for (const char32_t c : decoded_) {
            if (traits_.of(c).has(CharacterTraits::Forbidden))
                return false;
        }
        // The repair is the shorter side: count it first, and the text as it
        // stands only as far as deciding needs.
        window_.clear();
        for (std::size_t k = 0; k < partBegin_; ++k)
            window_.push_back(read_[k]);
        for (const char32_t c : decoded_)
            window_.push_back(c);
        for (std::size_t k = partEnd_; k < read_.size(); ++k)
            window_.push_back(read_[k]);
        const int repaired = kelmora::oddities(window_);
        return kelmora::oddities(read_, repaired) > repaired;
    }

    std::string_view text_;
    std::size_t sequences_ = 0; // in the part just read
    // The part as it stands, from partBegin_ to partEnd_, with the characters
    // around it.
    std::vector<char32_t> &read_;
    std::size_t partBegin_ = 0;
    std::size_t partEnd_ = 0;
    std::string &bytes_;
    std::string &layer_;
    std::string &repaired_;
    std::vector<char32_t> &decoded_;
    std::vector<char32_t> &window_; // the repaired part with the characters around it
    kelmora::DecisionCache &cache_;
    const std::string *repair_ = nullptr;
    const SingleByteReading &singleByte_ = SingleByteReading::instance();
    const CharacterTraits &traits_ = CharacterTraits::instance();
};

} // namespace

std::string RepairMojibake(std::string_view text)
{
    // Copy block by block while no block holds a candidate position: text with
    // nothing to repair costs one pass.
    std::string current;
    current.reserve(text.size());
    std::size_t hit = std::string_view::npos;
    for (std::size_t block = 0; block < text.size() && hit == std::string_view::npos; block += ScanBlock) {
        const std::size_t end = std::min(text.size(), block + ScanBlock);
        hit = kelmora::findCandidate(text, block, end);
        if (hit == std::string_view::npos)
            current.append(text.substr(block, end - block));
    }
    if (hit == std::string_view::npos)
        return current;
    if (!utf8::isValid(text))
        return std::string(text);
    Workspace &workspace = threadWorkspace();
    if (!Round(text, workspace).run(hit, current))
        return current;
    std::string next;
    for (int round = 1; round < MaxRounds; ++round) {
        hit = kelmora::findCandidate(current, 0);
        if (hit == std::string_view::npos)
            break;
        next.clear();
        if (!Round(current, workspace).run(hit, next))
            break;
        current.swap(next);
    }
    return current;
}
