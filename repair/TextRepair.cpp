#include "TextRepair.h"

#include "CandidateScan.h"
#include "CharacterTraits.h"
#include "CleanRuns.h"
#include "DecisionCache.h"
#include "FixedBuffer.h"
#include "Latin1Reading.h"
#include "LatinAlphabets.h"
#include "LetterCommonness.h"
#include "MixedUpSequence.h"
#include "Oddities.h"
#include "ScratchPool.h"
#include "Utf8.h"

#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

// How a part is judged. A mixed-up character is a run of characters that a
// client character set (ClientCharset) reads the bytes of one UTF-8 sequence
// as: the reading of a lead byte and of the continuation bytes after it,
// where in latin1 a plain space may stand for the no-break space (A0) that
// such text often loses on the way. Adjacent mixed-up characters of one
// family form one part; the part's bytes are decoded, and decoded again
// while the result is itself a whole mixed-up reading in an allowed family
// (text mixed up more than once, through the same set or another). The
// repair of a part is kept only when
//  - every character it gives is assigned and is no control, private-use
//    character or surrogate, and
//  - the part and the two characters on each side show fewer oddities
//    (Oddities.h) after the repair than before.
// A tie keeps the text as it stands: a false repair is worse than a missed
// one, unless the family is proven in the value (Round). A word-final "Â"
// after a capital, before a space and a letter, is taken as written
// ("CJARIÂ LA") rather than as a lost no-break space; a no-break space the
// text ends in is one more oddity of the text as it stands ("Ã" and A0 is
// "à" alone). Where two families repair a pass equally well, the one proven
// in the value wins, then the one whose letters fit the alphabet of a
// language best (LatinAlphabets.h), then the one whose alphabet is of a
// language more is written in, then the one that gives the commoner letters
// (LetterCommonness.h), then the one preferred. Every repair makes the
// text shorter, so repeating the passes until nothing changes ends. Each
// pass tries the families charsetsPresent finds, in their order of
// preference (ClientCharset::all), on the same text, and keeps the one that
// repairs the most; a family that cannot beat the best so far is not judged
// (mayBeat). Text that needs no repair pays for a vector scan for latin1;
// where it holds no latin1 candidate, a value's runs of characters that are
// not ASCII are looked at one by one (CleanRuns): a run in which no family
// may start a sequence is passed over, and text whose other runs are all
// known clean needs no pass at all. Where a first pass over such text
// repairs nothing, its runs become known, unless a part was passed over for
// the word it stands in, which the run alone does not show. A longer text
// pays for a vector look for characters that are not ASCII side by side,
// each pair looked up (mayHoldCandidates), and only text where a pair may
// start a family's sequence has all its characters looked up one by one.
// Text that is, whole, latin1's reading of UTF-8
// (Latin1Reading.h), by far the commonest mix-up, and that no other family
// reads whole with another result, is read back at once where its reading
// needs no repair of its own: the passes would keep each of its parts, but
// where a part stands beside a sequence that a cut through the value left
// unfinished ("Ð´Ð" at the end of a column too short for its mixed-up
// text), which looks as odd beside the repair as beside the part. What the
// passes leave is read back so too, so that a repeated repair finds nothing.

// The rare paths stay out of the function every value goes through, whose
// quick exits then cost no more than the scans themselves.
#if defined(__GNUC__)
#define KELMORA_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define KELMORA_NOINLINE __declspec(noinline)
#else
#define KELMORA_NOINLINE
#endif

namespace {

using kelmora::CharacterTraits;
using kelmora::CharsetMask;
using kelmora::ClientCharset;
using kelmora::FamiliesFound;
using kelmora::LayerTally;
namespace utf8 = kelmora::utf8;

// A part longer than this is judged in pieces, which keeps the work per
// character bounded however long a run of mixed-up text is.
constexpr std::size_t MaxSequences = 1024;
constexpr std::size_t Context = 2;
// Each thread remembers its decisions (DecisionCache) on parts of up to so
// many characters, with those around them: a column's values, like a long
// text, repeat the same few mixed-up words. Judging a part again costs some
// thousand instructions, about a value's whole repair, so the cache holds
// the words of a large column (some 5 MB per thread).
constexpr std::size_t CacheSlots = 65536;
constexpr std::size_t CachedCharacters = 64;
// And the runs of correct text (CleanRuns), in 64 bytes each: 2 MB per
// thread, for texts of up to so many bytes. A value holds a few dozen runs;
// a long text's would crowd out those of the values, and the scan of a long
// text streams through memory where each run looked up is a read at random.
constexpr std::size_t CleanRunSlots = 32768;
constexpr std::size_t CleanRunTexts = 4096;
// Nobody mixes text up more often than eight times; a pass undoes the
// layers of one family, so a value that holds several families takes a pass
// for each. The bound only guards time.
constexpr int MaxRounds = 8 + static_cast<int>(kelmora::ClientCharsetCount);

// Where each pass wrote its repairs is kept for texts of up to so many
// bytes (Round::repairedApart): a value holds a few parts, a long text
// millions, whose list would cost more than the repair of the few words a
// later pass finishes there.
constexpr std::size_t RecordedTexts = 64 * 1024;

// Text is scanned and copied in blocks of this size: a block is copied while
// it is still in the cache from the scan.
constexpr std::size_t ScanBlock = 16 * 1024;

constexpr char32_t CircumflexA = 0xC2; // "Â", the latin1 reading of C2
constexpr char32_t NoBreakSpace = 0xA0;
constexpr CharsetMask Latin1 = 1;
// Stands for the oddities of a repair that gives a character no repair may.
constexpr int Forbidden = std::numeric_limits<int>::max();

bool has(CharsetMask mask, std::size_t index)
{
    return (mask >> index & 1) != 0;
}

// Appends the code points of bytes that are known to be well formed.
void decodeAll(std::string_view bytes, std::vector<char32_t> &out)
{
    out.clear();
    for (std::size_t i = 0, length = 0; i < bytes.size(); i += length)
        out.push_back(utf8::decode(bytes, i, length));
}

// A part's characters with those around it (at most MaxSequences sequences
// of four, and the frames), and its bytes.
using PartCharacters = kelmora::FixedBuffer<char32_t, MaxSequences * 4 + 2 * Context + 2>;
using PartBytes = kelmora::FixedBuffer<char, MaxSequences * 4>;

// What a thread keeps from one call to the next (ScratchPool): the buffers a
// round works in, so that short values allocate nothing of their own, and
// the decisions taken so far. A decision depends only on what was judged, so
// remembering it changes no result.
// Where in a text a pass wrote repairs: byte ranges, in order.
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

struct Workspace {
    PartCharacters read;
    PartBytes bytes;
    std::vector<char32_t> decoded, window;
    std::string layer, repaired, chain, peeled, next;
    kelmora::DecisionCache cache{CacheSlots};
    kelmora::CandidatePositions positions;
    kelmora::CleanRuns cleanRuns{CleanRunSlots};
    // The repairs of earlier passes in the text a pass reads, and those of
    // the best round so far and of the round being tried, in theirs.
    Spans earlier, best, tried;
};

class Round {
public:
    // Repairs the mix-ups of `charset`, then of any `allowed` family under
    // them; counts the layers of each family undone in any part into `tally`.
    // A `proven` family, whose repair was kept elsewhere in the text, also
    // gets the parts where its repair ties with the text as it stands, if
    // the repair shows no oddity and fits the letters around it (fits) or
    // gives no letter at all (onlySigns).
    // `positions` are the candidate positions of the family in the text
    // (charsetsPresent); latin1 finds its own by a vector scan. `earlier`
    // are where earlier passes wrote repairs into the text; `spans` gets
    // where the repairs so far stand in what run() writes.
    Round(std::string_view text, const ClientCharset &charset, const std::vector<std::size_t> *positions,
          CharsetMask allowed, bool proven, Workspace &workspace, LayerTally &tally, const Spans &earlier,
          Spans &spans)
        : text_(text), charset_(charset), positions_(positions), allowed_(allowed), proven_(proven), tally_(tally),
          earlier_(earlier), spans_(spans), recordsRepairs_(text.size() <= RecordedTexts), read_(workspace.read),
          bytes_(workspace.bytes), layer_(workspace.layer), repaired_(workspace.repaired),
          layers_(workspace.chain), peeled_(workspace.peeled), next_(workspace.next), decoded_(workspace.decoded), window_(workspace.window), cache_(workspace.cache)
    {
    }

