#include "ClientCharset.h"
#include "ClientCharsetTables.h"
#include "Latin1Reading.h"
#include "support/Sandbox.h"

#include <QtTest>

#include <string>

Q_DECLARE_METATYPE(std::string)

// The readings the repair reverses are the server's own: each family's table
// against what the sandbox stores for every byte 0x80 to 0xFF sent in that
// character set, and each family's reverse lookup against its table; then
// how a text is read back whole through latin1, and which other families
// read it whole too.
class TestClientCharset : public QObject {
    Q_OBJECT

private slots:
    void tablesAreTheServers_data();
    void tablesAreTheServers();
    void readsBackItsBytes_data();
    void readsBackItsBytes();
    void latin1ReadsItsOwnCodePoints();
    void wholeLatin1Reading_data();
    void wholeLatin1Reading();
    void otherWholeReadings_data();
    void otherWholeReadings();
};

namespace {

void familyRows()
{
    QTest::addColumn<int>("index");
    for (const kelmora::ClientCharset &charset : kelmora::ClientCharset::all())
        QTest::newRow(std::string(charset.name()).c_str()) << static_cast<int>(charset.index());
}

} // namespace

void TestClientCharset::tablesAreTheServers_data()
{
    familyRows();
}

void TestClientCharset::tablesAreTheServers()
{
    QFETCH(int, index);
    const kelmora::ClientCharsetTable &table = kelmora::ClientCharsetTables[static_cast<std::size_t>(index)];
    std::string bytes;
    for (int b = 0x80; b < 0x100; ++b)
        bytes += QByteArray::number(b, 16).toUpper().toStdString();
    sandbox::Admin admin;
    const auto stored = admin.value("SELECT HEX(CONVERT(CONVERT(X'" + bytes + "' USING " + std::string(table.name)
                                    + ") USING utf32))");
    QVERIFY(stored);
    QCOMPARE(stored->size(), std::size_t{128 * 8});
    for (std::size_t b = 0; b < 128; ++b) {
        const auto point = static_cast<char32_t>(std::stoul(stored->substr(8 * b, 8), nullptr, 16));
        // The server stores "?" for a byte it cannot read; the table holds 0.
        const char32_t expected = table.high[b] == 0 ? U'?' : table.high[b];
        if (point != expected)
            QFAIL(qPrintable(QStringLiteral("byte %1 reads as U+%2, the table says U+%3")
                                 .arg(0x80 + b, 2, 16)
                                 .arg(static_cast<uint>(point), 4, 16, QChar('0'))
                                 .arg(static_cast<uint>(expected), 4, 16, QChar('0'))));
    }
}

void TestClientCharset::readsBackItsBytes_data()
{
    familyRows();
}

void TestClientCharset::readsBackItsBytes()
{
    QFETCH(int, index);
    const kelmora::ClientCharset &charset = kelmora::ClientCharset::all()[static_cast<std::size_t>(index)];
    const kelmora::ClientCharsetTable &table = kelmora::ClientCharsetTables[static_cast<std::size_t>(index)];
    for (int b = 0x80; b < 0x100; ++b) {
        const char32_t c = table.high[static_cast<std::size_t>(b - 0x80)];
        if (c != 0)
            QCOMPARE(charset.byteOf(c), b);
    }
    QCOMPARE(charset.byteOf(U'a'), -1);
    QCOMPARE(charset.byteOf(U'\x4E3B'), -1);
}

// The quick reading of C2 80 to C3 BF as one byte each rests on this.
void TestClientCharset::latin1ReadsItsOwnCodePoints()
{
    for (char32_t c = 0x80; c < 0x100; ++c)
        QCOMPARE(kelmora::ClientCharset::latin1().byteOf(c), static_cast<int>(c));
}

void TestClientCharset::wholeLatin1Reading_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("reading");
    QTest::newRow("whole") << std::string("Ã©tÃ©") << std::string("été");
    QTest::newRow("Windows-1252's own characters") << std::string("Ð¼Ð¸Ñ€ Ã¢â‚¬â„¢") << std::string("мир â€™");
    QTest::newRow("cut at both ends") << std::string("¼Ð¸Ñ€ Ð¸ Ð") << std::string("¼ир и Ð");
    QTest::newRow("one sequence only") << std::string("cafÃ©") << std::string();
    QTest::newRow("a plain space for a no-break space") << std::string("Ã  lÃ©") << std::string();
    QTest::newRow("a character latin1 does not read") << std::string("Ã©tÃ© мир") << std::string();
    QTest::newRow("correct text") << std::string("São Paulo, été") << std::string();
    QTest::newRow("a control character read") << std::string("Ã©Â\u0085") << std::string();
    // "À©" would be C0 A9, an overlong form: no UTF-8.
    QTest::newRow("a lead byte no sequence starts with") << std::string("Ã©À©") << std::string();
    QTest::newRow("three-byte sequences") << std::string("ä¸­æ–‡") << std::string("中文");
    // Long text is read a block at a time: a sequence may span two, and
    // what is no reading may show only in a later one.
    const std::string ascii(4095, 'a');
    QTest::newRow("a sequence across blocks") << ascii + "ä¸­æ–‡" << ascii + "中文";
    std::string longMixedUp;
    for (int k = 0; k < 3000; ++k)
        longMixedUp += "Ã©";
    QTest::newRow("no reading past the first block") << longMixedUp + " мир" << std::string();
}

void TestClientCharset::wholeLatin1Reading()
{
    QFETCH(std::string, text);
    QFETCH(std::string, reading);
    QCOMPARE(kelmora::wholeLatin1Reading(text), reading);
}

void TestClientCharset::otherWholeReadings_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<QStringList>("families");
    // latin5 reads "Ã" and "©" as latin1 does: the same result, no rival.
    QTest::newRow("été mixed up") << std::string("Ã©tÃ©") << QStringList{"cp850", "macroman"};
    // Cut at either end, their readings are still UTF-8 but for the cut.
    QTest::newRow("été mixed up, cut after a lead") << std::string("Ã©tÃ") << QStringList{"cp850", "macroman"};
    QTest::newRow("été mixed up, cut before a continuation") << std::string("©tÃ©")
                                                             << QStringList{"cp850", "macroman"};
    // macroman reads the no-break space of "à" as CA, which no lead takes.
    QTest::newRow("voilà mixed up") << std::string("voilÃ\u00A0") << QStringList{};
    QTest::newRow("Russian mixed up") << std::string("Ð¼Ð¸Ñ€") << QStringList{};
    // Every family reads ASCII whole, and as latin1 does.
    QTest::newRow("ASCII") << std::string("plain") << QStringList{};
}

void TestClientCharset::otherWholeReadings()
{
    QFETCH(std::string, text);
    QFETCH(QStringList, families);
    kelmora::CharsetMask expected = 0;
    for (const QString &name : families)
        expected |= kelmora::CharsetMask{1} << kelmora::ClientCharset::indexOf(name.toStdString());
    const kelmora::CharsetMask among = kelmora::AllCharsets & ~kelmora::CharsetMask{1};
    QCOMPARE(kelmora::otherWholeReadings(text, among), expected);
}

QTEST_APPLESS_MAIN(TestClientCharset)
#include "tst_ClientCharset.moc"
