/*
 * Checks the command line program's text output and its handling of the password option by
 * comparing exact strings, escape sequences and spaces included. The functions under test get
 * their input as arguments, elapsed time too, so no clock, terminal or server is involved. Two
 * tests are driven by tables of rows, the others compare fixed examples directly.
 */
#include "PasswordPrompt.h"
#include "ProgressPrinter.h"
#include "TextOutput.h"

#include <QtTest>

#include <cstring>

using namespace kelmora::cli;
using namespace std::chrono_literals;

// QTest::addColumn and QFETCH carry values in a QVariant, which needs std::string registered as a
// metatype.
Q_DECLARE_METATYPE(std::string)

class TestCliFormatting : public QObject {
    Q_OBJECT

private slots:
    void markedChange_data();
    void markedChange();
    void alignedTable();
    void progressLine();
    void passwordTakenAndScrubbed_data();
    void passwordTakenAndScrubbed();
};

// The sequence \033[7m switches a terminal to reverse video and \033[27m switches it back. The
// expected strings spell them out, so a mark that is one byte off fails.
void TestCliFormatting::markedChange_data()
{
    QTest::addColumn<std::string>("before");
    QTest::addColumn<std::string>("after");
    QTest::addColumn<std::string>("markedBefore");
    QTest::addColumn<std::string>("markedAfter");
    // "é" and "Ã©" share their first byte: the mark starts on a whole character.
    QTest::newRow("one character") << std::string("CafÃ©!") << std::string("Café!")
                                   << std::string("Caf\033[7mÃ©\033[27m!") << std::string("Caf\033[7mé\033[27m!");
    // The two spellings also share their last byte: "á" is C3 A1 and "Ã¡" is C3 83 C2 A1. A
    // comparison by bytes would leave A1 outside the mark, so its end has to fall on a whole
    // character too.
    QTest::newRow("at the end") << std::string("MÃ¡") << std::string("Má") << std::string("M\033[7mÃ¡\033[27m")
                                << std::string("M\033[7má\033[27m");
    // One mark runs from the first difference to the last, with the unchanged " x " inside it.
    QTest::newRow("several places") << std::string("Ã¡ x Ã©") << std::string("á x é")
                                    << std::string("\033[7mÃ¡ x Ã©\033[27m") << std::string("\033[7má x é\033[27m");
    // Nothing in the new text differs, so it carries no mark at all, not even an empty one.
    QTest::newRow("only removed") << std::string("aÂb") << std::string("ab") << std::string("a\033[7mÂ\033[27mb")
                                  << std::string("ab");
}

void TestCliFormatting::markedChange()
{
    QFETCH(std::string, before);
    QFETCH(std::string, after);
    QFETCH(std::string, markedBefore);
    QFETCH(std::string, markedAfter);
    const MarkedChange marked = MarkChange(before, after);
    QCOMPARE(marked.before, markedBefore);
    QCOMPARE(marked.after, markedAfter);
}

// Widths count characters, not bytes; numbers align right.
void TestCliFormatting::alignedTable()
{
    // The flags say which columns align right. "canción" is 7 characters in 8 bytes, so the first
    // column is 7 wide, the second is 5 for "1,000", and two spaces separate them.
    QCOMPARE(AlignedTable({{"TABLE", "ROWS"}, {"canción", "7"}, {"t", "1,000"}}, {false, true}),
             std::string("TABLE     ROWS\n"
                         "canción      7\n"
                         "t        1,000\n"));
}

void TestCliFormatting::progressLine()
{
    // With no time elapsed there is no rate to divide by, so both the speed and the time left are
    // omitted.
    QCOMPARE(ProgressLine(0, 1000, 0s), std::string("0 of 1,000 rows"));
    // 250,000 rows in 5 seconds make 50,000 a second, and the remaining 750,000 take 15 seconds at
    // that rate.
    QCOMPARE(ProgressLine(250000, 1000000, 5s), std::string("250,000 of 1,000,000 rows  50,000 rows/s  15s left"));
    // 999,000 rows remain at 1,000 a second: 999 seconds, which is 16 minutes and 39 seconds.
    QCOMPARE(ProgressLine(1000, 1000000, 1s), std::string("1,000 of 1,000,000 rows  1,000 rows/s  16m 39s left"));
    // 7 rows in 2 seconds are 3.5 a second, shown rounded down. With no rows remaining, the time
    // left is omitted.
    QCOMPARE(ProgressLine(7, 7, 2s), std::string("7 of 7 rows  3 rows/s"));
}

// "left" is the argument list handed on for further parsing, without the password option. "shown"
// is the original argv after the call, where each byte of the password has become an x: six for
// "secret", two for "s3".
void TestCliFormatting::passwordTakenAndScrubbed_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("prompt");
    QTest::addColumn<QString>("password");
    QTest::newRow("attached") << QStringList{"cli", "scan", "-uroot", "-psecret"} << QStringList{"cli", "scan", "-uroot"}
                              << QStringList{"cli", "scan", "-uroot", "-pxxxxxx"} << false << "secret";
    QTest::newRow("long") << QStringList{"cli", "fix", "--password=s3", "-P3306"} << QStringList{"cli", "fix", "-P3306"}
                          << QStringList{"cli", "fix", "--password=xx", "-P3306"} << false << "s3";
    // A lone -p takes no value from the next argument: -D stays an option and the password is to
    // be asked for.
    QTest::newRow("alone asks") << QStringList{"cli", "scan", "-p", "-D", "db"} << QStringList{"cli", "scan", "-D", "db"}
                                << QStringList{"cli", "scan", "-p", "-D", "db"} << true << "";
    QTest::newRow("port is not a password") << QStringList{"cli", "scan", "-P", "3306"}
                                            << QStringList{"cli", "scan", "-P", "3306"}
                                            << QStringList{"cli", "scan", "-P", "3306"} << false << "";
    // After "--" an argument that looks like -p with a value is an ordinary operand, so it is
    // neither taken nor overwritten.
    QTest::newRow("after --") << QStringList{"cli", "restore", "--", "-pfile"} << QStringList{"cli", "restore", "--", "-pfile"}
                              << QStringList{"cli", "restore", "--", "-pfile"} << false << "";
}

void TestCliFormatting::passwordTakenAndScrubbed()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, left);
    QFETCH(QStringList, shown);
    QFETCH(bool, prompt);
    QFETCH(QString, password);
    // The password is overwritten through the argv pointers, so the arguments need writable bytes
    // that live until the checks are done. The non-const data() below gives each QByteArray a
    // buffer of its own.
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &argument : arguments)
        storage.push_back(argument.toUtf8());
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    std::vector<char *> args;
    const PasswordOption option = TakePasswordOption(static_cast<int>(argv.size()), argv.data(), args);
    QStringList remaining, visible;
    for (char *arg : args)
        remaining << QString::fromUtf8(arg);
    for (char *arg : argv)
        visible << QString::fromUtf8(arg);
    QCOMPARE(remaining, left);
    QCOMPARE(visible, shown);
    QCOMPARE(option.prompt, prompt);
    QCOMPARE(QString::fromStdString(option.value), password);
}

QTEST_APPLESS_MAIN(TestCliFormatting)
#include "tst_CliFormatting.moc"
