/*
 * Repairs sample values with the fixed list and checks the text, whether it changed, the
 * description of how, and the flag for serialized data left alone. Rows cover plain text, JSON and
 * PHP-serialized values, whose string lengths have to be counted again when bytes disappear.
 */
#include "PhpSerialized.h"
#include "RepairMethod.h"

#include <QtTest>

#include <string>

// A test data column is kept in a QVariant, which needs the type declared as a metatype.
Q_DECLARE_METATYPE(std::string)

namespace {

std::string phpString(const std::string &text)
{
    // PHP counts bytes, not characters: Café gives s:5, since é takes two bytes in UTF-8.
    return "s:" + std::to_string(text.size()) + ":\"" + text + "\";";
}

} // namespace

// The fixed list changes byte counts like any repair: values that hold
// strings of their own stay readable.
class TestRepairMethod : public QObject {
    Q_OBJECT

private slots:
    void fixedList_data();
    void fixedList();
};

void TestRepairMethod::fixedList_data()
{
    QTest::addColumn<std::string>("input");
    QTest::addColumn<std::string>("expected");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("notRepaired");
    const auto row = [](const char *name, const std::string &in, const std::string &out, const char *how,
                        bool notRepaired = false) {
        QTest::newRow(name) << in << out << QString::fromUtf8(how) << notRepaired;
    };
    row("text", "CafÃ© con leÃ±a", "Café con leña", "fixed list");
    row("serialized, lengths counted again", "a:2:{i:0;" + phpString("CafÃ©") + "s:1:\"k\";" + phpString("leÃ±a") + "}",
        "a:2:{i:0;" + phpString("Café") + "s:1:\"k\";" + phpString("leña") + "}", "fixed list in serialized data");
    // Mixed up as a whole after it was serialized: the lengths count what
    // the strings were, and fit once the whole value is repaired.
    row("serialized, JSON inside", "a:1:{i:0;" + phpString(R"(["Caf\u00c3\u00a9"])") + "}",
        "a:1:{i:0;" + phpString(R"(["Caf\u00e9"])") + "}", "fixed list in serialized data");
    // CafÃ© is 7 bytes and Café 5, so the stored 5 is wrong before the repair and right after it;
    // it must not be counted down again.
    row("serialized, mixed up whole", "a:1:{i:0;s:5:\"CafÃ©\";}", "a:1:{i:0;s:5:\"Café\";}",
        "fixed list in serialized data");
    // 3 fits neither the 7 bytes stored nor the 5 after a repair, so the value comes back
    // unchanged and flagged.
    row("serialized, fits neither way", "a:1:{i:0;s:3:\"CafÃ©\";}", "a:1:{i:0;s:3:\"CafÃ©\";}", "", true);
    row("JSON", R"({"name":"NicolÃ¡s","n":1})", R"({"name":"Nicolás","n":1})", "fixed list in JSON");
    // Repairing the first key would make it equal to the second and lose a member, so the object
    // stays.
    row("JSON, keys that would repeat", R"({"CafÃ©":1,"Café":2})", R"({"CafÃ©":1,"Café":2})", "");
}

void TestRepairMethod::fixedList()
{
    QFETCH(std::string, input);
    QFETCH(std::string, expected);
    QFETCH(QString, how);
    QFETCH(bool, notRepaired);
    const kelmora::MethodRepair repair = kelmora::Repaired(kelmora::RepairMethod::List, input);
    QCOMPARE(repair.text, expected);
    QCOMPARE(repair.changed, input != expected);
    QCOMPARE(QString::fromStdString(repair.how), how);
    QCOMPARE(repair.serializedNotRepaired, notRepaired);
    // Input that parses must still parse afterwards; input that did not parse passes here.
    QVERIFY(!kelmora::PhpSerialized::parses(input) || kelmora::PhpSerialized::parses(repair.text));
}

QTEST_APPLESS_MAIN(TestRepairMethod)
#include "tst_RepairMethod.moc"
