#include "BackupFile.h"
#include "Exception.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <sstream>

using namespace kelmora;

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<std::uint64_t>)

namespace {

BackupEntry entry(const std::string &id, const std::string &column = "c", const std::string &database = "db")
{
    return {{database, "t", column}, {"id"}, {{id}, "old " + id, "new " + id}};
}

// The backup line of row `id`, ending with its end of line.
std::string line(int id)
{
    return BackupLine(entry(std::to_string(id)));
}

void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string &path)
{
    std::ostringstream content;
    content << std::ifstream(path, std::ios::binary).rdbuf();
    return content.str();
}

} // namespace

class TestBackupFile : public QObject {
    Q_OBJECT

private slots:
    void backupLines_data();
    void backupLines();
    void notABackupLine();
    void appendsWholeLines_data();
    void appendsWholeLines();
    void secondWriterRefused();
    void nothingWrittenLeavesNoNewFile_data();
    void nothingWrittenLeavesNoNewFile();
    void readerSetsBadLinesAside_data();
    void readerSetsBadLinesAside();
    void rowsNamedTwice();
};

void TestBackupFile::appendsWholeLines_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<std::string>("before");
    QTest::addColumn<std::string>("after");
    QTest::newRow("new file") << false << std::string() << line(1);
    QTest::newRow("empty file") << true << std::string() << line(1);
    QTest::newRow("whole lines") << true << line(7) << line(7) + line(1);
    QTest::newRow("cut line") << true << line(7).substr(0, 15) << line(7).substr(0, 15) + "\n" + line(1);
}

// A cut line keeps its bytes on a line of its own; the new line is whole.
void TestBackupFile::appendsWholeLines()
{
    QFETCH(bool, exists);
    QFETCH(std::string, before);
    QFETCH(std::string, after);
    QTemporaryDir dir;
    const std::string path = dir.filePath("backup.jsonl").toStdString();
    if (exists)
        writeFile(path, before);
    {
        BackupWriter writer(path);
        writer.append(BackupLine(entry("1")));
    }
    QCOMPARE(readFile(path), after);
}

void TestBackupFile::secondWriterRefused()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("backup.jsonl").toStdString();
    writeFile(path, line(7).substr(0, 15));
    {
        BackupWriter first(path);
        try {
            BackupWriter second(path);
            QFAIL("a second writer opened the backup");
        } catch (const EInOutError &e) {
            QCOMPARE(e.message(), "The backup \"" + path + "\" is in use by another job.");
        }
        // Nor does a restore read a backup that a job is writing.
        QVERIFY_THROWS_EXCEPTION(EInOutError, BackupReader{path});
        first.append(BackupLine(entry("1")));
    }
    QCOMPARE(readFile(path), line(7).substr(0, 15) + "\n" + line(1));
    BackupWriter afterwards(path);
}

void TestBackupFile::nothingWrittenLeavesNoNewFile_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("dropped");
    QTest::addColumn<bool>("stays");
    QTest::newRow("made, nothing written: removed") << false << false << false;
    QTest::newRow("made, its only lines dropped: removed") << false << true << false;
    QTest::newRow("an empty file that was there: kept") << true << false << true;
}

// A job that stops before its first write leaves no backup of its own
// behind, and never removes one it did not make.
void TestBackupFile::nothingWrittenLeavesNoNewFile()
{
    QFETCH(bool, exists);
    QFETCH(bool, dropped);
    QFETCH(bool, stays);
    QTemporaryDir dir;
    const std::string path = dir.filePath("backup.jsonl").toStdString();
    if (exists)
        writeFile(path, {});
    {
        BackupWriter writer(path);
        if (dropped) {
            writer.append(line(1));
            writer.dropLastFlush();
        }
        QVERIFY(QFile::exists(QString::fromStdString(path)));
    }
    QCOMPARE(QFile::exists(QString::fromStdString(path)), stays);
}

void TestBackupFile::readerSetsBadLinesAside_data()
{
    QTest::addColumn<std::string>("content");
    QTest::addColumn<std::vector<std::uint64_t>>("badLines");
    QTest::addColumn<std::uint64_t>("cutLine");
    QTest::addColumn<std::vector<std::uint64_t>>("entries"); // as read: last line first
    // Each entry names the row of its line's number.
    QTest::newRow("whole lines") << line(1) + line(2) << std::vector<std::uint64_t>{} << std::uint64_t{0}
                                 << std::vector<std::uint64_t>{2, 1};
    QTest::newRow("cut last line") << line(1) + line(2) + line(3).substr(0, 20) << std::vector<std::uint64_t>{3}
                                   << std::uint64_t{3} << std::vector<std::uint64_t>{2, 1};
    const std::string whole = line(2);
    QTest::newRow("cut just before its end") << line(1) + whole.substr(0, whole.size() - 1)
                                             << std::vector<std::uint64_t>{2} << std::uint64_t{2}
                                             << std::vector<std::uint64_t>{1};
    QTest::newRow("empty and unparsable lines") << line(1) + "\n" + "{\"database\":\"d\n" + line(4) + "[1]\n" + line(6)
                                                << std::vector<std::uint64_t>{3, 5} << std::uint64_t{0}
                                                << std::vector<std::uint64_t>{6, 4, 1};
    QTest::newRow("JSON, no entry") << "{\"database\":\"db\",\"table\":\"t\"}\n" + line(2)
                                    << std::vector<std::uint64_t>{1} << std::uint64_t{0}
                                    << std::vector<std::uint64_t>{2};
    QTest::newRow("nothing whole") << std::string("{\"data") << std::vector<std::uint64_t>{1} << std::uint64_t{1}
                                   << std::vector<std::uint64_t>{};
}