    // Appends the text from out.size() on to `out`, which holds the text
    // before that, with every part repaired that passes; `hit` is the first
    // candidate position. True if anything changed; where nothing did, `out`
    // is left as it was: text is copied only once a part is kept.
    bool run(std::size_t hit, std::string &out)
    {
        bool changed = false;
        std::size_t done = out.size();    // decided up to here
        std::size_t written = out.size(); // `out` holds the text up to here
        spans_.clear();
        std::size_t carried = 0; // of earlier_
        // `out` holds the text before `written` as it stands.
        for (; carried < earlier_.size() && earlier_[carried].second <= written; ++carried)
            spans_.push_back(earlier_[carried]);
        while (hit != std::string_view::npos) {
            const std::size_t end = readPart(out, written, hit);
            // The word is looked at only for a repair that is kept: most
            // parts a family finds are not.
            bool repairs = end != hit && decide();
            if (repairs && inCorrectWord(hit, end)) {
                repairs = false;
                wordDecided_ = true;
            }
            if (repairs) {
                if (!changed)
                    out.reserve(text_.size());
                if (!earlier_.empty())
                    carry(carried, written, hit, out.size());
                out.append(text_.substr(written, hit - written));
                if (recordsRepairs_)
                    spans_.emplace_back(out.size(), out.size() + repair_.size());
                out.append(repair_);
                countLayers(chain_);
                gain_.covered += end - hit;
                gain_.improvement += improvement_;
                done = written = end;
                changed = true;
            } else if (sequences_ > 1) {
                // Passed over whole: a piece of it repaired alone would break
                // the reading of the whole ("Ð Â°", cp1251's "Р°" mixed up
                // through latin1, is "а", not "Ð °"), which a later pass,
                // with the text around it repaired, judges again. The work
                // also stays linear in the text.
                done = end;
            } else {
                // Past the reading of the lead byte.
                done = hit + utf8::sequenceLength(utf8::byteAt(text_, hit));
            }
            hit = nextCandidate(done);
        }
        if (changed) {
            if (!earlier_.empty())
                carry(carried, written, text_.size(), out.size());
            out.append(text_.substr(written));
        }
        return changed;
    }

    // What the parts kept so far gave: the bytes of the text they span, then
    // by how many oddities they made it less odd. More is better.
    struct Gain {
        std::size_t covered = 0;
        int improvement = 0;
        auto operator<=>(const Gain &) const = default;
    };
    Gain gain() const { return gain_; }

    // Where run() is to start, or npos.
    std::size_t firstCandidate() { return nextCandidate(0); }

    // Whether run() passed over a part for the word it stands in, which
    // looks further than the characters around the part: the verdict on its
    // run then holds for this text only (CleanRuns).
    bool wordDecided() const { return wordDecided_; }

private:
    // Adds to spans_ the earlier repairs from earlier_[carried] on that lie
    // before `to`, where text_[written] is copied to `at` in what run()
    // writes; those that begin before `written` lay in a part repaired since.
    void carry(std::size_t &carried, std::size_t written, std::size_t to, std::size_t at)
    {
        for (; carried < earlier_.size() && earlier_[carried].second <= to; ++carried) {
            const auto [begin, end] = earlier_[carried];
            if (begin >= written)
                spans_.emplace_back(begin - written + at, end - written + at);
        }
    }

    // The repair an earlier pass wrote that text_[p] lies in, as an index
    // into earlier_; npos for none.
    std::size_t earlierRepairAt(std::size_t p) const
    {
        const auto after = std::ranges::upper_bound(earlier_, p, {}, &std::pair<std::size_t, std::size_t>::first);
        if (after == earlier_.begin() || p >= std::prev(after)->second)
            return std::string_view::npos;
        return static_cast<std::size_t>(std::prev(after) - earlier_.begin());
    }

