/*
 * Checks, without a database, the text and argument helpers of the command line: escaping
 * controls, marking changes, laying out tables and progress, taking passwords and replica DSNs out
 * of the arguments, and naming backup files. Some tests read rows from a data function of the same
 * name and others hold their cases inline. The argument tests build a writable argv, because the
 * helpers both drop entries from the list for the option parser and overwrite the secrets in the
 * original bytes. No state is shared between tests.
 */
#include "BackupFileName.h"
#include "Exception.h"
#include "PasswordPrompt.h"
#include "ProgressPrinter.h"
#include "TextOutput.h"

#include <QtTest>

#include <cstring>

using namespace kelmora::cli;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::string)

class TestCliFormatting : public QObject {
    Q_OBJECT

private slots:
    void escapedControls_data();
    void escapedControls();
    void markedChange_data();
    void markedChange();
    void alignedTable();
    void failedRowLines();
    void keyIndexText();
    void progressLine();
    void passwordTakenAndScrubbed_data();
    void passwordTakenAndScrubbed();
    void replicaDsnsTakenAndScrubbed_data();
    void replicaDsnsTakenAndScrubbed();
    void replicaOptionWithoutDsnRefused();
    void passwordsGiven_data();
    void passwordsGiven();
    void backupFileNames_data();
    void backupFileNames();
    void defaultBackupNames();
};

void TestCliFormatting::escapedControls_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("escaped");
    // A backslash is not doubled, so the escaped text is for reading and cannot be turned back
    // without doubt: a typed \x1B looks like an escaped one.
    QTest::newRow("plain text and backslash") << std::string("Café \\ €") << std::string("Café \\ €");
    QTest::newRow("escape sequence") << std::string("a\x1B[2Jb") << std::string("a\\x1B[2Jb");
    // The last character is a space, 0x20, the first one past the C0 range, and it stays.
    QTest::newRow("C0 edges") << std::string("\x01\x1F ") << std::string("\\x01\\x1F ");
    // The length is given because the constructor would otherwise stop at the NUL and test only
    // "a".
    QTest::newRow("NUL") << std::string("a\0b", 3) << std::string("a\\x00b");
    // Line feed and tab get their short names, carriage return the hexadecimal form.
    QTest::newRow("line breaks and tab") << std::string("a\r\n\tb") << std::string("a\\x0D\\n\\tb");
    QTest::newRow("DEL") << std::string("~\x7F") << std::string("~\\x7F");
    // U+009B is the one-character form of ESC [ and is escaped as its two UTF-8 bytes. The literal
    // is split because "\x9B31" would be read as one long hexadecimal escape.
    QTest::newRow("C1 CSI") << std::string("\xC2\x9B" "31m") << std::string("\\xC2\\x9B31m");
    QTest::newRow("C1 edges") << std::string("\xC2\x80\xC2\x9F") << std::string("\\xC2\\x80\\xC2\\x9F");
    // U+00A0 is the first character after the C1 range, which ends at U+009F.
    QTest::newRow("after C1 stays") << std::string("\xC2\xA0\xC2\xA9") << std::string("\xC2\xA0\xC2\xA9");
    // 9F, 98 and 80 would each be a C1 control alone; as the tail of a valid character they must
    // stay, so the check has to go by character and not by byte.
    QTest::newRow("four-byte character") << std::string("\xF0\x9F\x98\x80") << std::string("\xF0\x9F\x98\x80");
    // A byte that is no UTF-8 is a control to a terminal that reads 8 bits.
    QTest::newRow("lone C1 byte") << std::string("a\x9B" "1m") << std::string("a\\x9B1m");
    QTest::newRow("latin1 byte") << std::string("caf\xE9") << std::string("caf\\xE9");
    // C0 9B is an overlong spelling of 0x1B, which a lenient decoder would turn into an escape
    // character. It is not valid UTF-8 and is escaped byte by byte.
    QTest::newRow("overlong ESC") << std::string("\xC0\x9B") << std::string("\\xC0\\x9B");
    // ED A0 80 would be U+D800, half of a surrogate pair, which UTF-8 does not allow.
    QTest::newRow("surrogate") << std::string("\xED\xA0\x80") << std::string("\\xED\\xA0\\x80");
    // E2 announces three bytes and the text ends after two; what is there is escaped and nothing
    // past the end is read.
    QTest::newRow("cut short") << std::string("ab\xE2\x82") << std::string("ab\\xE2\\x82");
}