void TestBackupFile::readerSetsBadLinesAside()
{
    QFETCH(std::string, content);
    QFETCH(std::vector<std::uint64_t>, badLines);
    QFETCH(std::uint64_t, cutLine);
    QFETCH(std::vector<std::uint64_t>, entries);
    QTemporaryDir dir;
    const std::string path = dir.filePath("backup.jsonl").toStdString();
    writeFile(path, content);

    BackupReader reader(path);
    std::vector<std::uint64_t> bad;
    for (const BadLine &line : reader.badLines()) {
        bad.push_back(line.number);
        QCOMPARE(line.reason.starts_with("cut off"), line.number == cutLine);
    }
    QCOMPARE(bad, badLines);
    QCOMPARE(reader.remaining(), entries.size());
    std::vector<std::uint64_t> read;
    BackupRecord record;
    while (reader.previous(record)) {
        read.push_back(record.number);
        QCOMPARE(record.entry.change.key, std::vector<std::string>{std::to_string(record.number)});
        QCOMPARE(record.entry.change.before, "old " + std::to_string(record.number));
    }
    QCOMPARE(read, entries);
    QCOMPARE(reader.remaining(), 0u);
}

// A row is the same whatever database a line names: a restore may put
// several databases' rows into one.
void TestBackupFile::rowsNamedTwice()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("backup.jsonl").toStdString();
    writeFile(path, BackupLine(entry("1")) + BackupLine(entry("2")) + BackupLine(entry("1"))
                        + BackupLine(entry("1", "d")) + BackupLine(entry("2", "c", "other")));
    BackupReader reader(path);
    std::vector<std::pair<std::uint64_t, bool>> repeats;
    for (BackupRecord record; reader.previous(record);)
        repeats.emplace_back(record.number, record.rowRepeats);
    const std::vector<std::pair<std::uint64_t, bool>> expected{{5, true}, {4, false}, {3, true}, {2, true}, {1, true}};
    QCOMPARE(repeats, expected);
    std::vector<std::string> columns;
    for (const BackupColumn &column : reader.columns())
        columns.push_back(column.ref.database + "." + column.ref.table + "." + column.ref.column);
    QCOMPARE(columns, (std::vector<std::string>{"db.t.c", "db.t.d", "other.t.c"}));
}

void TestBackupFile::backupLines_data()
{
    QTest::addColumn<std::string>("line");
    QTest::addColumn<std::vector<std::string>>("key");
    QTest::addColumn<std::string>("before");
    QTest::addColumn<std::string>("after");
    QTest::newRow("plain") << std::string(R"({"database":"shop","table":"t","column":"c","key":{"id":"7"},"old":"CafÃ©","new":"Café"})")
                           << std::vector<std::string>{"7"} << std::string("CafÃ©") << std::string("Café");
    QTest::newRow("escapes") << std::string(R"({"database":"shop","table":"t","column":"c","key":{"id":"a\"b\\c"},"old":"x\u000a\u0001y","new":"z"})")
                             << std::vector<std::string>{"a\"b\\c"} << std::string("x\n\x01y") << std::string("z");
    QTest::newRow("bytes that are not UTF-8")
        << std::string(R"({"database":"shop","table":"t","column":"c","key":{"id":{"hex":"ff00c3"}},"old":"a","new":"b"})")
        << std::vector<std::string>{std::string("\xff\x00\xc3", 3)} << std::string("a") << std::string("b");
}

// A backup line says what was written and reads back to the same bytes.
void TestBackupFile::backupLines()
{
    QFETCH(std::string, line);
    QFETCH(std::vector<std::string>, key);
    QFETCH(std::string, before);
    QFETCH(std::string, after);
    const BackupEntry entry{{"shop", "t", "c"}, {"id"}, {key, before, after}};
    QCOMPARE(BackupLine(entry), line + "\n");
    const BackupEntry read = ParseBackupLine(line, "here");
    QCOMPARE(read.ref.database + read.ref.table + read.ref.column, std::string("shoptc"));
    QCOMPARE(read.keyColumns, std::vector<std::string>{"id"});
    QCOMPARE(read.change.key, key);
    QCOMPARE(read.change.before, before);
    QCOMPARE(read.change.after, after);
}

void TestBackupFile::notABackupLine()
{
    for (const char *line : {"", "{}", "not json", R"({"database":"d","table":"t","column":"c","key":{},"old":"a","new":"b"})",
                             R"({"database":"d","table":"t","column":"c","key":{"id":{"hex":"f"}},"old":"a","new":"b"})"}) {
        try {
            ParseBackupLine(line, "file, line 3");
            QFAIL(line);
        } catch (const EInOutError &e) {
            QCOMPARE(e.message(), std::string("file, line 3: not a line of a Kelmora backup."));
        }
    }
}

QTEST_APPLESS_MAIN(TestBackupFile)
#include "tst_BackupFile.moc"
