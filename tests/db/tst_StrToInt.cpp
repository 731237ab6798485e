/*
 * Pins the number syntax StrToInt() accepts, the error it throws for the rest, and the way
 * SetPort() writes the number into the connection's Params. The first two parts are opposites:
 * converts_data() lists texts with their values, rejects_data() texts that must end in
 * EConvertError. SetPort() is called on a connection that is never opened, so no server is needed.
 */
#include "Exception.h"
#include "StrToInt.h"
#include "TMySQL57Connection.h"

#include <QtTest>

using namespace kelmora;

// The port text of the Connect command: what converts, to what, and how the
// stored "Port" entry reads back.
class TestStrToInt : public QObject {
    Q_OBJECT

private slots:
    void converts_data();
    void converts();
    void rejects_data();
    void rejects();
    void portEntry_data();
    void portEntry();
};

void TestStrToInt::converts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("plain") << QByteArray("3306") << qint64(3306);
    QTest::newRow("leading blank") << QByteArray(" 3306") << qint64(3306);
    QTest::newRow("leading tab and blanks") << QByteArray("\t  3306") << qint64(3306);
    QTest::newRow("plus") << QByteArray("+3306") << qint64(3306);
    QTest::newRow("minus") << QByteArray("-3306") << qint64(-3306);
    // Hex CEA is 12 * 256 + 14 * 16 + 10 = 3306; the dollar sign, x and 0x all announce hex, in
    // either case.
    QTest::newRow("dollar") << QByteArray("$CEA") << qint64(3306);
    QTest::newRow("x") << QByteArray("xcea") << qint64(3306);
    QTest::newRow("X") << QByteArray("XCEA") << qint64(3306);
    QTest::newRow("0x") << QByteArray("0xCEA") << qint64(3306);
    QTest::newRow("0X") << QByteArray("0Xcea") << qint64(3306);
    QTest::newRow("binary") << QByteArray("%110011101010") << qint64(3306);
    // The ampersand announces octal: 6 * 512 + 3 * 64 + 5 * 8 + 2 = 3306.
    QTest::newRow("octal") << QByteArray("&6352") << qint64(3306);
    QTest::newRow("signed hex") << QByteArray("-$CEA") << qint64(-3306);
    QTest::newRow("zero") << QByteArray("0") << qint64(0);
    QTest::newRow("leading zeros") << QByteArray("0003306") << qint64(3306);
    QTest::newRow("largest") << QByteArray("2147483647") << qint64(2147483647);
    QTest::newRow("smallest") << QByteArray("-2147483648") << qint64(-2147483648LL);
    // The magnitude 2147483648 fits only with the minus sign; without it the largest value is
    // 2147483647.
    QTest::newRow("smallest in hex") << QByteArray("-$80000000") << qint64(-2147483648LL);
    // The conversion knows nothing of ports: its only range is that of 32 signed bits.
    QTest::newRow("above 65535") << QByteArray("65536") << qint64(65536);
}

void TestStrToInt::converts()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, expected);
    QCOMPARE(qint64(StrToInt(text.toStdString())), expected);
}

void TestStrToInt::rejects_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("blanks only") << QByteArray("   ");
    // Blanks are skipped in front only; behind the digits they are an error.
    QTest::newRow("trailing blank") << QByteArray("3306 ");
    QTest::newRow("letters") << QByteArray("port");
    QTest::newRow("sign only") << QByteArray("-");
    QTest::newRow("prefix only") << QByteArray("0x");
    QTest::newRow("blank after sign") << QByteArray("- 3306");
    QTest::newRow("hex digit in decimal") << QByteArray("33a6");
    QTest::newRow("binary digit 2") << QByteArray("%102");
    QTest::newRow("octal digit 8") << QByteArray("&78");
    QTest::newRow("too large") << QByteArray("2147483648");
    QTest::newRow("too small") << QByteArray("-2147483649");
    // Hex is held to the signed range too: this does not wrap round to -1.
    QTest::newRow("hex too large") << QByteArray("$FFFFFFFF");
    QTest::newRow("two signs") << QByteArray("+-1");
    QTest::newRow("decimal point") << QByteArray("3306.0");
}

void TestStrToInt::rejects()
{
    QFETCH(QByteArray, text);
    try {
        StrToInt(text.toStdString());
        // Reached only if nothing was thrown; QFAIL ends the test function here.
        QFAIL("no error");
    } catch (const EConvertError &e) {
        // The message quotes the text as it was given, blanks included.
        QCOMPARE(QByteArray(e.what()), "\"" + text + "\" is an invalid integer");
        QCOMPARE(e.className(), "EConvertError");
    }
}

// The "Port" entry holds the unsigned decimal text of the 32 bits; 0 removes it.
void TestStrToInt::portEntry_data()
{
    QTest::addColumn<qint64>("port");
    QTest::addColumn<QStringList>("params");
    QTest::newRow("3306") << qint64(3306) << QStringList{"Port=3306"};
    QTest::newRow("zero removes") << qint64(0) << QStringList{};
    // The 32 bits of -3306 read as unsigned: 4294967296 - 3306 = 4294963990.
    QTest::newRow("negative as unsigned") << qint64(-3306) << QStringList{"Port=4294963990"};
}

void TestStrToInt::portEntry()
{
    QFETCH(qint64, port);
    QFETCH(QStringList, params);
    TMySQL57Connection connection;
    // An entry is there beforehand, so the rows show that it is replaced or removed and not joined
    // by a second one.
    connection.Params = {"Port=1"};
    // Narrowing to 32 signed bits first and then reading them as unsigned keeps the bit pattern of
    // a negative port.
    connection.SetPort(static_cast<std::uint32_t>(static_cast<std::int32_t>(port)));
    QStringList actual;
    for (const auto &p : connection.Params)
        actual << QString::fromStdString(p);
    QCOMPARE(actual, params);
}

QTEST_APPLESS_MAIN(TestStrToInt)
#include "tst_StrToInt.moc"
