/*
 * Runs both tests once for each character set in ClientCharset::all(). The data rows pass only an
 * index, which also selects the entry in ClientCharsetTables, so the two lists must keep the same
 * order. The first test needs the sandbox server and checks a table against it. The second works
 * in memory and checks the reverse lookup against that same table.
 */
#include "ClientCharset.h"
#include "ClientCharsetTables.h"
#include "support/Sandbox.h"

#include <QtTest>

#include <string>

Q_DECLARE_METATYPE(std::string)

// The readings the repair reverses are the server's own: each family's table
// against what the sandbox stores for every byte 0x80 to 0xFF sent in that
// character set, and each family's reverse lookup against its table.
class TestClientCharset : public QObject {
    Q_OBJECT

private slots:
    void tablesAreTheServers_data();
    void tablesAreTheServers();
    void readsBackItsBytes_data();
    void readsBackItsBytes();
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
    // Builds "808182...FF" for one query. Every value from 0x80 up has two hex digits, so no
    // padding is needed.
    std::string bytes;
    for (int b = 0x80; b < 0x100; ++b)
        bytes += QByteArray::number(b, 16).toUpper().toStdString();
    sandbox::Admin admin;
    // The inner CONVERT reads the bytes in the character set under test, the outer one turns the
    // characters into UTF-32, where each takes four bytes or eight hex digits.
    const auto stored = admin.value("SELECT HEX(CONVERT(CONVERT(X'" + bytes + "' USING " + std::string(table.name)
                                    + ") USING utf32))");
    QVERIFY(stored);
    // Exactly 1,024 digits mean one character for each byte. The fixed offsets below depend on
    // that, since a byte pair read as one character would shift the rest.
    QCOMPARE(stored->size(), std::size_t{128 * 8});
    for (std::size_t b = 0; b < 128; ++b) {
        // Byte 0x82 is b = 2, so its character is in digits 16 to 23. A slice of "000020AC" gives
        // U+20AC.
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
    // Bytes without a character are skipped. As byteOf returns one byte for a character, this also
    // fails if two bytes of a table share the same one.
    for (int b = 0x80; b < 0x100; ++b) {
        const char32_t c = table.high[static_cast<std::size_t>(b - 0x80)];
        if (c != 0)
            QCOMPARE(charset.byteOf(c), b);
    }
    // The lookup covers the upper half only: "a" gives -1 although it is a valid ASCII byte, as
    // does a Chinese character that has no place in these tables.
    QCOMPARE(charset.byteOf(U'a'), -1);
    QCOMPARE(charset.byteOf(U'\x4E3B'), -1);
}

QTEST_APPLESS_MAIN(TestClientCharset)
#include "tst_ClientCharset.moc"
