/*
 * Checks RepairDoubleEncoding in three ways: against hand-written pairs, against each entry of the
 * step table, and against a reference routine on random texts. The pairs pin down edge cases and
 * side effects, the table rows show that each step works by itself, and the random texts cover the
 * ways steps affect each other. Comparisons are of bytes, since inputs may be invalid UTF-8.
 */
#include "RepairDoubleEncoding.h"
#include "support/ReferenceRepair.h"

#include <QtTest>

#include <array>
#include <random>
#include <string>

Q_DECLARE_METATYPE(std::string)

class TestRepairDoubleEncoding : public QObject {
    Q_OBJECT

private slots:
    void repairs_data();
    void repairs();
    void everyStepAlone_data();
    void everyStepAlone();
    void matchesReferenceOnRandomTexts();
};

void TestRepairDoubleEncoding::repairs_data()
{
    QTest::addColumn<std::string>("input");
    QTest::addColumn<std::string>("expected");

    auto row = [](const char *name, std::string in, std::string out) {
        QTest::newRow(name) << std::move(in) << std::move(out);
    };
    // In bytes, C3 83 C2 A1 becomes C3 A1: the two characters "Ã¡" shrink to one.
    row("árbol", "Ã¡rbol", "árbol");
    row("canción", "canciÃ³n", "canción");
    row("España", "EspaÃ±a", "España");
    row("École", "Ã‰cole", "École");
    row("euro", "â‚¬ 20", "€ 20");
    row("inverted question", "Â¿quÃ© tal?", "¿qué tal?");
    row("inverted exclamation", "Â¡hola!", "¡hola!");
    row("empty", "", "");
    row("plain Cyrillic, Greek, CJK, emoji", "Привет, κόσμε, 日本語, 😀 ãâ", "Привет, κόσμε, 日本語, 😀 ãâ");
    // The plain space counts as the second half of "à", so the words join. The next row has C2 A0
    // in its place and must stay as it is.
    row("Ã and plain space eats the space", "IRMÃ E", "IRMàE");
    // The literal is split before "E" because a hex escape would otherwise take that letter as
    // another digit.
    row("Ã and no-break space untouched", "IRM\xC3\x83\xC2\xA0" "E", "IRM\xC3\x83\xC2\xA0" "E");
    row("stray Â removed", "Â°C", "°C");
    row("correct Â removed too", "Âme", "me");
    row("ÿ not repaired", "Ã¿", "Ã¿");
    // The "€" appears only once "â‚¬" has been replaced. By then the step for "Ã€" has passed, so
    // the new pair stays and does not become "À".
    row("order: euro after À", "Ãâ‚¬", "Ã€");
    row("other case untouched", "ã¡", "ã¡");
    // Removing "Â" from "ÃƒÂ¡" leaves "Ãƒ¡"; the result is not repaired again.
    row("triple encoding loses one layer only", "ÃƒÂ¡", "Ãƒ¡");
    row("Ú from Ãš", "Ãšltimo", "Último");
    row("Í from C1 control", "\xC3\x83\xC2\x8D" "ndice", "Índice");
    row("Á from C1 control", "\xC3\x83\xC2\x81" "frica", "África");
    row("lead bytes at the end", "abc\xC3", "abc\xC3");
    row("Ã at the end", "abcÃ", "abcÃ");
    row("Â at the end", "abcÂ", "abc");
    row("adjacent patterns", "Ã±Ã±Â¿Â", "ññ¿");
    // Taking C3 82 out of the middle leaves C3 and 82 side by side, which spell the same pattern
    // again. That new pair must survive.
    row("deletion does not rejoin", "\xC3\xC3\x82\x82", "\xC3\x82");
    row("invalid bytes pass", "\xFF\xC3\x83\xFE", "\xFF\xC3\x83\xFE");
    // The lengths are given because a string built from a bare literal would end at the first NUL.
    // "Ã¡" takes four bytes and "á" two, hence 7 and 5.
    row("NUL bytes pass", std::string("a\0Ã¡\0", 7), std::string("a\0á\0", 5));
}