    // The first candidate position from `from` on, or npos.
    std::size_t nextCandidate(std::size_t from)
    {
        if (positions_ == nullptr)
            return kelmora::findLatin1Lead(text_, from);
        for (; nextPosition_ < positions_->size(); ++nextPosition_) {
            const std::size_t at = (*positions_)[nextPosition_];
            kelmora::MixedUpSequence sequence;
            if (at >= from && sequence.read(text_, at, charset_) != at)
                return at;
        }
        return std::string_view::npos;
    }

    // Reads the mixed-up characters that follow each other from `at` into
    // read_, framed by the characters around them (what stands before: the
    // text from `written` on, then what `out` holds; the text after), and
    // their bytes into bytes_; returns where they end (`at` if there is none).
    std::size_t readPart(std::string_view out, std::size_t written, std::size_t at)
    {
        // The first sequence before the frame: a latin1 candidate is found
        // by a look at the bytes only (findLatin1Lead).
        kelmora::MixedUpSequence sequence;
        std::size_t next = sequence.read(text_, at, charset_);
        sequences_ = 0;
        if (next == at)
            return at;
        read_.clear();
        bytes_.clear();
        frameBefore(out, text_.substr(written, at - written));
        const std::size_t first = read_.size();
        std::size_t end = at;
        bool spaceTaken = false;
        while (!(sequence.spaceTaken && writtenWord(sequence, next))) {
            spaceTaken = sequence.spaceTaken;
            // One by one: a library copy costs more than these few.
            for (std::size_t k = 0; k < sequence.length; ++k) {
                read_.push_back(sequence.reading[k]);
                bytes_.push_back(static_cast<char>(sequence.bytes[k]));
            }
            end = next;
            if (++sequences_ == MaxSequences)
                break;
            next = sequence.read(text_, end, charset_);
            if (next == end)
                break;
        }
        if (end == at)
            return at;
        partBegin_ = first;
        partEnd_ = read_.size();
        endsInNoBreakSpace_ = end == text_.size() && read_.back() == NoBreakSpace && !spaceTaken;
        frameAfter(end);
        return end;
    }

    // Whether the part from `at` to `end` stands in a word that holds, beside
    // it, a letter beyond ASCII of a script of the part's own letters that
    // is no part of a sequence. A mix-up through a single-byte family turns
    // every such letter of a word into a sequence of its own, so the word is
    // correct text of which one pair happens to read as a sequence: "Рік" is
    // Ukrainian, not cp1251's "г" beside a "к" left as it was. A letter
    // that starts a sequence a cut through the value left unfinished at its
    // end ("informaÃ§Ã"), or that ends one it cut at its start, counts as
    // part of that sequence.
    bool inCorrectWord(std::size_t at, std::size_t end) const
    {
        // Mostly the part is a word of its own, between spaces or signs.
        const auto apart = [&](std::size_t p) {
            const unsigned char b = utf8::byteAt(text_, p);
            return b < 0x80 && !asciiLetter(b);
        };
        if ((at == 0 || apart(at - 1)) && (end == text_.size() || apart(end)))
            return false;
        return holdsPlainLetter(at, end);
    }

    static bool asciiLetter(unsigned char b) { return (b | 0x20u) >= 'a' && (b | 0x20u) <= 'z'; }

    // inCorrectWord where the part has neighbours that may be letters.
    KELMORA_NOINLINE bool holdsPlainLetter(std::size_t at, std::size_t end) const
    {
        constexpr std::size_t MostLetters = 64; // a longer run is no word
        std::size_t start = at;
        for (std::size_t steps = 0; start > 0 && steps < MostLetters; ++steps) {
            const unsigned char b = utf8::byteAt(text_, start - 1);
            if (b < 0x80) {
                if (!asciiLetter(b))
                    break;
                --start;
                continue;
            }
            const std::size_t previous = utf8::previousStart(text_, start);
            std::size_t length = 0;
            const char32_t c = utf8::decode(text_, previous, length);
            if (!traits_.of(c).hasAny(CharacterTraits::Letter | CharacterTraits::Mark) && charset_.byteOf(c) < 0)
                break;
            start = previous;
        }
        // Before the part, then after it up to the first character that is
        // neither a letter, a mark nor part of a sequence. ASCII letters
        // stand as they are in a mixed-up word.
        for (std::size_t p = start, steps = 0; steps < 2 * MostLetters; ++steps) {
            if (p == at)
                p = end;
            if (p >= text_.size())
                return false;
            if (const unsigned char b = utf8::byteAt(text_, p); b < 0x80) {
                if (p > at && !asciiLetter(b))
                    return false;
                ++p;
                continue;
            }
            kelmora::MixedUpSequence sequence;
            if (const std::size_t next = sequence.read(text_, p, charset_); next != p && (p > at || next <= at)) {
                p = next;
                continue;
            }
            if (const std::size_t next = kelmora::MixedUpSequence::lostEnd(text_, p, charset_);
                next != p && (p > at || next <= at)) {
                p = next;
                continue;
            }
            std::size_t length = 0;
            const char32_t c = utf8::decode(text_, p, length);
            const auto t = traits_.of(c);
            if (p > at && !t.hasAny(CharacterTraits::Letter | CharacterTraits::Mark))
                return false;
            if (t.has(CharacterTraits::Letter) && sharesScript(t) && !repairedApart(p, at)) {
                const Cut cut = cutSequence(p);
                if (cut == Cut::AtEnd)
                    return false;
                if (cut == Cut::None)
                    return true;
            }
            p += length;
        }
        return false;
    }

    // Whether text_[p] lies in a repair an earlier pass wrote apart from the
    // part at `at`: a letter of a word it restored, where this pass repairs
    // the rest ("MÅŖSŲ", one part kept before the other). A repair that
    // holds the part too is one reading of a whole word, which this pass
    // would split ("Рік", read back from latin1, is no cp1251 "г").
    bool repairedApart(std::size_t p, std::size_t at) const
    {
        const std::size_t repair = earlierRepairAt(p);
        return repair != std::string_view::npos && repair != earlierRepairAt(at);
    }

