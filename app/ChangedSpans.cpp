#include "ChangedSpans.h"

#include <QChar>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kelmora {

namespace {

// A text as code points, with where each one starts in UTF-16 (one entry more
// than there are code points: the end).
struct CodePoints {
    std::vector<char32_t> points;
    std::vector<qsizetype> offsets;

    explicit CodePoints(QStringView text)
    {
        points.reserve(static_cast<std::size_t>(text.size()));
        offsets.reserve(static_cast<std::size_t>(text.size()) + 1);
        for (qsizetype i = 0; i < text.size();) {
            offsets.push_back(i);
            const QChar c = text[i];
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                points.push_back(QChar::surrogateToUcs4(c, text[i + 1]));
                i += 2;
            } else {
                points.push_back(c.unicode());
                ++i;
            }
        }
        offsets.push_back(text.size());
    }

    std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(points.size()); }
    char32_t at(std::ptrdiff_t i) const { return points[static_cast<std::size_t>(i)]; }
    qsizetype offset(std::ptrdiff_t i) const { return offsets[static_cast<std::size_t>(i)]; }
};

// The most edits searched for, and the most work spent on one pair of texts;
// past either, the changed region is shown as one block.
constexpr std::ptrdiff_t MaxEdits = 200;
constexpr std::ptrdiff_t MaxWork = 4'000'000;

// Collects the changed code points of one text as runs.
class SpanCollector {
public:
    explicit SpanCollector(const CodePoints &text) : text_(text) {}

    void mark(std::ptrdiff_t index)
    {
        // Indexes arrive in descending order from the backtrack.
        if (!runs_.empty() && runs_.back().first == index + 1)
            runs_.back().first = index;
        else
            runs_.push_back({index, index + 1});
    }
    // Replaces whatever was marked by the one run [first, last).
    void markOnly(std::ptrdiff_t first, std::ptrdiff_t last)
    {
        runs_.clear();
        if (first < last)
            runs_.push_back({first, last});
    }

    QList<TextSpan> spans() const
    {
        QList<TextSpan> out;
        out.reserve(static_cast<qsizetype>(runs_.size()));
        for (auto it = runs_.rbegin(); it != runs_.rend(); ++it)
            out.push_back({text_.offset(it->first), text_.offset(it->second) - text_.offset(it->first)});
        return out;
    }

private:
    const CodePoints &text_;
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> runs_;
};

// Myers' O(ND) shortest edit script between a[lo, aEnd) and b[lo, bEnd), both
// starting at `lo` (the common start). False when it needs more than `limit`
// edits.
bool shortestEdit(const CodePoints &a, const CodePoints &b, std::ptrdiff_t lo, std::ptrdiff_t aEnd,
                  std::ptrdiff_t bEnd, std::ptrdiff_t limit, SpanCollector &removed, SpanCollector &added)
{
    const std::ptrdiff_t n = aEnd - lo;
    const std::ptrdiff_t m = bEnd - lo;
    const std::ptrdiff_t width = 2 * limit + 3;
    const auto slot = [limit](std::ptrdiff_t k) { return static_cast<std::size_t>(k + limit + 1); };
    std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(width), 0);
    std::vector<std::vector<std::ptrdiff_t>> trace;

    std::ptrdiff_t edits = -1;
    for (std::ptrdiff_t d = 0; d <= limit && edits < 0; ++d) {
        for (std::ptrdiff_t k = -d; k <= d; k += 2) {
            std::ptrdiff_t x = (k == -d || (k != d && v[slot(k - 1)] < v[slot(k + 1)])) ? v[slot(k + 1)]
                                                                                          : v[slot(k - 1)] + 1;
            std::ptrdiff_t y = x - k;
            while (x < n && y < m && a.at(lo + x) == b.at(lo + y)) {
                ++x;
                ++y;
            }
            v[slot(k)] = x;
            if (x >= n && y >= m) {
                edits = d;
                break;
            }
        }
        trace.push_back(v);
    }
    if (edits < 0)
        return false;

    std::ptrdiff_t x = n;
    std::ptrdiff_t y = m;
    for (std::ptrdiff_t d = edits; d > 0; --d) {
        const std::vector<std::ptrdiff_t> &prev = trace[static_cast<std::size_t>(d - 1)];
        const std::ptrdiff_t k = x - y;
        const bool down = k == -d || (k != d && prev[slot(k - 1)] < prev[slot(k + 1)]);
        const std::ptrdiff_t prevK = down ? k + 1 : k - 1;
        const std::ptrdiff_t prevX = prev[slot(prevK)];
        const std::ptrdiff_t prevY = prevX - prevK;
        if (down)
            added.mark(lo + prevY);
        else
            removed.mark(lo + prevX);
        x = prevX;
        y = prevY;
    }
    return true;
}

} // namespace

ChangedSpans changedSpans(QStringView before, QStringView after)
{
    const CodePoints a(before);
    const CodePoints b(after);

    std::ptrdiff_t lo = 0;
    while (lo < a.size() && lo < b.size() && a.at(lo) == b.at(lo))
        ++lo;
    std::ptrdiff_t aEnd = a.size();
    std::ptrdiff_t bEnd = b.size();
    while (aEnd > lo && bEnd > lo && a.at(aEnd - 1) == b.at(bEnd - 1)) {
        --aEnd;
        --bEnd;
    }

    SpanCollector removed(a);
    SpanCollector added(b);
    const std::ptrdiff_t work = (aEnd - lo) + (bEnd - lo);
    const std::ptrdiff_t limit = std::min(MaxEdits, MaxWork / std::max<std::ptrdiff_t>(work, 1));
    if (!shortestEdit(a, b, lo, aEnd, bEnd, limit, removed, added)) {
        removed.markOnly(lo, aEnd);
        added.markOnly(lo, bEnd);
    }
    return {removed.spans(), added.spans()};
}

} // namespace kelmora