void TestCliFormatting::escapedControls()
{
    QFETCH(std::string, text);
    QFETCH(std::string, escaped);
    QCOMPARE(EscapeControls(text), escaped);
    QCOMPARE(Printable(text), escaped);
}

void TestCliFormatting::markedChange_data()
{
    QTest::addColumn<std::string>("before");
    QTest::addColumn<std::string>("after");
    QTest::addColumn<std::string>("markedBefore");
    QTest::addColumn<std::string>("markedAfter");
    // "é" and "Ã©" share their first byte: the mark starts on a whole character.
    QTest::newRow("one character") << std::string("CafÃ©!") << std::string("Café!")
                                   << std::string("Caf\033[7mÃ©\033[27m!") << std::string("Caf\033[7mé\033[27m!");
    // The last byte is shared as well: Ã¡ is C3 83 C2 A1 and á is C3 A1. A comparison by bytes
    // would mark 83 C2 alone and cut two characters.
    QTest::newRow("at the end") << std::string("MÃ¡") << std::string("Má") << std::string("M\033[7mÃ¡\033[27m")
                                << std::string("M\033[7má\033[27m");
    // There is one mark from the first difference to the last, so the unchanged " x " between them
    // lies inside it.
    QTest::newRow("several places") << std::string("Ã¡ x Ã©") << std::string("á x é")
                                    << std::string("\033[7mÃ¡ x Ã©\033[27m") << std::string("\033[7má x é\033[27m");
    // Nothing was put in the place of Â, so the second text has no mark at all rather than an
    // empty pair.
    QTest::newRow("only removed") << std::string("aÂb") << std::string("ab") << std::string("a\033[7mÂ\033[27mb")
                                  << std::string("ab");
    // Controls are escaped in and around the mark, which stays the only escape sequence.
    QTest::newRow("controls around") << std::string("\x1B[2JCafÃ©\x07") << std::string("\x1B[2JCafé\x07")
                                     << std::string("\\x1B[2JCaf\033[7mÃ©\033[27m\\x07")
                                     << std::string("\\x1B[2JCaf\033[7mé\033[27m\\x07");
    // The mark goes around the escaped form. Escaping after marking would also escape the mark's
    // own sequences.
    QTest::newRow("a control changes") << std::string("a\x1B") << std::string("a\x1C") << std::string("a\033[7m\\x1B\033[27m")
                                       << std::string("a\033[7m\\x1C\033[27m");
    // The two characters differ in their second byte only, yet both bytes are inside the mark.
    QTest::newRow("a C1 control changes") << std::string("\xC2\x9B") << std::string("\xC2\x9C")
                                          << std::string("\033[7m\\xC2\\x9B\033[27m") << std::string("\033[7m\\xC2\\x9C\033[27m");
    // Equal texts get no mark, but their controls are still escaped.
    QTest::newRow("unchanged control") << std::string("x\x7F") << std::string("x\x7F") << std::string("x\\x7F")
                                       << std::string("x\\x7F");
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
    // The first column is 7 wide, for the 7 characters of canción (8 bytes), then come two spaces
    // and 5 places for 1,000. The flags say for each column whether it aligns right, and the
    // heading follows its column, so ROWS gets one more space in front.
    QCOMPARE(AlignedTable({{"TABLE", "ROWS"}, {"canción", "7"}, {"t", "1,000"}}, {false, true}),
             std::string("TABLE     ROWS\n"
                         "canción      7\n"
                         "t        1,000\n"));
}

// The first rows by key and the server's message; the rest counted, kept or not.
void TestCliFormatting::failedRowLines()
{
    const std::vector<std::string> keyColumns{"a", "b"};
    std::vector<kelmora::FailedRow> failures;
    for (int i = 1; i <= 7; ++i)
        failures.push_back({{std::to_string(i), "x"}, "Duplicate entry 'v" + std::to_string(i) + "' for key 'u'"});
    // The third argument is how many rows failed and the fourth how many to list: 7 less 5 gives
    // the closing "2 more".
    QCOMPARE(FailedRowLines(keyColumns, failures, 7, 5),
             (std::vector<std::string>{"  a=1, b=x: Duplicate entry 'v1' for key 'u'",
                                       "  a=2, b=x: Duplicate entry 'v2' for key 'u'",
                                       "  a=3, b=x: Duplicate entry 'v3' for key 'u'",
                                       "  a=4, b=x: Duplicate entry 'v4' for key 'u'",
                                       "  a=5, b=x: Duplicate entry 'v5' for key 'u'", "  … and 2 more"}));
    // The rest is the total less the lines listed. Two kept of 2 leave nothing to add, while two
    // kept of 250 leave 248, although the limit of 5 was not reached.
    failures.resize(2);
    QCOMPARE(FailedRowLines(keyColumns, failures, 2, 5),
             (std::vector<std::string>{"  a=1, b=x: Duplicate entry 'v1' for key 'u'",
                                       "  a=2, b=x: Duplicate entry 'v2' for key 'u'"}));
    // More failed than were kept by name.
    QCOMPARE(FailedRowLines(keyColumns, failures, 250, 5).back(), std::string("  … and 248 more"));
    // No failures give no lines, not even a closing one.
    QVERIFY(FailedRowLines(keyColumns, {}, 0, 5).empty());
}

