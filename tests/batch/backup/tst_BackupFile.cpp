/*
 * Checks the backup files that a job writes before it changes rows and that a restore reads back,
 * from single JSON lines up to whole files. Small builders make a header and entries with
 * predictable values, so expected file contents can be put together as strings and compared byte
 * for byte. The writer tests open a path, begin a section, append lines and let the writer go out
 * of scope before they look at the file. The reader tests write a file directly and walk it from
 * its last line to its first. Every test that touches the disk works in a temporary directory of
 * its own.
 */
#include "BackupFile.h"
#include "Exception.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <sstream>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace kelmora;

// Qt Test can carry these types in data columns and QFETCH only once they are declared as
// metatypes.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(kelmora::BackupHeader)
Q_DECLARE_METATYPE(std::vector<std::uint64_t>)

namespace {

// The values follow from the id: entry("7") is the row with key id=7, changed from "old 7" to "new
// 7". Tests rely on this to tell which row a line came from.
BackupEntry entry(const std::string &id, const std::string &column = "c", const std::string &database = "db")
{
    return {{database, "t", column}, {"id"}, {{id}, "old " + id, "new " + id}};
}

// The backup line of row `id`, ending with its end of line.
std::string line(int id)
{
    return BackupLine(entry(std::to_string(id)));
}

// The header of a fix of db.t.c (or `column`) on one server.
BackupHeader header(const std::string &column = "c")
{
    BackupHeader made;
    made.database = "db";
    made.table = "t";
    made.columns = {column};
    made.keyName = "PRIMARY";
    made.keyColumns = {"id"};
    // Host name, port, server id and an empty cluster id, in that order. An empty cluster stands
    // for a server outside a Galera cluster.
    made.server = {"db1", 3306, 1, {}};
    made.program = "kelmora test";
    // A fixed time keeps the header line identical on every call, which the byte comparisons of
    // whole files need.
    made.time = "2026-01-01T00:00:00Z";
    return made;
}

void writeFile(const std::string &path, const std::string &content)
{
    // Binary mode stops Windows from turning line ends into CR LF. The temporary stream is closed
    // at the end of the statement, so the content is on disk before the caller goes on.
    std::ofstream(path, std::ios::binary) << content;
}

// An empty or missing file gives an empty string, so a test that must tell the two apart also asks
// whether the file exists.
std::string readFile(const std::string &path)
{
    std::ostringstream content;
    content << std::ifstream(path, std::ios::binary).rdbuf();
    return content.str();
}

} // namespace

// Qt Test runs each slot once for every row that the slot of the same name ending in _data adds,
// or once if there is no such slot. The tests share no members, so they can be run singly or in
// another order.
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
    void headerLines();
    void sameJob_data();
    void sameJob();
    void writerRefusesOtherFiles_data();
    void writerRefusesOtherFiles();
    void linksAndOwners_data();
    void linksAndOwners();
    void newFilesPrivate();
    void readerSetsBadLinesAside_data();
    void readerSetsBadLinesAside();
    void rowsNamedTwice();
    void longLinesPassedOver();
};

void TestBackupFile::appendsWholeLines_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<std::string>("before");
    QTest::addColumn<std::string>("after");
    const std::string head = BackupHeaderLine(header());
    QTest::newRow("new file") << false << std::string() << head + line(1);
    QTest::newRow("empty file") << true << std::string() << head + line(1);
    // The job's header is written again although the file already starts with the same one: each
    // writer begins a section of its own.
    QTest::newRow("whole lines") << true << head + line(7) << head + line(7) + head + line(1);
    // The first 15 characters of a line stand for a job that died while writing. The expected file
    // has a line end right after them, so the new header does not run into the remains.
    QTest::newRow("cut line") << true << head + line(7).substr(0, 15)
                              << head + line(7).substr(0, 15) + "\n" + head + line(1);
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
        // The inner block ends the writer's life before the file is read, so whatever it does on
        // closing is part of the result.
        BackupWriter writer(path);
        writer.beginSection(header());
        writer.append(BackupLine(entry("1")));
    }
    QCOMPARE(readFile(path), after);
}