void TestRepairDoubleEncoding::repairs()
{
    QFETCH(std::string, input);
    QFETCH(std::string, expected);
    const std::string actual = RepairDoubleEncoding(input);
    // Hex makes invalid and invisible bytes readable when a row fails.
    QCOMPARE(QByteArray::fromStdString(actual).toHex(' '), QByteArray::fromStdString(expected).toHex(' '));
}

// Each step's pattern, alone and framed by text, turns into its replacement.
void TestRepairDoubleEncoding::everyStepAlone_data()
{
    QTest::addColumn<std::string>("pattern");
    QTest::addColumn<std::string>("replacement");
    int number = 1;
    // Rows come from the table itself, so a new step is tested without an edit here. They are
    // numbered from 1 in table order.
    for (const auto &step : kelmora::RepairSteps) {
        QTest::addRow("step %d", number++) << std::string(step.pattern) << std::string(step.replacement);
    }
}

void TestRepairDoubleEncoding::everyStepAlone()
{
    QFETCH(std::string, pattern);
    QFETCH(std::string, replacement);
    QCOMPARE(RepairDoubleEncoding(pattern), replacement);
    // Two copies show that a step replaces every occurrence, both inside the text and at its end.
    QCOMPARE(RepairDoubleEncoding("x" + pattern + "y" + pattern), "x" + replacement + "y" + replacement);
}

// Random texts built from pieces that make the passes interact: every
// pattern, its prefixes, stray lead bytes, ASCII and other UTF-8.
void TestRepairDoubleEncoding::matchesReferenceOnRandomTexts()
{
    std::vector<std::string> pieces;
    for (const auto &step : kelmora::RepairSteps) {
        const std::string pattern(step.pattern);
        pieces.push_back(pattern);
        // Each pattern is cut at every inner position. One of four bytes gives three heads and
        // three tails, so neighbouring pieces can form a pattern across their border.
        for (std::size_t cut = 1; cut < pattern.size(); ++cut) {
            pieces.push_back(pattern.substr(0, cut));
            pieces.push_back(pattern.substr(cut));
        }
        pieces.emplace_back(step.replacement);
    }
    for (const char *other : {"\xC2", "\xC3", "\xE2", "\xC3\x83", "\xC3\x82", "\xC3\xA2", "\xC2\xA0", "a", " ", "e",
                              "\n", "Z", "\xE2\x82\xAC", "\xC3\xA3", "\xD0\x96", "\xF0\x9F\x98\x80", "\xE6\x97\xA5"})
        pieces.emplace_back(other);

    // The fixed seed repeats the same texts on each run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20261215);
    // Both bounds are inclusive, hence the minus one.
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    // Mostly short texts; every eighth runs to several hundred bytes, past
    // the lengths where the routine changes how it reads and writes.
    std::uniform_int_distribution<int> shortLength(0, 24);
    std::uniform_int_distribution<int> longLength(0, 200);
    constexpr int Texts = 150000;
    for (int i = 0; i < Texts; ++i) {
        std::string text;
        // The number counts pieces, not bytes, and may be 0, so empty text is covered too. One
        // text in eight is long: 18750 of the 150000.
        for (int n = i % 8 == 0 ? longLength(random) : shortLength(random); n > 0; --n)
            text += pieces[pick(random)];
        const std::string expected = ReferenceRepair(text);
        const std::string actual = RepairDoubleEncoding(text);
        // A plain comparison builds the hex strings only on a mismatch, and the message can then
        // show the input as well. The first mismatch ends the test.
        if (actual != expected) {
            QFAIL(qPrintable(QStringLiteral("input %1: got %2, expected %3")
                                 .arg(QString::fromLatin1(QByteArray::fromStdString(text).toHex(' ')),
                                      QString::fromLatin1(QByteArray::fromStdString(actual).toHex(' ')),
                                      QString::fromLatin1(QByteArray::fromStdString(expected).toHex(' ')))));
        }
    }
}

QTEST_APPLESS_MAIN(TestRepairDoubleEncoding)
#include "tst_RepairDoubleEncoding.moc"