    // Whether a letter of the part's stored characters is of t's script.
    bool sharesScript(CharacterTraits::Traits t) const
    {
        if (!t.has(CharacterTraits::OwnScript))
            return false;
        for (std::size_t k = partBegin_; k < partEnd_; ++k) {
            const auto own = traits_.of(read_[k]);
            if (own.has(CharacterTraits::Letter) && own.has(CharacterTraits::OwnScript) && own.script() == t.script())
                return true;
        }
        return false;
    }

    enum class Cut { None, AtStart, AtEnd };

    // Which lead bytes start the characters of one script, or of one length
    // beyond two bytes: Latin (C2 to C9), the phonetic letters and the marks,
    // Greek, Cyrillic (D0 to D4), Armenian and Hebrew, Arabic, the rest of
    // two bytes; three bytes; four. 0 for a continuation byte.
    static int leadRange(unsigned char byte)
    {
        constexpr std::array<unsigned char, 9> Ends{0xC2, 0xCA, 0xCE, 0xD0, 0xD5, 0xD8, 0xDC, 0xE0, 0xF0};
        return static_cast<int>(std::ranges::upper_bound(Ends, byte) - Ends.begin());
    }

    // Whether the character at `p` belongs to a sequence cut by an edge of
    // the text: it and the characters up to the start read continuation
    // bytes, or it reads a lead byte, what follows it up to the end reads
    // continuation bytes too few to finish it, and it is of the script of a
    // lead of the part's or no plain letter where it stands ("informaÃ§Ã",
    // "SchÃ", not "РІК" or "Рік").
    Cut cutSequence(std::size_t p) const
    {
        const auto byteOf = [&](std::size_t at, std::size_t &length) {
            const char32_t c = utf8::decode(text_, at, length);
            return c < 0x80 ? -1 : charset_.byteOf(c);
        };
        const auto continuation = [](int byte) { return byte >= 0x80 && byte <= 0xBF; };
        std::size_t length = 0;
        const int byte = byteOf(p, length);
        if (continuation(byte)) {
            std::size_t count = 0;
            for (std::size_t q = 0; q <= p && count < 4; q += length, ++count) {
                if (!continuation(byteOf(q, length)))
                    return Cut::None;
                if (q == p)
                    return Cut::AtStart;
            }
            return Cut::None;
        }
        if (byte < 0)
            return Cut::None;
        std::size_t count = 1;
        bool signAfter = false;
        for (std::size_t q = p + length; q < text_.size(); q += length, ++count) {
            if (!continuation(byteOf(q, length)))
                return Cut::None;
            signAfter |= !traits_.of(utf8::decode(text_, q, length)).has(CharacterTraits::Letter);
        }
        if (count >= utf8::sequenceLength(static_cast<unsigned char>(byte)))
            return Cut::None;
        // Of the part's script, or no letter where it stands: a capital
        // after a small letter, after a sign, or before one.
        const auto sameRange = [&](char b) {
            return leadRange(static_cast<unsigned char>(b)) == leadRange(static_cast<unsigned char>(byte));
        };
        const auto here = traits_.of(utf8::decode(text_, p, length));
        const auto before = traits_.of(utf8::decode(text_, utf8::previousStart(text_, p), length));
        const bool odd = signAfter || !before.has(CharacterTraits::Letter)
            || (here.has(CharacterTraits::Upper) && before.has(CharacterTraits::Lower));
        return odd || std::ranges::any_of(bytes_, sameRange) ? Cut::AtEnd : Cut::None;
    }

    // Whether a sequence whose A0 is a plain space is rather a word that ends
    // in "Â" after a capital, followed by a word: "CJARIÂ LA" is Friulian,
    // where a lost no-break space would sit after a digit or a symbol.
    bool writtenWord(const kelmora::MixedUpSequence &sequence, std::size_t next) const
    {
        if (sequence.reading[0] != CircumflexA || next >= text_.size() || read_.empty())
            return false;
        std::size_t length = 0;
        const auto after = traits_.of(utf8::decode(text_, next, length));
        return traits_.of(read_.back()).has(CharacterTraits::Upper) && after.has(CharacterTraits::Letter);
    }