void TestCliFormatting::keyIndexText()
{
    // The primary key is known by its index name and goes without the word UNIQUE, which other
    // indexes get.
    QCOMPARE(KeyIndexText("PRIMARY", {"id"}), std::string("PRIMARY (id)"));
    QCOMPARE(KeyIndexText("uk_email", {"email", "site"}), std::string("UNIQUE uk_email (email, site)"));
}

void TestCliFormatting::progressLine()
{
    // With no time elapsed there is no rate to divide by, so neither speed nor time left is shown.
    QCOMPARE(ProgressLine(0, 1000, 0s), std::string("0 of 1,000 rows"));
    // 250,000 rows in 5 s are 50,000 a second, and the 750,000 left take 15 s at that rate.
    QCOMPARE(ProgressLine(250000, 1000000, 5s), std::string("250,000 of 1,000,000 rows  50,000 rows/s  15s left"));
    // 999,000 rows left at 1,000 a second are 999 s, shown as 16 minutes and 39 seconds.
    QCOMPARE(ProgressLine(1000, 1000000, 1s), std::string("1,000 of 1,000,000 rows  1,000 rows/s  16m 39s left"));
    // 7 rows in 2 s are 3.5 a second, cut to 3. A finished job shows no time left.
    QCOMPARE(ProgressLine(7, 7, 2s), std::string("7 of 7 rows  3 rows/s"));
    // The catalogue's estimate of a table's rows is said to be one, until the
    // job's own count reaches it.
    QCOMPARE(ProgressLine(180000, 393679, 0s, RowTotal::Estimated), std::string("180,000 of about 393,679 rows"));
    // Once the count done equals the total, "about" is dropped even for an estimated total.
    QCOMPARE(ProgressLine(400000, 400000, 0s, RowTotal::Estimated), std::string("400,000 of 400,000 rows"));
}

void TestCliFormatting::passwordTakenAndScrubbed_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("left");
    // The original argument vector after the call, where a password is overwritten with as many x
    // as it had characters.
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("prompt");
    QTest::addColumn<QString>("password");
    QTest::newRow("attached") << QStringList{"cli", "scan", "-uroot", "-psecret"} << QStringList{"cli", "scan", "-uroot"}
                              << QStringList{"cli", "scan", "-uroot", "-pxxxxxx"} << false << "secret";
    QTest::newRow("long") << QStringList{"cli", "fix", "--password=s3", "-P3306"} << QStringList{"cli", "fix", "-P3306"}
                          << QStringList{"cli", "fix", "--password=xx", "-P3306"} << false << "s3";
    // The password must be attached, as with the mysql client: a -p alone means asking for it and
    // does not swallow the argument after it.
    QTest::newRow("alone asks") << QStringList{"cli", "scan", "-p", "-D", "db"} << QStringList{"cli", "scan", "-D", "db"}
                                << QStringList{"cli", "scan", "-p", "-D", "db"} << true << "";
    QTest::newRow("port is not a password") << QStringList{"cli", "scan", "-P", "3306"}
                                            << QStringList{"cli", "scan", "-P", "3306"}
                                            << QStringList{"cli", "scan", "-P", "3306"} << false << "";
    // After -- come operands, so -pfile is a file name here and is neither taken nor overwritten.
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
    // The strings own writable bytes and argv only points at them, so storage has to live until
    // the last check has read them.
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &argument : arguments)
        storage.push_back(argument.toUtf8());
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    std::vector<char *> args;
    // What the option parser may still see is written to args, while argv keeps all its entries.
    const PasswordOption option = TakePasswordOption(static_cast<int>(argv.size()), argv.data(), args);
    QStringList remaining, visible;
    for (char *arg : args)
        remaining << QString::fromUtf8(arg);
    // Reading through argv again shows the bytes as they are now, overwritten where a password
    // stood.
    for (char *arg : argv)
        visible << QString::fromUtf8(arg);
    QCOMPARE(remaining, left);
    QCOMPARE(visible, shown);
    QCOMPARE(option.prompt, prompt);
    QCOMPARE(QString::fromStdString(option.value), password);
}

