/*
 * Checks the conversion between the bytes of a code page and UTF-8 in both directions, and the
 * choice of the code page from a character set name. The tables pair names with numbers and bytes
 * with text, while the remaining tests cover the whole Windows-1252 range, text that has no place
 * in it, and the code pages that convert nothing. No database is involved.
 */
#include "CodePage.h"

#include <QtTest>

using namespace kelmora;

class TestCodePage : public QObject {
    Q_OBJECT

private slots:
    void codePageOfCharacterSet_data();
    void codePageOfCharacterSet();
    void windows1252IsTheServersLatin1();
    void otherCodePages_data();
    void otherCodePages();
    void unmappableBecomesQuestionMark();
    void utf8PassesUnchanged();
};

void TestCodePage::codePageOfCharacterSet_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("codePage");
    QTest::newRow("utf8") << "utf8" << CodePageUtf8;
    QTest::newRow("UTF-8") << "UTF-8" << CodePageUtf8;
    QTest::newRow("utf8mb4") << "utf8mb4" << CodePageUtf8;
    QTest::newRow("cp1250") << "cp1250" << 1250;
    // The capital here and in LATIN1 below pins that the case of a name does not count.
    QTest::newRow("win1250") << "Win1250" << 1250;
    QTest::newRow("cp1251") << "cp1251" << 1251;
    QTest::newRow("win1251") << "win1251" << 1251;
    QTest::newRow("latin1") << "LATIN1" << 1252;
    QTest::newRow("cp1252") << "cp1252" << 1252;
    QTest::newRow("iso8859_1") << "iso8859_1" << 1252;
    QTest::newRow("win1252") << "win1252" << 1252;
    // A name outside the known ones gives the default code page and no error.
    QTest::newRow("unknown") << "koi8r" << CodePageDefault;
}

void TestCodePage::codePageOfCharacterSet()
{
    QFETCH(QString, name);
    QFETCH(int, codePage);
    QCOMPARE(kelmora::codePageOfCharacterSet(name.toStdString()), codePage);
}

// Every byte survives the round trip; the five bytes Windows-1252 leaves
// undefined are the C1 controls, as in the server's latin1.
void TestCodePage::windows1252IsTheServersLatin1()
{
    std::string all;
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string utf8 = toUtf8(all, CodePageWindows1252);
    QCOMPARE(fromUtf8(utf8, CodePageWindows1252), all);
    const QString text = QString::fromStdString(utf8);
    // One UTF-16 unit for each byte, so below the index into the text is the byte's value.
    QCOMPARE(text.size(), 256);
    QCOMPARE(text[0xE1], QChar(0xE1));
    QCOMPARE(text[0x80], QChar(0x20AC));
    QCOMPARE(text[0x9F], QChar(0x178));
    for (int undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        QCOMPARE(text[undefined], QChar(undefined));
    QCOMPARE(fromUtf8("\xC3\xA1", CodePageWindows1252), std::string("\xE1"));
}

void TestCodePage::otherCodePages_data()
{
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // The same bytes mean other letters elsewhere: E8 is č here and и in the 1251 row.
    QTest::newRow("1250") << 1250 << QByteArray("\x8A\xE8\xB9") << QStringLiteral("Ščą");
    QTest::newRow("1251") << 1251 << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2") << QStringLiteral("Привет");
}

void TestCodePage::otherCodePages()
{
    QFETCH(int, codePage);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(toUtf8(bytes.toStdString(), codePage)), text);
    QCOMPARE(QByteArray::fromStdString(fromUtf8(text.toStdString(), codePage)), bytes);
}

void TestCodePage::unmappableBecomesQuestionMark()
{
    // The three bytes of one character give a single question mark. The literal is split because
    // the b would otherwise be read as another hex digit of \xA5.
    QCOMPARE(fromUtf8("a\xE6\x97\xA5" "b", CodePageWindows1252), std::string("a?b"));
    // FF can't occur in UTF-8; it is replaced as well, and the text after it is kept.
    QCOMPARE(fromUtf8("a\xFF" "b", CodePageWindows1252), std::string("a?b"));
}

void TestCodePage::utf8PassesUnchanged()
{
    // The length is given because the text holds a zero byte, at which a plain literal would end.
    const std::string bytes("\xC3\x83\xC2\xA1\xFF\x00z", 7);
    // Neither direction validates: the stray FF and the zero byte come through as they are.
    for (int codePage : {CodePageDefault, CodePageUtf8}) {
        QCOMPARE(toUtf8(bytes, codePage), bytes);
        QCOMPARE(fromUtf8(bytes, codePage), bytes);
    }
}

QTEST_APPLESS_MAIN(TestCodePage)
#include "tst_CodePage.moc"