    // Up to Context characters before the part, or the edge of the text:
    // the end of `near`, then of `far` before it.
    void frameBefore(std::string_view far, std::string_view near)
    {
        std::array<char32_t, Context> before{};
        std::size_t count = 0;
        std::string_view from = near;
        for (std::size_t at = from.size(); count < Context; ++count) {
            if (at == 0 && from.data() == near.data()) {
                from = far;
                at = far.size();
            }
            if (at == 0) {
                before[count++] = kelmora::TextEdge;
                break;
            }
            std::size_t length = 0;
            at = utf8::previousStart(from, at);
            before[count] = utf8::decode(from, at, length);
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

    // Decodes bytes_, then again as long as what comes out is itself
    // entirely the reading of well-formed UTF-8 in an allowed family, the
    // family just undone first. Of these layers, repaired_ gets the UTF-8 of
    // the one with the fewest oddities (oddities_; Forbidden: none may be
    // kept), the deepest among equals in one family unless the one above it
    // is a word (letters of one script: "Ёлка" is cp866's reading of a
    // Chinese character, "Ã " latin1's of "à"), and layers_ the index of each
    // family undone to reach it, outermost first: a layer of another family
    // must do strictly better, as a reading of other bytes that happens to
    // decode is no proof of a mix-up.
    void decodeLayers()
    {
        layer_.assign(bytes_.begin(), bytes_.end());
        decodeAll(layer_, decoded_);
        peeled_.assign(1, static_cast<char>(charset_.index()));
        repaired_.assign(layer_);
        layers_.assign(peeled_);
        oddities_ = repairedOddities();
        bool word = isWord();
        for (;;) {
            const char family = peeled_.back();
            if (!peelLayer(ClientCharset::all()[static_cast<std::size_t>(family)]))
                return;
            const int odd = repairedOddities();
            if (odd < oddities_ || (odd == oddities_ && odd != Forbidden && peeled_.back() == family && !word)) {
                repaired_.assign(layer_);
                layers_.assign(peeled_);
                oddities_ = odd;
                word = isWord();
            }
        }
    }

    // Whether decoded_ holds letters of one script only.
    bool isWord() const
    {
        const auto first = traits_.of(decoded_.front());
        return std::ranges::all_of(decoded_, [&](char32_t c) {
            const auto t = traits_.of(c);
            return t.has(CharacterTraits::Letter) && t.has(CharacterTraits::OwnScript) && t.script() == first.script();
        });
    }

    // Undoes one more layer of what layer_ holds: of `preferred`, or else of
    // the first allowed family that reads all of decoded_. False if none does.
    bool peelLayer(const ClientCharset &preferred)
    {
        if (readsAll(preferred))
            return true;
        for (const ClientCharset &charset : ClientCharset::all()) {
            if (&charset != &preferred && has(allowed_, charset.index()) && readsAll(charset))
                return true;
        }
        return false;
    }

    bool readsAll(const ClientCharset &charset)
    {
        next_.clear();
        for (const char32_t c : decoded_) {
            const int byte = c < 0x80 ? -1 : charset.byteOf(c);
            if (byte < 0)
                return false;
            next_ += static_cast<char>(byte);
        }
        if (!utf8::isValid(next_))
            return false;
        layer_.swap(next_);
        decodeAll(layer_, decoded_);
        peeled_ += static_cast<char>(charset.index());
        return true;
    }

    // The oddities of the part read as decoded_ with the characters around
    // it; Forbidden where decoded_ holds a character no repair may give.
    int repairedOddities()
    {
        for (const char32_t c : decoded_) {
            if (traits_.of(c).has(CharacterTraits::Forbidden))
                return Forbidden;
        }
        window_.clear();
        for (std::size_t k = 0; k < partBegin_; ++k)
            window_.push_back(read_[k]);
        for (const char32_t c : decoded_)
            window_.push_back(c);
        for (std::size_t k = partEnd_; k < read_.size(); ++k)
            window_.push_back(read_[k]);
        return kelmora::oddities(window_, charset_) + (uncommonFromCommon() ? 1 : 0);
    }

    // Whether the part, as it stands, is everyday letters of a living
    // alphabet and its repair gives a letter of their script that none of
    // its living alphabets writes every day: "Ті" is Ukrainian,
    // where cp1251's reading would be Tajik "ҳ", and "Сі" the archaic "ѳ".
    // Latin is left to the alphabet fit: its everyday letters are too many
    // to list, and two of them are the commonest mix-up ("ÄŽ" for "Ď").
    bool uncommonFromCommon() const
    {
        for (std::size_t k = partBegin_; k < partEnd_; ++k) {
            const auto t = traits_.of(read_[k]);
            if (!t.has(CharacterTraits::Letter) || t.script() == USCRIPT_LATIN || !kelmora::isEverydayLetter(read_[k]))
                return false;
        }
        const int script = traits_.of(read_[partBegin_]).script();
        return std::ranges::any_of(decoded_, [&](char32_t c) {
            const auto t = traits_.of(c);
            return t.has(CharacterTraits::Letter) && t.script() == script && !kelmora::isEverydayLetter(c);
        });
    }

    // Counts the layers of the part just kept, family by family.
    void countLayers(std::string_view chain)
    {
        // Mostly one layer, counted at once.
        if (chain.size() == 1) {
            tally_.raise(static_cast<std::size_t>(chain.front()), 1);
            return;
        }
        for (const char family : chain) {
            const auto index = static_cast<std::size_t>(family);
            tally_.raise(index, static_cast<int>(std::count(chain.begin(), chain.end(), family)));
        }
    }

    // Whether the repair of the part just read is kept; repair_ then points
    // to its UTF-8.
    bool decide()
    {
        const bool cached = read_.size() <= CachedCharacters;
        const kelmora::DecisionCache::Judged judged{read_, partBegin_, partEnd_,
                                                    charset_.index() | std::uint64_t{allowed_} << 8
                                                        | std::uint64_t{proven_} << 24
                                                        | std::uint64_t{endsInNoBreakSpace_} << 25};
        if (cached) {
            if (const auto *decision = cache_.find(judged)) {
                repair_ = decision->repaired;
                chain_ = decision->chain;
                improvement_ = decision->improvement;
                return decision->kept;
            }
        }
        decodeLayers();
        const bool kept = judge();
        improvement_ = kept ? standingOddities() - oddities_ : 0;
        if (cached)
            cache_.remember(judged, kept, kept ? repaired_ : std::string_view(), kept ? layers_ : std::string_view(),
                            improvement_);
        repair_ = repaired_;
        chain_ = layers_;
        return kept;
    }

    // Whether the repair of the part just read is kept. The repair is the
    // shorter side: it was counted first, and the text as it stands is
    // counted only as far as deciding needs.
    bool judge() const
    {
        if (oddities_ == Forbidden)
            return false;
        const int before = standingOddities(oddities_);
        return before > oddities_ || (proven_ && before == 0 && oddities_ == 0 && (fits() || onlySigns()));
    }

    // The oddities of the part as it stands, counted as far as `enough`. A
    // no-break space that ends the text binds nothing to nothing: it is
    // rather the second byte of "à" (C3 A0) or "Ġ" (C4 A0), and one more
    // oddity. Not so a plain space taken for it, which ends many a value.
    int standingOddities(int enough = std::numeric_limits<int>::max()) const
    {
        return kelmora::oddities(read_, charset_, enough) + (endsInNoBreakSpace_ ? 1 : 0);
    }

    // Whether the repair gives no letter of a script of its own: signs
    // (punctuation, symbols: "…", "–") standing apart from letters, which go
    // with text in any script, or letters every script uses ("µ" in "µs").
    // A sign glued to a word ("сві⫠" for "світла") is no such repair.
    bool onlySigns() const
    {
        constexpr std::uint32_t Never = CharacterTraits::Mark | CharacterTraits::Digit | CharacterTraits::Space
            | CharacterTraits::Control | CharacterTraits::Forbidden;
        bool signs = false;
        for (const char32_t c : decoded_) {
            const auto t = traits_.of(c);
            if (t.hasAny(Never) || (t.has(CharacterTraits::Letter) && t.has(CharacterTraits::OwnScript)))
                return false;
            signs |= !t.has(CharacterTraits::Letter);
        }
        const auto letter = [&](char32_t c) { return c != kelmora::TextEdge && traits_.of(c).has(CharacterTraits::Letter); };
        // A closing quote or a dash may end a word ("OTOÑO»").
        const bool closing = std::ranges::all_of(decoded_, [&](char32_t c) { return CharacterTraits::closesWord(traits_.of(c)); });
        return !signs || ((closing || !letter(read_[partBegin_ - 1])) && !letter(read_[partEnd_]));
    }

    // Whether every letter of the repair belongs to the script of a letter
    // around the part ("РІ" among Russian words is "в"; "Её" among them is
    // no "Ÿ").
    bool fits() const
    {
        bool any = false;
        for (const char32_t c : decoded_) {
            const auto t = traits_.of(c);
            if (!t.has(CharacterTraits::OwnScript))
                continue;
            any = true;
            bool found = false;
            for (std::size_t k = 0; k < read_.size() && !found; ++k) {
                if ((k < partBegin_ || k >= partEnd_) && read_[k] != kelmora::TextEdge) {
                    const auto around = traits_.of(read_[k]);
                    found = around.has(CharacterTraits::OwnScript) && around.script() == t.script();
                }
            }
            if (!found)
                return false;
        }
        return any;
    }

    std::string_view text_;
    const ClientCharset &charset_;
    const std::vector<std::size_t> *positions_;
    std::size_t nextPosition_ = 0;
    CharsetMask allowed_;
    bool proven_;
    LayerTally &tally_;
    const Spans &earlier_;
    Spans &spans_;
    bool recordsRepairs_;
    std::size_t sequences_ = 0; // in the part just read
    bool wordDecided_ = false;
    Gain gain_;
    int improvement_ = 0; // of the part just kept
    // The part as it stands, from partBegin_ to partEnd_, with the characters
    // around it.
    PartCharacters &read_;
    std::size_t partBegin_ = 0;
    std::size_t partEnd_ = 0;
    bool endsInNoBreakSpace_ = false; // the part ends the text with a no-break space it holds
    PartBytes &bytes_;
    std::string &layer_;
    std::string &repaired_;
    std::string &layers_;
    std::string &peeled_; // the families undone to reach layer_
    std::string &next_;
    int oddities_ = 0; // of the repair in repaired_
    std::vector<char32_t> &decoded_;
    std::vector<char32_t> &window_; // the repaired part with the characters around it
    kelmora::DecisionCache &cache_;
    std::string_view repair_;
    std::string_view chain_; // the families the kept repair undid
    const CharacterTraits &traits_ = CharacterTraits::instance();
};

// Where a pass has found its best repair so far, whether a family's round
// may do strictly better: its parts cover at most the bytes of the sequences
// that start at its candidate positions, and a family that reads the text as
// latin1 does (`readsAsBest`, with latin1 the best) repairs no more than
// latin1, whom a tie keeps. This spares a value mixed up through latin1 the
// rounds of the families that merely share a few of its characters.
bool mayBeat(std::string_view text, const ClientCharset &charset, const std::vector<std::size_t> &positions,
             const Round::Gain &best, bool readsAsBest)
{
    if (best.covered == 0)
        return true;
    // A sequence holds at most four characters of up to three bytes each
    // (the families read no byte as a character past U+FFFF): a family falls
    // short as soon as the positions left cannot make up the difference.
    constexpr std::size_t MostBytes = 4 * 3;
    std::size_t reach = 0;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        if (reach + (positions.size() - k) * MostBytes < best.covered)
            return false;
        kelmora::MixedUpSequence sequence;
        reach += sequence.read(text, positions[k], charset) - positions[k];
        if (reach > best.covered)
            return true;
    }
    return reach == best.covered && !readsAsBest;
}

std::string repairFrom(std::string_view text, CharsetMask allowed, std::size_t hit, bool holdsPairs,
                       std::string current, LayerTally &tally, int preferred = -1);

// Two repairs of one text from TieContext bytes before where they first
// differ to as far after it, cut at character boundaries: a tie is settled
// on the letters near the difference, which in a value is all of it, and in
// a long text costs no read of the whole for each tie.
std::pair<std::string_view, std::string_view> aroundDifference(std::string_view a, std::string_view b)
{
    constexpr std::size_t TieContext = 4096;
    const std::size_t shorter = std::min(a.size(), b.size());
    std::size_t front = 0;
    while (front < shorter && a[front] == b[front])
        ++front;
    std::size_t from = front > TieContext ? front - TieContext : 0;
    while (from > 0 && utf8::isContinuation(utf8::byteAt(a, from)))
        --from;
    const auto upTo = [&](std::string_view s) {
        std::size_t to = std::min(s.size(), front + TieContext);
        while (to < s.size() && utf8::isContinuation(utf8::byteAt(s, to)))
            ++to;
        return s.substr(from, to - from);
    };
    return {upTo(a), upTo(b)};
}

} // namespace

namespace kelmora {

namespace {

// Copies the text to `current` block by block while no block holds a latin1
// candidate, and returns the first one (npos for none); `current` then holds
// the text before its block.
std::size_t copyToLatin1Candidate(std::string_view text, CharsetMask allowed, std::string &current)
{
    if ((allowed & Latin1) == 0) {
        current.assign(text);
        return std::string_view::npos;
    }
    for (std::size_t block = 0; block < text.size(); block += ScanBlock) {
        const std::size_t end = std::min(text.size(), block + ScanBlock);
        if (const std::size_t hit = findCandidate(text, ClientCharset::latin1(), block, end);
            hit != std::string_view::npos)
            return hit;
        if (current.empty())
            current.reserve(text.size());
        current.append(text.substr(block, end - block));
    }
    return std::string_view::npos;
}

// Whether text without a latin1 candidate may hold a mix-up of another
// family, which only the passes can tell.
bool othersMayHold(std::string_view text, CharsetMask allowed)
{
    const CharsetMask others = allowed & ~Latin1;
    return others != 0 && mayHoldCandidates(text, others);
}

// Whether the whole reading of a text holds nothing the passes weigh
// against a repair: a rare letter (the IPA, the spacing modifiers, Latin
// Extended-B but for its everyday letters) or a combining diacritic, which
// upper-case words give where an accented capital stands before a sign
// ("VYP͊E CELɻ" for "VYPÍŠE CELÉ»"). Such a reading goes to the passes,
// which judge it against the text as it stands.
bool readsPlainly(std::string_view read)
{
    // Those characters lie at U+0180 to U+036F, whose lead bytes are C6 to
    // CD: only words of eight bytes that hold one are looked at.
    constexpr unsigned char FirstRareLead = 0xC6;
    constexpr unsigned char LastRareLead = 0xCD;
    constexpr char32_t FirstDiacritic = 0x0300;
    constexpr char32_t LastDiacritic = 0x036F;
    constexpr std::uint64_t Ones = 0x0101010101010101ull;
    constexpr std::uint64_t Highs = 0x8080808080808080ull;
    // The bytes of a word below n (n at most 0x80), each marked by its top
    // bit; a borrow may mark a byte after one more, never miss one.
    const auto below = [](std::uint64_t word, std::uint64_t n) { return (word - Ones * n) & ~word & Highs; };
    const CharacterTraits &traits = CharacterTraits::instance();
    const auto plainAt = [&](std::size_t at) {
        const unsigned char byte = utf8::byteAt(read, at);
        if (byte < FirstRareLead || byte > LastRareLead)
            return true;
        std::size_t length = 0;
        const char32_t c = utf8::decode(read, at, length);
        // latin1's own readings among them (ƒ, ˆ, ˜) are the ends of a value
        // cut inside a sequence, which stay as they stand.
        return !((c >= FirstDiacritic && c <= LastDiacritic) || traits.of(c).has(CharacterTraits::Rare))
            || ClientCharset::latin1().byteOf(c) >= 0;
    };
    std::size_t at = 0;
    for (; at + 8 <= read.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, read.data() + at, sizeof word);
        // C8 to CF, and C6 and C7, as bytes below a bound once they are
        // turned into small ones.
        std::uint64_t marks = below(word ^ Ones * 0xC8, 8) | below(word ^ Ones * 0xC6, 2);
        if constexpr (std::endian::native == std::endian::little) {
            for (; marks != 0; marks &= marks - 1) {
                if (!plainAt(at + static_cast<std::size_t>(std::countr_zero(marks)) / 8))
                    return false;
            }
        } else if (marks != 0) {
            for (std::size_t k = 0; k < 8; ++k) {
                if (!plainAt(at + k))
                    return false;
            }
        }
    }
    for (; at < read.size(); ++at) {
        if (!plainAt(at))
            return false;
    }
    return true;
}

// Text mixed up once, whole, through latin1 and no other family, read back
// at once, where its reading holds nothing more to repair, counting `layers`
// of latin1; nullopt for any other text, which the passes judge part by part.
std::optional<std::string> readBackWhole(std::string_view text, CharsetMask allowed, LayerTally &tally,
                                         int layers)
{
    std::string read = wholeLatin1Reading(text);
    if (read.empty() || findCandidate(read, ClientCharset::latin1(), 0) != std::string_view::npos
        || otherWholeReadings(text, allowed & ~Latin1) != 0 || !readsPlainly(read))
        return std::nullopt;
    // Only whether the passes find anything in the reading matters: where
    // they do, it is not taken, and where they do not, it stands as it is.
    LayerTally under;
    if (othersMayHold(read, allowed))
        repairFrom(read, allowed, std::string_view::npos, true, {}, under);
    if (!under.empty())
        return std::nullopt;
    tally.raise(ClientCharset::latin1().index(), layers);
    return read;
}

} // namespace

std::string repairText(std::string_view text, CharsetMask allowed, LayerTally &tally, int preferred)
{
    std::string current;
    const std::size_t hit = copyToLatin1Candidate(text, allowed, current);
    if (hit == std::string_view::npos) {
        // othersMayHold found pairs of characters that are not ASCII, or
        // the text is short enough for CleanRuns, which looks at its runs
        // one by one: the passes need not look for pairs again.
        if ((allowed & ~Latin1) != 0 && (text.size() <= CleanRunTexts || othersMayHold(text, allowed)))
            return repairFrom(text, allowed, hit, true, std::move(current), tally, preferred);
        return current; // moved: a conditional expression would copy it
    }
    if (auto read = readBackWhole(text, allowed, tally, 1))
        return std::move(*read);
    LayerTally passes;
    std::string repaired = repairFrom(text, allowed, hit, false, std::move(current), passes, preferred);
    // What the passes leave may itself be such a text, where they kept parts
    // beside a cut sequence as they stand: it is read back too, so that a
    // repair of the repair finds nothing more to do. That reading lies under
    // every layer of latin1 the passes undid. Where they changed nothing, the
    // text was no such reading.
    if (!passes.empty() && findCandidate(repaired, ClientCharset::latin1(), 0) != std::string_view::npos) {
        const int under = passes.layers(ClientCharset::latin1().index()) + 1;
        if (auto read = readBackWhole(repaired, allowed, passes, under))
            repaired = std::move(*read);
    }
    tally.raiseAll(passes);
    return repaired;
}

} // namespace kelmora

