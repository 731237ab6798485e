/*
 * Compares two texts with changedSpans and checks the stretches it reports as removed from the
 * first and added to the second, each a start and a length in UTF-16 units. The data function
 * supplies the texts and the expected spans row by row, and the test function runs once for each
 * row. It checks the result as text first and then as positions.
 */
#include "ChangedSpans.h"

#include <QtTest>

using namespace kelmora;

using Spans = QList<TextSpan>;
Q_DECLARE_METATYPE(Spans)

namespace {

// Decodes the piece before repeating it, so `times` counts whole pieces and a character of several
// UTF-8 bytes is never split.
QString repeated(const char *piece, int times)
{
    return QString::fromUtf8(piece).repeated(times);
}

// The text of a list of spans, for readable failures.
QStringList pieces(const QString &text, const Spans &spans)
{
    QStringList out;
    for (const TextSpan &span : spans)
        out << text.mid(span.start, span.length);
    return out;
}

} // namespace

class TestChangedSpans : public QObject {
    Q_OBJECT

private slots:
    void spans_data();
    void spans();
};

void TestChangedSpans::spans_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<Spans>("removed");
    QTest::addColumn<Spans>("added");

    QTest::newRow("same") << "España" << "España" << Spans{} << Spans{};
    QTest::newRow("both empty") << "" << "" << Spans{} << Spans{};
    // The common start "Espa" fills units 0 to 3, so both spans start at 4: two units, "Ã±",
    // become one, "ñ".
    QTest::newRow("one pair") << "EspaÃ±a" << "España" << Spans{{4, 2}} << Spans{{4, 1}};
    QTest::newRow("two apart") << "CafÃ© y piÃ±a" << "Café y piña" << Spans{{3, 2}, {10, 2}}
                               << Spans{{3, 1}, {9, 1}};
    QTest::newRow("at both ends") << "Ã©tÃ©" << "été" << Spans{{0, 2}, {3, 2}} << Spans{{0, 1}, {2, 1}};
    QTest::newRow("three become one") << "itâ€™s" << "it’s" << Spans{{2, 3}} << Spans{{2, 1}};
    QTest::newRow("removal only") << "Â¿Qué?" << "¿Qué?" << Spans{{0, 1}} << Spans{};
    QTest::newRow("all gone") << "ÂÂ" << "" << Spans{{0, 2}} << Spans{};
    QTest::newRow("from nothing") << "" << "abc" << Spans{} << Spans{{0, 3}};
    // Code points are compared whole: the emoji is one span of two units.
    QTest::newRow("surrogate pair") << "ðŸ˜€!" << "😀!" << Spans{{0, 4}} << Spans{{0, 2}};
    // Both emoji share their high surrogate and differ in the low one. Comparing single units
    // would report {2, 1} and cut the pair in half.
    QTest::newRow("pair kept whole") << "a😀b" << "a😁b" << Spans{{1, 2}} << Spans{{1, 2}};
    QTest::newRow("line breaks kept") << "uno\nniÃ±o\ndos" << "uno\nniño\ndos" << Spans{{6, 2}} << Spans{{6, 1}};
    // Too many differences to search: one block between the common ends.
    QTest::newRow("too many edits") << "<" + repeated("ab", 300) + ">" << "<" + repeated("cd", 300) + ">"
                                    << Spans{{1, 600}} << Spans{{1, 600}};
    // A long value with one change far in is cheap and exact.
    QTest::newRow("long value") << repeated("x", 100000) + "Ã±" + repeated("y", 100000)
                                << repeated("x", 100000) + "ñ" + repeated("y", 100000) << Spans{{100000, 2}}
                                << Spans{{100000, 1}};
}

void TestChangedSpans::spans()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(Spans, removed);
    QFETCH(Spans, added);

    const ChangedSpans result = changedSpans(before, after);
    // The texts are compared first because a failure there is easy to read; the positions below
    // also catch equal text found at the wrong place.
    QCOMPARE(pieces(before, result.before), pieces(before, removed));
    QCOMPARE(pieces(after, result.after), pieces(after, added));
    QCOMPARE(result.before, removed);
    QCOMPARE(result.after, added);
}

QTEST_APPLESS_MAIN(TestChangedSpans)
#include "tst_ChangedSpans.moc"