void TestCliFormatting::replicaDsnsTakenAndScrubbed_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("left");  // for the option parser
    QTest::addColumn<QStringList>("shown"); // in the process list afterwards
    QTest::addColumn<QStringList>("dsns");
    // The DSN is handed back with its real password, although the argument it came from now shows
    // x in its place.
    QTest::newRow("separate") << QStringList{"cli", "fix", "--check-replica", "h=db2,p=secret,u=w", "-q"}
                              << QStringList{"cli", "fix", "-q"}
                              << QStringList{"cli", "fix", "--check-replica", "h=db2,p=xxxxxx,u=w", "-q"}
                              << QStringList{"h=db2,p=secret,u=w"};
    // The first = belongs to the option and the rest is the DSN. P= is the port and stays
    // readable; p= is the password.
    QTest::newRow("attached, password last")
        << QStringList{"cli", "restore", "--check-replica=P=3307,p=s3"} << QStringList{"cli", "restore"}
        << QStringList{"cli", "restore", "--check-replica=P=3307,p=xx"} << QStringList{"P=3307,p=s3"};
    // Both spellings of the option are taken, in the order given, and the file name between or
    // after them stays for the parser.
    QTest::newRow("several, one without password")
        << QStringList{"cli", "fix", "--check-replica", "p=a,h=r1", "--check-replica=h=r2", "file"}
        << QStringList{"cli", "fix", "file"}
        << QStringList{"cli", "fix", "--check-replica", "p=x,h=r1", "--check-replica=h=r2", "file"}
        << QStringList{"p=a,h=r1", "h=r2"};
    // A key counts at the start of the DSN or after a comma, so the p= inside the host's value is
    // left alone. An empty password has nothing to overwrite.
    QTest::newRow("empty password, and a host named p=") << QStringList{"cli", "fix", "--check-replica", "p=,h=p=x"}
                                                         << QStringList{"cli", "fix"}
                                                         << QStringList{"cli", "fix", "--check-replica", "p=,h=p=x"}
                                                         << QStringList{"p=,h=p=x"};
    QTest::newRow("after --") << QStringList{"cli", "restore", "--", "--check-replica", "p=file"}
                              << QStringList{"cli", "restore", "--", "--check-replica", "p=file"}
                              << QStringList{"cli", "restore", "--", "--check-replica", "p=file"} << QStringList{};
}

void TestCliFormatting::replicaDsnsTakenAndScrubbed()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, left);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, dsns);
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &argument : arguments)
        storage.push_back(argument.toUtf8());
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    // This copies the pointers, not the strings: entries removed from args remain in argv, while
    // overwritten bytes show through both.
    std::vector<char *> args = argv;
    QStringList taken, remaining, visible;
    for (const std::string &dsn : TakeReplicaDsns(args))
        taken << QString::fromStdString(dsn);
    for (char *arg : args)
        remaining << QString::fromUtf8(arg);
    for (char *arg : argv)
        visible << QString::fromUtf8(arg);
    QCOMPARE(taken, dsns);
    QCOMPARE(remaining, left);
    QCOMPARE(visible, shown);
}

void TestCliFormatting::replicaOptionWithoutDsnRefused()
{
    // The option is the last argument, so there is no DSN to take. It must raise an error and not
    // read past the end of the list.
    QByteArray program("cli"), command("fix"), option("--check-replica");
    std::vector<char *> args{program.data(), command.data(), option.data()};
    QVERIFY_THROWS_EXCEPTION(kelmora::EConvertError, TakeReplicaDsns(args));
}

void TestCliFormatting::passwordsGiven_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("dsns");
    QTest::addColumn<QStringList>("passwords");
    QTest::newRow("option only") << "s3cret" << QStringList{} << QStringList{"s3cret"};
    // Without a password the list is empty; it does not hold an empty string.
    QTest::newRow("asked or none") << "" << QStringList{} << QStringList{};
    // The option's own password comes first, then those of the DSNs from left to right.
    QTest::newRow("each DSN's, in order")
        << "a" << QStringList{"h=r1,p=b,u=w", "p=c", "P=3307,p=d"} << QStringList{"a", "b", "c", "d"};
    QTest::newRow("empty DSN password and a host named p=")
        << "" << QStringList{"p=,h=p=x", "h=r2"} << QStringList{};
    // The user is named p=x here; the upper-case P and the p= inside a value both add no password.
    QTest::newRow("upper-case P is the port") << "" << QStringList{"P=3307,u=p=x"} << QStringList{};
}