namespace {

// The passes over text where the quick looks found something: `hit` is the
// first latin1 candidate or npos, `current` the text before it; `holdsPairs`
// where the text holds pairs of characters that are not ASCII unless
// CleanRuns finds it clean (mayHoldCandidates found them, or the text is
// short enough for CleanRuns, which looks only at runs that hold them);
// `preferred` the family a tie goes to unless the value proves another, -1
// for none.
KELMORA_NOINLINE std::string repairFrom(std::string_view text, CharsetMask allowed, std::size_t hit,
                                        bool holdsPairs, std::string current, LayerTally &tally, int preferred)
{
    const ClientCharset &latin1 = ClientCharset::latin1();
    const CharsetMask others = allowed & ~Latin1;
    const auto lease = kelmora::ScratchPool<Workspace>::claim();
    Workspace &workspace = *lease;
    workspace.earlier.clear();
    // The families besides latin1 that `source` may hold, with their
    // candidate positions in workspace.positions; none where a quick look
    // found that it cannot (`worthScan` false).
    // Whether the text was scanned whole (and its well-formedness is known).
    bool scanned = false;
    const auto othersIn = [&](std::string_view source, bool worthScan) {
        for (auto &list : workspace.positions)
            list.clear();
        scanned = others != 0 && worthScan;
        return scanned ? kelmora::charsetsPresent(source, others, &workspace.positions) : FamiliesFound{};
    };
    // Text without a latin1 candidate whose runs are all known clean needs
    // no pass: correct text, most values of most columns. Only such text is
    // remembered, after its first pass found nothing; a mixed-up value's
    // runs would crowd the table, and looking them up costs such a value
    // more than the scans it would spare. The runs' verdicts depend on the
    // families allowed (the first pass has none proven).
    const bool remembersRuns = hit == std::string_view::npos && text.size() <= CleanRunTexts;
    if (remembersRuns && workspace.cleanRuns.allKnown(text, allowed))
        return current;
    FamiliesFound found = othersIn(text, holdsPairs || kelmora::holdsNonAsciiPair(text));
    if (hit == std::string_view::npos && found.present == 0)
        return current;
    if (!(scanned ? found.wellFormed : utf8::isValid(text)))
        return std::string(text);
    // Text where only latin1 may be mixed up goes on from the latin1 hit;
    // where other families may be too, latin1 competes with them.
    LayerTally round;
    const bool latin1Competes = hit != std::string_view::npos && found.present != 0;
    bool changed = hit != std::string_view::npos && found.present == 0
        && Round(text, latin1, nullptr, allowed, false, workspace, round, workspace.earlier, workspace.best)
               .run(hit, current);
    tally.raiseAll(round);
    std::string_view source = changed ? std::string_view(current) : text;
    if (changed)
        workspace.earlier.swap(workspace.best);
    // Each pass keeps the repair of the family that repairs the most of the
    // text: where two families read the same characters as different bytes,
    // the one the text went through decodes parts the other cannot.
    std::string next, best;
    LayerTally bestTally;
    CharsetMask proven = changed ? Latin1 : 0;
    // Whether every verdict of the passes so far rests on the characters
    // around each part alone, as CleanRuns remembers them.
    bool runByRun = true;
    for (int pass = 0; pass < MaxRounds; ++pass) {
        // The first pass over the text itself has its positions already.
        if (changed)
            found = othersIn(source, others != 0 && kelmora::mayHoldCandidates(source, others));
        CharsetMask present = found.present;
        // latin1 again once the text changed; at first where it competes.
        if (changed || latin1Competes)
            present |= allowed & Latin1;
        Round::Gain bestGain;
        std::size_t bestFamily = 0;
        CharsetMask twins = 0;
        // Lowest index first: the order of preference.
        for (CharsetMask rest = present; rest != 0; rest &= rest - 1) {
            const ClientCharset &charset = ClientCharset::all()[static_cast<std::size_t>(std::countr_zero(rest))];
            const auto *positions = charset.index() == latin1.index() ? nullptr : &workspace.positions[charset.index()];
            // The preferred family is judged whenever it may tie.
            if (positions != nullptr && static_cast<int>(charset.index()) != preferred
                && !mayBeat(source, charset, *positions, bestGain,
                            bestFamily == latin1.index() && has(found.asLatin1, charset.index())))
                continue;
            next.clear();
            round.clear();
            Round repair(source, charset, positions, allowed, has(proven, charset.index()), workspace, round,
                         workspace.earlier, workspace.tried);
            hit = repair.firstCandidate();
            if (hit == std::string_view::npos)
                continue;
            const bool repaired = repair.run(hit, next);
            runByRun &= !repair.wordDecided();
            if (!repaired)
                continue;
            // A tie goes to a family already proven in this value, then to
            // the family preferred (the column's), then to one whose repair
            // a language writes, then to the first in the order of preference.
            // A family whose repair is the best one to the byte is as proven
            // as the family kept ("Âą" is latin2's "±" where cp1250 and
            // latin2 repaired the rest alike).
            const bool tie = repair.gain() == bestGain;
            const auto winsTie = [&] {
                if (has(proven, charset.index()) != has(proven, bestFamily))
                    return has(proven, charset.index());
                if (next == best)
                    return false;
                if (preferred >= 0
                    && (static_cast<int>(charset.index()) == preferred || static_cast<int>(bestFamily) == preferred))
                    return static_cast<int>(charset.index()) == preferred;
                const auto [mine, theirs] = aroundDifference(next, best);
                const kelmora::AlphabetFit fit = kelmora::latinAlphabetFit(mine);
                const kelmora::AlphabetFit bestFit = kelmora::latinAlphabetFit(theirs);
                if (fit.letters != bestFit.letters)
                    return fit.letters > bestFit.letters;
                if (fit.rank != bestFit.rank)
                    return fit.rank < bestFit.rank;
                return kelmora::letterCommonness(mine) > kelmora::letterCommonness(theirs);
            };
            if (repair.gain() > bestGain || (tie && winsTie())) {
                twins = tie && next == best ? twins | CharsetMask{1} << bestFamily : 0;
                bestGain = repair.gain();
                bestFamily = charset.index();
                best.swap(next);
                workspace.best.swap(workspace.tried);
                std::swap(bestTally, round);
            } else if (tie && next == best) {
                twins |= CharsetMask{1} << charset.index();
            }
        }
        if (bestGain.covered == 0) {
            if (remembersRuns && !changed && runByRun)
                workspace.cleanRuns.remember(text, allowed);
            break;
        }
        current.swap(best);
        workspace.earlier.swap(workspace.best);
        source = current;
        tally.raiseAll(bestTally);
        // And so is every family a kept part was undone through, at any depth.
        proven |= CharsetMask{1} << bestFamily | twins;
        for (const auto &[family, layers] : bestTally.entries())
            proven |= CharsetMask{1} << family;
        changed = true;
    }
    if (!changed)
        current.append(text.substr(current.size()));
    return current;
}

} // namespace