// Holds one writer open while a second writer and a reader try the same path. The file starts with
// a cut line on purpose, so a refused open that tidied the file would show up in the final
// comparison.
void TestBackupFile::secondWriterRefused()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("backup.jsonl").toStdString();
    const std::string head = BackupHeaderLine(header());
    writeFile(path, head + line(7).substr(0, 15));
    {
        BackupWriter first(path);
        first.beginSection(header());
        try {
            BackupWriter second(path);
            QFAIL("a second writer opened the backup");
        } catch (const EInOutError &e) {
            QCOMPARE(e.message(), "The backup \"" + path + "\" is in use by another job.");
        }
        // Nor does a restore read a backup that a job is writing.
        QVERIFY_THROWS_EXCEPTION(EInOutError, BackupReader{path});
        // The first writer still works after both refused attempts.
        first.append(BackupLine(entry("1")));
    }
    QCOMPARE(readFile(path), head + line(7).substr(0, 15) + "\n" + head + line(1));
    // Opening succeeds now that the first writer is gone, which shows that its destructor gives up
    // the claim on the file. If this constructor threw, the test would fail.
    BackupWriter afterwards(path);
}

// Three cases of a job that ends up writing no entry. Only the last one starts with a file in
// place, and that file must stay even though it is empty.
void TestBackupFile::nothingWrittenLeavesNoNewFile_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("dropped");
    QTest::addColumn<bool>("stays");
    QTest::newRow("made, only its header written: removed") << false << false << false;
    QTest::newRow("made, its only lines dropped: removed") << false << true << false;
    QTest::newRow("an empty file that was there: kept") << true << false << true;
}

// A job that stops before its first write leaves no backup of its own
// behind, not even its section's header, and never removes one it did not
// make.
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
        writer.beginSection(header());
        if (dropped) {
            writer.append(line(1));
            // Takes the appended line back, so the writer is again in the state of having written
            // nothing that counts.
            writer.dropLastFlush();
        }
        // The file is on disk for as long as the writer lives; removing it is left to the
        // destructor, checked below.
        QVERIFY(QFile::exists(QString::fromStdString(path)));
    }
    QCOMPARE(QFile::exists(QString::fromStdString(path)), stays);
}

// Every field comes back; a header of another version, or one cut short, is none.
void TestBackupFile::headerLines()
{
    BackupHeader written = header();
    written.kind = BackupKind::Conversion;
    written.columns = {"a", "b"};
    written.keyColumns = {"x", "y"};
    written.server.cluster = "5f1c9a6e-0000-11ee-9d2a-0242ac120002";
    const std::string text = BackupHeaderLine(written);
    QVERIFY(text.ends_with("}\n"));
    // The parser gets the line without its line end, while BackupHeaderLine returns it with one.
    const BackupHeader read = ParseBackupHeader(text.substr(0, text.size() - 1), "here");
    QCOMPARE(read.kind, BackupKind::Conversion);
    QCOMPARE(read.scope, BackupScope::Column);
    QCOMPARE(read.database, "db");
    QCOMPARE(read.table, "t");
    QCOMPARE(read.columns, written.columns);
    QCOMPARE(read.keyName, "PRIMARY");
    QCOMPARE(read.keyColumns, written.keyColumns);
    QCOMPARE(read.server.hostname, "db1");
    QCOMPARE(read.server.port, 3306U);
    QCOMPARE(read.server.serverId, std::uint64_t{1});
    QCOMPARE(read.server.cluster, written.server.cluster);
    QCOMPARE(read.program, "kelmora test");
    QCOMPARE(read.time, "2026-01-01T00:00:00Z");

    std::string later = text;
    // The text replaced is 11 characters long and only the digit changes, so the line stays valid
    // JSON and just the version is unknown. Should the member ever be written differently, find
    // gives npos and replace throws, so the test cannot pass unnoticed.
    later.replace(later.find("\"version\":1"), 11, "\"version\":9");
    QVERIFY_THROWS_EXCEPTION(EInOutError, ParseBackupHeader(later, "here"));
    QVERIFY_THROWS_EXCEPTION(EInOutError, ParseBackupHeader(text.substr(0, text.size() / 2), "here"));
    std::string noKey = text;
    // Renames the member "key" to "kex" at equal length: the JSON still parses, but a required
    // member is absent.
    noKey.replace(noKey.find("\"key\""), 5, "\"kex\"");
    QVERIFY_THROWS_EXCEPTION(EInOutError, ParseBackupHeader(noKey, "here"));
}

// Each row changes one aspect of the standard header. Time and program version do not count
// towards a job's identity; column, table, database, key, kind and server each do.
void TestBackupFile::sameJob_data()
{
    QTest::addColumn<BackupHeader>("next");
    QTest::addColumn<bool>("same");
    BackupHeader later = header();
    later.time = "2027-05-05T10:00:00Z";
    later.program = "kelmora 9";
    QTest::newRow("another time and program") << later << true;
    BackupHeader column = header("d");
    QTest::newRow("another column") << column << false;
    BackupHeader table = header();
    table.table = "u";
    QTest::newRow("another table") << table << false;
    BackupHeader database = header();
    database.database = "other";
    QTest::newRow("another database") << database << false;
    BackupHeader key = header();
    key.keyName = "uk";
    key.keyColumns = {"code"};
    QTest::newRow("another key") << key << false;
    BackupHeader kind = header();
    kind.kind = BackupKind::Conversion;
    QTest::newRow("another kind") << kind << false;
    BackupHeader server = header();
    server.server.serverId = 2;
    QTest::newRow("another server") << server << false;
}

