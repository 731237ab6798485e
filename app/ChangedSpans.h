#pragma once

#include <QList>
#include <QStringView>

namespace kelmora {

// A run of UTF-16 code units in a text.
struct TextSpan {
    qsizetype start = 0;
    qsizetype length = 0;
    bool operator==(const TextSpan &) const = default;
};

// Where two versions of a text differ: the runs of `before` that are gone and
// the runs of `after` that are new, each list in text order.
struct ChangedSpans {
    QList<TextSpan> before;
    QList<TextSpan> after;
    bool operator==(const ChangedSpans &) const = default;
};

// The characters a repair changed. Compares whole code points, so a span never
// splits a surrogate pair. Finds the fewest removals and additions; where the
// texts differ in too many places for that to be cheap, one span per text
// covers everything between the common start and the common end.
ChangedSpans changedSpans(QStringView before, QStringView after);

} // namespace kelmora