void TestCliFormatting::passwordsGiven()
{
    QFETCH(QString, password);
    QFETCH(QStringList, dsns);
    QFETCH(QStringList, passwords);
    PasswordOption option;
    // The rows hold a password or nothing, so whether one was given follows from the text.
    option.given = !password.isEmpty();
    option.value = password.toStdString();
    std::vector<std::string> given;
    for (const QString &dsn : dsns)
        given.push_back(dsn.toStdString());
    QStringList found;
    for (const std::string &each : PasswordsGiven(option, given))
        found << QString::fromStdString(each);
    QCOMPARE(found, passwords);
}

void TestCliFormatting::backupFileNames_data()
{
    QTest::addColumn<std::string>("name");
    QTest::addColumn<std::string>("fileName");
    // Letters beyond ASCII and hyphens are kept as they are.
    QTest::newRow("plain") << std::string("kelmora-shop-artículos-cuerpo.jsonl")
                           << std::string("kelmora-shop-artículos-cuerpo.jsonl");
    QTest::newRow("separators") << std::string("kelmora-a/b-c\\d.jsonl") << std::string("kelmora-a_b-c_d.jsonl");
    // On Windows a colon in a file name opens an alternate data stream of the part before it.
    QTest::newRow("a stream on Windows") << std::string("kelmora-db-a:b.jsonl") << std::string("kelmora-db-a_b.jsonl");
    // Each forbidden character becomes one underscore, so the five after the t give five.
    QTest::newRow("wildcards and quotes") << std::string("kelmora-<t>|\"?*.jsonl")
                                          << std::string("kelmora-_t_____.jsonl");
    QTest::newRow("controls") << std::string("kelmora-a\tb\nc.jsonl") << std::string("kelmora-a_b_c.jsonl");
}

void TestCliFormatting::backupFileNames()
{
    QFETCH(std::string, name);
    QFETCH(std::string, fileName);
    QCOMPARE(BackupFileName(name), fileName);
}

// Long names, and names of many bytes a character, are cut at a character
// and told apart by a hash; short ones stay as they are.
void TestCliFormatting::defaultBackupNames()
{
    // The suffix brings its own hyphen, and parts this short get no hash.
    QCOMPARE(DefaultBackupName({"shop", "t", "c"}, "-20260101-000000.jsonl"),
             std::string("kelmora-shop-t-c-20260101-000000.jsonl"));
    // 64 characters is the longest identifier the server allows. The three parts here come to 64,
    // 192 and 192 bytes, more than the 255 that common file systems accept for one name.
    const std::string longest(64, 'd');
    std::string wide;
    for (int i = 0; i < 64; ++i)
        wide += "\xE8\xA1\xA8"; // 表, three bytes
    const std::string fix = DefaultBackupName({longest, wide, wide}, "-20260101-000000.jsonl");
    QVERIFY2(fix.size() < 200, fix.c_str());
    // Even a part of one-byte characters is cut, after PartBytes bytes.
    QVERIFY(fix.starts_with("kelmora-" + longest.substr(0, PartBytes) + "-"));
    QVERIFY(fix.ends_with("-20260101-000000.jsonl"));
    // No character is cut in half: 48 bytes hold sixteen whole ones.
    QVERIFY(fix.find("-" + wide.substr(0, 48) + "-") != std::string::npos);
    // The same names give the same name; names that differ past the cut do not.
    QCOMPARE(DefaultBackupName({longest, wide, wide}, "-20260101-000000.jsonl"), fix);
    // The added x lies beyond the cut, so the visible parts are equal and the hash alone tells the
    // names apart.
    QVERIFY(DefaultBackupName({longest, wide, wide + "x"}, "-20260101-000000.jsonl") != fix);
    // A slash in a table or column name would otherwise point into another folder.
    const std::string convert = DefaultBackupName({"a/b" + longest, wide}, "-convert.jsonl");
    QVERIFY(convert.size() < 200);
    QVERIFY(convert.find('/') == std::string::npos);
}

QTEST_APPLESS_MAIN(TestCliFormatting)
#include "tst_CliFormatting.moc"