void TestBackupFile::sameJob()
{
    QFETCH(BackupHeader, next);
    QFETCH(bool, same);
    QCOMPARE(SameBackupJob(header(), next), same);

    // The nodes of one Galera cluster are one server, whatever their names.
    BackupHeader node1 = header(), node2 = header();
    // Name, port and server id all differ here, and only the shared cluster id makes the two
    // headers one job. With different cluster ids the same pair is two servers.
    node1.server = {"node1", 3306, 1, "uuid-1"};
    node2.server = {"node2", 3307, 2, "uuid-1"};
    QVERIFY(SameBackupJob(node1, node2));
    node2.server.cluster = "uuid-2";
    QVERIFY(!SameBackupJob(node1, node2));
}

// The first three files do not begin with a complete backup header and are refused whatever the
// job is. The last is a proper backup, refused only because the job fixes column d and the file
// belongs to column c.
void TestBackupFile::writerRefusesOtherFiles_data()
{
    QTest::addColumn<std::string>("content");
    QTest::addColumn<BackupHeader>("job");
    QTest::newRow("a headerless backup") << line(1) << header();
    QTest::newRow("no backup at all") << std::string("secret data\n") << header();
    QTest::newRow("a cut header") << BackupHeaderLine(header()).substr(0, 30) << header();
    QTest::newRow("another job's backup") << BackupHeaderLine(header()) + line(1) << header("d");
}

// What the file held stays as it was.
void TestBackupFile::writerRefusesOtherFiles()
{
    QFETCH(std::string, content);
    QFETCH(BackupHeader, job);
    QTemporaryDir dir;
    const std::string path = dir.filePath("backup.jsonl").toStdString();
    writeFile(path, content);
    // The refusal may come from opening the file or from beginning the section, as the mismatch
    // with another job is known only once the header is given. Either is accepted here.
    try {
        BackupWriter writer(path);
        writer.beginSection(job);
        QFAIL("the writer took the file");
    } catch (const EInOutError &) {
    }
    QCOMPARE(readFile(path), content);
}

// The first and last cases hold a backup the writer would otherwise accept, so only the link or
// the owner can be the cause of the refusal.
void TestBackupFile::linksAndOwners_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link to a backup of the same job") << "link";
    QTest::newRow("a link to no file yet") << "dangling";
    QTest::newRow("another user's backup of the same job") << "owner";
}

// A link planted at the path, or another user's file, never takes a job's
// lines: the file behind stays as it was (or is not made). A restore reads a
// colleague's file, and no link.
void TestBackupFile::linksAndOwners()
{
#ifdef Q_OS_WIN
    QSKIP("links and owners as POSIX has them");
#else
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const std::string target = dir.filePath("elsewhere.jsonl").toStdString();
    const std::string path = dir.filePath("backup.jsonl").toStdString();
    const std::string content = BackupHeaderLine(header()) + line(1);
    if (kind != "dangling")
        writeFile(target, content);
    if (kind == "owner") {
        // In the owner case the file itself is moved to the path, so that no link plays a part.
        QVERIFY(QFile::rename(QString::fromStdString(target), QString::fromStdString(path)));
        // Only root may give a file away, so this case is skipped for other users. The id set
        // below merely has to differ from root's.
        if (::geteuid() != 0)
            QSKIP("giving a file to another user takes root");
        QCOMPARE(::chown(path.c_str(), 65534, 65534), 0);
    } else {
        QVERIFY(QFile::link(QString::fromStdString(target), QString::fromStdString(path)));
    }
    try {
        BackupWriter writer(path);
        writer.beginSection(header());
        writer.append(line(2));
        QFAIL("the writer took the file");
    } catch (const EInOutError &e) {
        // The message is checked too, because a writer that refused for some unrelated reason
        // would otherwise pass.
        QVERIFY2(e.message().find(kind == "owner" ? "belongs to another user" : "is a symbolic link")
                     != std::string::npos,
                 e.message().c_str());
    }
    if (kind == "owner") {
        QCOMPARE(readFile(path), content);
        BackupReader reader(path);
        // The file has two lines, but the header is not counted as an entry to restore.
        QCOMPARE(reader.remaining(), 1u);
    } else {
        // For a dangling link this checks that opening the path did not create the file the link
        // points to.
        QCOMPARE(QFile::exists(QString::fromStdString(target)), kind != "dangling");
        if (kind != "dangling")
            QCOMPARE(readFile(target), content);
        QVERIFY_THROWS_EXCEPTION(EInOutError, BackupReader{path});
    }
#endif
}

void TestBackupFile::newFilesPrivate()
{
#ifdef Q_OS_WIN
    QSKIP("permission bits as POSIX has them");
#endif
    QTemporaryDir dir;
    const QString path = dir.filePath("backup.jsonl");
    {
        BackupWriter writer(path.toStdString());
        writer.beginSection(header());
        writer.append(line(1));
    }
    QVERIFY(QFile::exists(path));
    // Qt reports the owner's rights twice, as Owner and as User. After both pairs of read and
    // write bits are masked out nothing may be left: an execute bit, or any right for the group or
    // others, fails the test.
    QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
             QFileDevice::Permissions());
}

void TestBackupFile::readerSetsBadLinesAside_data()
{
    QTest::addColumn<std::string>("content");
    QTest::addColumn<std::vector<std::uint64_t>>("badLines");
    // Zero means that no line is cut, as lines are numbered from 1.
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

// These files have no header at all, which the reader accepts although the writer does not.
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
        // A reason starts with "cut off" for the cut line and for no other bad line, so the two
        // kinds of damage stay distinguishable.
        QCOMPARE(line.reason.starts_with("cut off"), line.number == cutLine);
    }
    QCOMPARE(bad, badLines);
    QCOMPARE(reader.remaining(), entries.size());
    std::vector<std::uint64_t> read;
    BackupRecord record;
    while (reader.previous(record)) {
        read.push_back(record.number);
        // Every good line was made for the row with its own number, so this comparison catches a
        // reader that counts lines wrongly when walking backwards past bad ones.
        QCOMPARE(record.entry.change.key, std::vector<std::string>{std::to_string(record.number)});
        QCOMPARE(record.entry.change.before, "old " + std::to_string(record.number));
    }
    QCOMPARE(read, entries);
    QCOMPARE(reader.remaining(), 0u);
}

// A row is the same whatever database a line names: a restore may put
// several databases' rows into one.
// A line longer than the limit is named, its neighbours read.
void TestBackupFile::longLinesPassedOver()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("backup.jsonl").toStdString();
    BackupEntry big = entry("2");
    big.change.before.assign(200000, 'x'); // several blocks of the reading
    writeFile(path, BackupHeaderLine(header()) + line(1) + BackupLine(big) + line(3));
    BackupReader reader(path, 100000);
    QCOMPARE(reader.badLines().size(), 1u);
    QCOMPARE(reader.badLines()[0].number, 3u);
    QVERIFY2(reader.badLines()[0].reason.starts_with("too long"), reader.badLines()[0].reason.c_str());
    std::vector<std::uint64_t> read;
    for (BackupRecord record; reader.previous(record);)
        read.push_back(record.number);
    QCOMPARE(read, (std::vector<std::uint64_t>{4, 2}));
}

void TestBackupFile::rowsNamedTwice()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("backup.jsonl").toStdString();
    // Sections of three columns, as a whole database's run writes them.
    BackupHeader other = header();
    other.database = "other";
    writeFile(path, BackupHeaderLine(header()) + BackupLine(entry("1")) + BackupLine(entry("2"))
                        + BackupLine(entry("1")) + BackupHeaderLine(header("d")) + BackupLine(entry("1", "d"))
                        + BackupHeaderLine(other) + BackupLine(entry("2", "c", "other")));
    BackupReader reader(path);
    QVERIFY(reader.refusals().empty());
    QCOMPARE(reader.sections().size(), 3u);
    std::vector<std::pair<std::uint64_t, bool>> repeats;
    for (BackupRecord record; reader.previous(record);)
        repeats.emplace_back(record.number, record.rowRepeats);
    const std::vector<std::pair<std::uint64_t, bool>> expected{{8, true}, {6, false}, {4, true}, {3, true}, {2, true}};
    QCOMPARE(repeats, expected);
    std::vector<std::string> columns;
    for (const BackupColumn &column : reader.columns())
        columns.push_back(column.ref.database + "." + column.ref.table + "." + column.ref.column);
    // Here the database does count: the same table and column in two databases are listed as two
    // columns.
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
    // The writing side adds the line end and the parser takes the line without it.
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
    // The last two are valid JSON with all the members: one has a key that names no column, the
    // other has a single hex digit, which is half a byte. All five must give the same message, led
    // by the place the caller passed in.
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
