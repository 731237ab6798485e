#include "ClientCharset.h"
#include "CreateTable.h"
#include "DumpRewriter.h"
#include "DumpStreams.h"
#include "Exception.h"
#include "LiteralRun.h"
#include "PartedRewrite.h"
#include "RepairMethod.h"
#include "SqlLiteral.h"
#include "Utf8.h"

#include <QtTest>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

Q_DECLARE_METATYPE(std::string)

using namespace kelmora::dump;

namespace {

std::string fixture(const std::string &name)
{
    return std::string(KELMORA_DUMPS) + "/" + name;
}

std::string fileText(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A dump in memory, handed out a few bytes at a time so that every token
// meets the end of a read somewhere.
class MemoryInput final : public DumpInput {
public:
    MemoryInput(std::string text, std::size_t step) : text_(std::move(text)), step_(step) {}
    std::size_t read(char *into, std::size_t size) override
    {
        const std::size_t n = std::min({size, step_, text_.size() - at_});
        std::copy_n(text_.data() + at_, n, into);
        at_ += n;
        return n;
    }

private:
    std::string text_;
    std::size_t step_, at_ = 0;
};

DumpOptions options(kelmora::RepairMethod method = kelmora::RepairMethod::Any)
{
    DumpOptions settings;
    settings.repairFor = [method](std::string_view) -> RepairValue {
        return [method](std::string_view text) {
            kelmora::MethodRepair repair = kelmora::Repaired(method, text);
            return ValueRepair{repair.text, repair.changed, repair.how, repair.layers, repair.serializedNotRepaired};
        };
    };
    return settings;
}

struct Result {
    std::string text;
    DumpReport report;
};

Result rewrite(const std::string &dump, const DumpOptions &settings, std::size_t step = 1 << 20)
{
    MemoryInput input(dump, step);
    MemoryOutput output;
    DumpRewriter rewriter(settings);
    rewriter.run(input, output);
    return {output.bytes(), rewriter.report()};
}

const ColumnReport *column(const DumpReport &report, std::string_view table, std::string_view name)
{
    for (const TableReport &t : report.tables)
        if (t.table == table)
            for (const ColumnReport &c : t.columns)
                if (c.column == name)
                    return &c;
    return nullptr;
}

bool hasHigh(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

const TableReport *table(const DumpReport &report, std::string_view name)
{
    for (const TableReport &t : report.tables)
        if (t.table == name)
            return &t;
    return nullptr;
}

// The dump with the bodies of its quoted strings taken out: what must stay
// byte for byte. Read by the simplest rule (backslash escapes, doubled
// quotes), independent of the code under test.
std::string withoutLiterals(const std::string &dump, bool backslashEscapes = true)
{
    std::string rest;
    for (std::size_t i = 0; i < dump.size(); ++i) {
        rest += dump[i];
        if (dump[i] != '\'')
            continue;
        for (++i; i < dump.size(); ++i) {
            if (dump[i] == '\\' && backslashEscapes) {
                ++i;
            } else if (dump[i] == '\'') {
                if (i + 1 < dump.size() && dump[i + 1] == '\'') {
                    ++i;
                    continue;
                }
                rest += '\'';
                break;
            }
        }
    }
    return rest;
}

// Everything a report says, one fact a line, to compare two reports whole.
std::string everything(const DumpReport &report)
{
    std::ostringstream out;
    const auto values = [&](const char *what, const std::vector<DumpValue> &list) {
        for (const DumpValue &v : list)
            out << "  " << what << " line " << v.line << ": " << v.before << " -> " << v.after << " (" << v.how
                << ")\n";
    };
    out << "bytes " << report.bytes << ", statements " << report.statements << ", families "
        << report.columnFamilies << "\n";
    for (const std::string &charset : report.unreadCharsets)
        out << "unread " << charset << "\n";
    for (const DumpProblem &problem : report.problems)
        out << "problem line " << problem.line << " byte " << problem.offset << ": " << problem.message << "\n";
    for (const TableReport &t : report.tables) {
        out << "table " << t.table << " " << t.charset << " converted " << t.converted << " refused "
            << t.conversionRefused << " undescribed " << t.undescribed << "\n";
        for (const std::string &member : t.mixedUpMembers)
            out << "  member " << member << "\n";
        for (const ColumnReport &c : t.columns) {
            out << " column " << c.column << ": " << c.values << " values, " << c.changed << " changed, "
                << c.serializedNotRepaired << " serialized, " << c.notHeld << " not held, " << c.utf8Bytes << "/"
                << c.singleByteText << "/" << c.converted << ", family " << c.columnFamily << "\n";
            for (const auto &[family, count] : c.families)
                out << "  " << family << " " << count << "\n";
            values("example", c.examples);
            values("serialized", c.serializedExamples);
        }
    }
    return out.str();
}

// One read of a dump's file, twice where `tallyFirst`, by one reader.
Result oneRead(const std::string &path, const DumpOptions &settings, bool tallyFirst)
{
    DumpRewriter rewriter(settings);
    if (tallyFirst) {
        DumpRewriter first(settings);
        first.run(*DumpInput::Open(path), *DumpOutput::Discard());
        rewriter.takeColumnFamilies(first.report());
    }
    MemoryOutput output;
    rewriter.run(*DumpInput::Open(path), output);
    return {output.bytes(), rewriter.report()};
}

// A dump that gives a read in parts every reason to go wrong: state that
// changes between rows (SET NAMES, the SQL mode, a table described again, a
// delimiter), lines inside string literals that look like the start of an
// INSERT, comments with quotes, a statement longer than a part, a table
// without its CREATE TABLE, and an end inside a literal.
std::string awkwardDump()
{
    std::string dump = "/*!40101 SET NAMES utf8mb4 */;\n-- it's a comment with a quote\n"
                       "CREATE TABLE `a` (`id` int, `t` text, `v` varchar(40)) DEFAULT CHARSET=utf8mb4;\n";
    for (int row = 0; row < 30; ++row)
        dump += "INSERT INTO `a` VALUES (" + std::to_string(row) + ",'CafÃ© " + std::to_string(row)
            + "\nINSERT INTO `a` VALUES (1,\\'x\\');\n','Ã©tÃ©'),(" + std::to_string(row + 100) + ",'Ð¼Ð¸Ñ€','ok');\n";
    dump += "/* a block comment; INSERT it's here */\nSET NAMES latin1;\n";
    for (int row = 0; row < 10; ++row)
        dump += "INSERT INTO `a` VALUES (" + std::to_string(row) + ",'\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9','x');\n";
    dump += "SET NAMES utf8mb4;\nDROP TABLE IF EXISTS `a`;\n"
            "CREATE TABLE `a` (`id` int, `v` varchar(40), `t` text) DEFAULT CHARSET=utf8mb4;\n"
            "SET sql_mode='NO_BACKSLASH_ESCAPES';\n";
    for (int row = 0; row < 10; ++row)
        dump += "INSERT INTO `a` VALUES (" + std::to_string(row) + ",'l''Ã©tÃ© \\','NaÃ¯ve');\n";
    dump += "SET sql_mode='';\nINSERT INTO `nowhere` VALUES (1,'CafÃ©');\n"
            "DELIMITER ;;\nCREATE TRIGGER x BEFORE INSERT ON a FOR EACH ROW BEGIN SET @x = 'Ã©'; END ;;\n"
            "DELIMITER ;\nINSERT INTO `a` VALUES ";
    for (int row = 0; row < 400; ++row)
        dump += (row ? ",(" : "(") + std::to_string(row) + ",'Ã©tÃ© " + std::to_string(row) + "','x')";
    dump += ";\nINSERT INTO `a` VALUES (1,'Ã©tÃ©','cut here";
    return dump;
}

} // namespace

class TestDumpRewriter : public QObject {
    Q_OBJECT

private slots:
    void vectorRunsAsPortable();
    void literalStyle_data();
    void literalStyle();
    void createTable();
    void forms_data();
    void forms();
    void smallReads_data();
    void smallReads();
    void batchesOfWorkers();
    void noBackslashEscapes();
    void cutDump();
    void unreadableStatement();
    void otherStatements();
    void chosenColumns();
    void convert();
    void columnFamily();
    void gzipBothWays();
    void partsAsOneRead_data();
    void partsAsOneRead();
    void familyDecidesNoVerdict();
    void temporaryFolder();
    void longStreamInParts();
    void dumpChangedBetweenReads();
};

// The vector scan finds the same run as the portable one, wherever the stop
// and the high byte fall in or across its blocks.
void TestDumpRewriter::vectorRunsAsPortable()
{
    std::mt19937 random(36);
    const std::string alphabet = std::string("abc \n\t'\\\"\x1F") + "\xC3\xA9\x80\xFF";
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 70, 'x');
        for (char &c : text)
            c = random() % 6 == 0 ? alphabet[random() % alphabet.size()] : static_cast<char>('a' + random() % 26);
        for (const auto &[quote, escape] : {std::pair{'\'', '\\'}, std::pair{'\'', '\''}, std::pair{'"', '\\'}}) {
            const LiteralRun portable = PortableLiteralRun(text.data(), text.size(), quote, escape);
            const LiteralRun vector = VectorLiteralRun(text.data(), text.size(), quote, escape);
            QCOMPARE(vector.length, portable.length);
            QCOMPARE(vector.high, portable.high);
            const std::size_t stop = text.find_first_of(std::string{quote, escape});
            QCOMPARE(portable.length, stop == std::string::npos ? text.size() : stop);
            QCOMPARE(portable.high, hasHigh(std::string_view(text).substr(0, portable.length)));
        }
        const std::size_t plain = PortablePlainRun(text.data(), text.size());
        QCOMPARE(VectorPlainRun(text.data(), text.size()), plain);
        const auto stops = [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == '\'' || c == '"' || c == '\\';
        };
        QCOMPARE(plain, static_cast<std::size_t>(std::find_if(text.begin(), text.end(), stops) - text.begin()));
    }
}

void TestDumpRewriter::literalStyle_data()
{
    QTest::addColumn<std::string>("body");
    QTest::addColumn<bool>("backslash");
    QTest::addColumn<std::string>("value");
    QTest::addColumn<std::string>("repaired");
    QTest::addColumn<std::string>("written");
    QTest::newRow("backslash quote") << std::string(R"(It\'s Ã©)") << true << std::string("It's Ã©")
                                     << std::string("It's é") << std::string(R"(It\'s é)");
    QTest::newRow("doubled quote") << std::string("It''s Ã©") << true << std::string("It's Ã©")
                                   << std::string("It's é") << std::string("It''s é");
    QTest::newRow("raw line break stays raw") << std::string("a\nÃ©\\n") << true << std::string("a\nÃ©\n")
                                              << std::string("a\né\n") << std::string("a\né\n");
    QTest::newRow("escapes of mariadb-dump") << std::string(R"(\0\\\"\r\Z Ã©)") << true
                                             << std::string("\0\\\"\r\x1A Ã©", 10) << std::string("\0\\\"\r\x1A é", 8)
                                             << std::string(R"(\0\\\"\r\Z é)");
    QTest::newRow("percent keeps its backslash") << std::string(R"(50\% Ã©)") << true << std::string(R"(50\% Ã©)")
                                                 << std::string(R"(50\% é)") << std::string(R"(50\\% é)");
    QTest::newRow("no backslash escapes") << std::string(R"(C:\dir ''Ã©'')") << false
                                          << std::string(R"(C:\dir 'Ã©')") << std::string(R"(C:\dir 'é')")
                                          << std::string(R"(C:\dir ''é'')");
}

void TestDumpRewriter::literalStyle()
{
    QFETCH(std::string, body);
    QFETCH(bool, backslash);
    QFETCH(std::string, value);
    QFETCH(std::string, repaired);
    QFETCH(std::string, written);
    const LiteralSyntax syntax{'\'', backslash};
    const std::optional<DecodedLiteral> decoded = DecodeLiteral(body, syntax);
    QVERIFY(decoded);
    QCOMPARE(decoded->value, value);
    QCOMPARE(EncodeLiteral(repaired, syntax, decoded->style), written);
    // Written back unchanged, a literal is read back the same.
    QCOMPARE(DecodeLiteral(EncodeLiteral(value, syntax, decoded->style), syntax)->value, value);
    QVERIFY(!DecodeLiteral("lone ' quote", syntax));
}

void TestDumpRewriter::createTable()
{
    const std::optional<DumpTable> table = ParseCreateTable(
        "CREATE TABLE IF NOT EXISTS `db`.`t` (\n  `id` int NOT NULL,\n  `name` varchar(40) CHARACTER SET latin1 "
        "COLLATE latin1_bin,\n  `bin` varbinary(10),\n  `full` varchar(20) GENERATED ALWAYS AS (concat(`name`,'x')) "
        "VIRTUAL,\n  `kind` enum('a','CafÃ©'),\n  `doc` json,\n  `code` char(4) CHARACTER SET binary,\n  PRIMARY KEY "
        "(`id`),\n  UNIQUE KEY `uk` (`name`(10),`id`),\n  FULLTEXT KEY `ft` (`full`)\n) ENGINE=MyISAM DEFAULT "
        "CHARSET=utf8mb3 ROW_FORMAT=COMPACT",
        LiteralSyntax{});
    QVERIFY(table);
    QCOMPARE(table->name, std::string("t"));
    QCOMPARE(table->charset, std::string("utf8mb3"));
    QCOMPARE(table->engine, std::string("myisam"));
    QCOMPARE(table->columns.size(), std::size_t{7});
    const auto &c = table->columns;
    QCOMPARE(c[1].kind, DumpColumn::Kind::Text);
    QCOMPARE(c[1].charset, std::string("latin1"));
    QCOMPARE(c[1].length, std::uint64_t{40});
    QCOMPARE(c[2].kind, DumpColumn::Kind::Other);
    QVERIFY(c[3].generated);
    QCOMPARE(c[3].charset, std::string("utf8mb3"));
    QCOMPARE(c[4].kind, DumpColumn::Kind::Choice);
    QCOMPARE(c[4].members, (std::vector<std::string>{"a", "CafÃ©"}));
    QCOMPARE(c[5].kind, DumpColumn::Kind::Text);
    QCOMPARE(c[6].kind, DumpColumn::Kind::Other);
    QCOMPARE(table->indexes.size(), std::size_t{3});
    QCOMPARE(table->indexes[1].kind, DumpIndex::Kind::Unique);
    QCOMPARE(table->indexes[1].parts[0].prefix, std::uint64_t{10});
    QCOMPARE(table->indexes[2].kind, DumpIndex::Kind::Fulltext);
    QVERIFY(!ParseCreateTable("CREATE TABLE t (", LiteralSyntax{}));
}

// Each form of dump: the text columns' mixed-up values come back, the rest
// stays byte for byte (binary, ENUM, numbers and everything outside quotes).
void TestDumpRewriter::forms_data()
{
    QTest::addColumn<std::string>("file");
    QTest::newRow("mariadb-dump, extended") << std::string("extended.sql");
    QTest::newRow("mariadb-dump --skip-extended-insert") << std::string("skip-extended.sql");
    QTest::newRow("phpMyAdmin") << std::string("phpmyadmin.sql");
}

void TestDumpRewriter::forms()
{
    QFETCH(std::string, file);
    const std::string dump = fileText(fixture(file));
    const Result result = rewrite(dump, options());
    QVERIFY(result.report.problems.empty());
    QCOMPARE(withoutLiterals(result.text), withoutLiterals(dump));
    for (const char *repaired : {"'Un été à Montréal'", "'Привет из Москвы'", R"('Ligne un\nLigne deux, l\'été')",
                                 "i:0;s:21:", R"(\"Un \\u00e9t\\u00e9 \\u00e0 Montr\\u00e9al\")",
                                 "'Plain ASCII title — 9'"})
        QVERIFY2(result.text.find(repaired) != std::string::npos, repaired);
    // The blob's UTF-8 bytes and the ENUM member stay.
    QVERIFY(result.text.find(R"('\0é\'')") != std::string::npos || result.text.find("0x00C3A927") != std::string::npos);
    QVERIFY(result.text.find("'publiÃ©'") != std::string::npos);
    const ColumnReport *title = column(result.report, "posts", "title");
    QVERIFY(title);
    QCOMPARE(title->values, std::uint64_t{10});
    QCOMPARE(title->changed, std::uint64_t{4});
    QCOMPARE(column(result.report, "posts", "meta")->changed, std::uint64_t{4});
    QCOMPARE(column(result.report, "posts", "doc")->changed, std::uint64_t{4});
    QVERIFY(!column(result.report, "posts", "raw"));
    QCOMPARE(table(result.report, "posts")->mixedUpMembers.size(), std::size_t{1});
    QCOMPARE(title->examples.front().how, std::string("latin1"));
}

// The same dump read a byte, or a few bytes, at a time gives the same output.
void TestDumpRewriter::smallReads_data()
{
    QTest::addColumn<std::string>("file");
    QTest::addColumn<int>("step");
    for (const char *file : {"extended.sql", "phpmyadmin.sql", "no-backslash-escapes.sql", "cut.sql"})
        for (const int step : {1, 3, 7})
            QTest::newRow((std::string(file) + " by " + std::to_string(step)).c_str()) << std::string(file) << step;
}

void TestDumpRewriter::smallReads()
{
    QFETCH(std::string, file);
    QFETCH(int, step);
    const std::string dump = fileText(fixture(file));
    const Result whole = rewrite(dump, options());
    const Result pieces = rewrite(dump, options(), static_cast<std::size_t>(step));
    QCOMPARE(pieces.text, whole.text);
    QCOMPARE(pieces.report.problems.size(), whole.report.problems.size());
    // Values repaired side by side come out, and are counted, in the dump's order.
    DumpOptions sideBySide = options();
    sideBySide.workers = 4;
    const Result workers = rewrite(dump, sideBySide, static_cast<std::size_t>(step));
    QCOMPARE(workers.text, whole.text);
    QCOMPARE(workers.report.problems.size(), whole.report.problems.size());
    for (std::size_t t = 0; t < whole.report.tables.size(); ++t)
        for (std::size_t c = 0; c < whole.report.tables[t].columns.size(); ++c) {
            const ColumnReport &one = whole.report.tables[t].columns[c], &four = workers.report.tables[t].columns[c];
            QCOMPARE(four.changed, one.changed);
            QCOMPARE(four.examples.size(), one.examples.size());
            for (std::size_t e = 0; e < one.examples.size(); ++e) {
                QCOMPARE(four.examples[e].line, one.examples[e].line);
                QCOMPARE(four.examples[e].after, one.examples[e].after);
            }
        }
}

// A dump of many batches: the workers' output is the single reader's, batch
// boundaries inside rows and statements included.
void TestDumpRewriter::batchesOfWorkers()
{
    std::string dump = "CREATE TABLE t (id int, a text, b varchar(40));\n";
    for (int statement = 0; statement < 6; ++statement) {
        dump += "INSERT INTO t VALUES ";
        for (int row = 0; row < 40000; ++row)
            dump += (row ? ",(" : "(") + std::to_string(row) + ",'" + (row % 3 ? "CafÃ© n\\'" : "plain ") + std::to_string(row)
                + "','Ã©tÃ© " + std::string(static_cast<std::size_t>(row % 7), 'x') + "')";
        dump += ";\n";
    }
    DumpOptions sideBySide = options();
    sideBySide.workers = 4;
    const Result one = rewrite(dump, options(), 65536);
    const Result four = rewrite(dump, sideBySide, 65536);
    QVERIFY(dump.size() > std::size_t{8} << 20);
    QCOMPARE(four.text, one.text);
    QCOMPARE(column(four.report, "t", "a")->changed, std::uint64_t{26666 * 6});
    QCOMPARE(column(four.report, "t", "b")->changed, column(one.report, "t", "b")->changed);
    QVERIFY(four.text.find("(240,'plain 240','été xx'),(241,'Café n\\'241','été xxx')") != std::string::npos);
}

void TestDumpRewriter::noBackslashEscapes()
{
    const std::string dump = fileText(fixture("no-backslash-escapes.sql"));
    const Result result = rewrite(dump, options());
    QVERIFY(result.report.problems.empty());
    QVERIFY(result.text.find(R"('It''s été \ here','C:\dir\fichier')") != std::string::npos);
    QVERIFY(result.text.find("'Ligne\nsuivante étape'") != std::string::npos);
    // Once the mode is set back, a backslash escapes again.
    QVERIFY(result.text.find(R"('back\'slash é')") != std::string::npos);
    QCOMPARE(column(result.report, "notes", "text")->changed, std::uint64_t{3});
}

// A dump cut inside a literal: the rows before are repaired, the cut one and
// what follows pass through as they are, and nothing is lost.
void TestDumpRewriter::cutDump()
{
    const std::string dump = fileText(fixture("cut.sql"));
    const Result result = rewrite(dump, options());
    QCOMPARE(result.report.problems.size(), std::size_t{1});
    const DumpProblem &problem = result.report.problems.front();
    const std::size_t literal = dump.rfind('\'');
    QCOMPARE(problem.offset, std::uint64_t{literal});
    QCOMPARE(problem.line, static_cast<std::uint64_t>(std::count(dump.begin(), dump.begin() + static_cast<long>(literal), '\n') + 1));
    QVERIFY(result.text.ends_with(dump.substr(dump.find("(3,"))));
    QVERIFY(result.text.find("'Un été à Montréal'") != std::string::npos);
}

// A statement that cannot be read from some point on passes through from
// there; the next statements are read again.
void TestDumpRewriter::unreadableStatement()
{
    const std::string dump = "CREATE TABLE t (a varchar(10), b varchar(10));\n"
                             "SET @a = 1 - 2 / 3 -- a comment\n;\n"
                             "INSERT INTO t VALUES ('CafÃ©','x') garbage ('Ã©','y');\n"
                             "INSERT INTO t (a, nope) VALUES ('CafÃ©','x');\n"
                             "INSERT INTO t VALUES ('CafÃ©','x');\n";
    const Result result = rewrite(dump, options());
    QCOMPARE(result.report.problems.size(), std::size_t{2});
    QCOMPARE(result.report.problems[0].line, std::uint64_t{4});
    QCOMPARE(result.report.problems[1].line, std::uint64_t{5});
    QCOMPARE(result.text, "CREATE TABLE t (a varchar(10), b varchar(10));\n"
                          "SET @a = 1 - 2 / 3 -- a comment\n;\n"
                          "INSERT INTO t VALUES ('Café','x') garbage ('Ã©','y');\n"
                          "INSERT INTO t (a, nope) VALUES ('CafÃ©','x');\n"
                          "INSERT INTO t VALUES ('Café','x');\n");
}

// Statements around the rows: a delimiter of a trigger's, the rest of an
// INSERT after its rows, and statements that only pass through.
void TestDumpRewriter::otherStatements()
{
    const std::string dump = "\xEF\xBB\xBF-- saved with a byte order mark\n"
                             "CREATE TABLE t (a varchar(10), b varbinary(10));\r\n"
                             "DELIMITER ;;\r\n"
                             "/*!50003 CREATE*/ /*!50003 TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET NEW.a = 'Ã©'; */;;\n"
                             "DELIMITER ;\n"
                             "INSERT IGNORE INTO `t` (`b`, `a`) VALUE ('Ã©', 'CafÃ©') ON DUPLICATE KEY UPDATE a = 'Ã©';\n"
                             "REPLACE INTO t VALUES (_utf8mb4'Ã©', X'C3A9'), ('Ã©' /* note */ , -1 / 2);\n"
                             "UPDATE t SET a = 'Ã©';\n";
    const Result result = rewrite(dump, options(), 5);
    QVERIFY(result.report.problems.empty());
    std::string expected = dump;
    for (const auto &[from, to] : {std::pair{"'Ã©', 'CafÃ©')", "'Ã©', 'Café')"}, std::pair{"('Ã©' /*", "('é' /*"}})
        expected.replace(expected.find(from), std::strlen(from), to);
    QCOMPARE(result.text, expected);
}

void TestDumpRewriter::chosenColumns()
{
    const std::string dump = fileText(fixture("extended.sql"));
    DumpOptions settings = options();
    settings.columns = {{"posts", "title"}};
    const Result result = rewrite(dump, settings);
    QVERIFY(result.text.find("'Un été à Montréal'") != std::string::npos);
    QVERIFY(result.text.find("Ligne deux, l\\'Ã©tÃ©") != std::string::npos);
    settings.columns.clear();
    settings.tables = {"other"};
    QCOMPARE(rewrite(dump, settings).text, dump);
}

// A latin1 table holding UTF-8 bytes becomes utf8mb4 with its values as
// their text; a table whose index would grow past InnoDB's limit stays as
// it is.
void TestDumpRewriter::convert()
{
    const std::string dump = fileText(fixture("latin1.sql"));
    const Result plain = rewrite(dump, options());
    const ColumnReport *name = column(plain.report, "legacy", "name");
    QVERIFY(name);
    QCOMPARE(name->utf8Bytes, std::uint64_t{2});
    QCOMPARE(name->converted, std::uint64_t{0});

    DumpOptions settings = options();
    settings.convert = true;
    const Result result = rewrite(dump, settings);
    QVERIFY(result.report.problems.empty());
    QVERIFY(table(result.report, "legacy")->converted);
    QVERIFY(result.text.find(") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;") != std::string::npos);
    QVERIFY(result.text.find("(1,'Café','Un été')") != std::string::npos);
    QVERIFY(result.text.find("(2,'plain','ASCII')") != std::string::npos);
    QCOMPARE(column(result.report, "legacy", "name")->converted, std::uint64_t{2});
    const TableReport *wide = table(result.report, "wide");
    QVERIFY(!wide->converted);
    QVERIFY(wide->conversionRefused.find("code") != std::string::npos);
    QVERIFY(result.text.find("(1,'ÃƒÂœber')") == std::string::npos);
    const std::size_t create = result.text.find("CREATE TABLE `wide`");
    QVERIFY(result.text.find("DEFAULT CHARSET=latin1", create) != std::string::npos);
}

// A file is read twice: the column's family comes from the first read. From
// a stream, each value decides alone.
void TestDumpRewriter::columnFamily()
{
    const DumpReport twice = RepairDump(fixture("extended.sql"), *DumpOutput::Discard(), options(), true);
    QVERIFY(twice.columnFamilies);
    // Titles: two latin1, two cp1251: no family explains four in five.
    QCOMPARE(column(twice, "posts", "title")->columnFamily, std::string());
    const DumpReport nbe = RepairDump(fixture("no-backslash-escapes.sql"), *DumpOutput::Discard(), options(), true);
    QCOMPARE(column(nbe, "notes", "text")->columnFamily, std::string("latin1"));
    const Result once = rewrite(fileText(fixture("no-backslash-escapes.sql")), options());
    QVERIFY(!once.report.columnFamilies);
    QCOMPARE(column(once.report, "notes", "text")->columnFamily, std::string());
}

void TestDumpRewriter::gzipBothWays()
{
    const std::string expected = rewrite(fileText(fixture("extended.sql")), options()).text;
    const QTemporaryDir dir;
    const std::string out = dir.path().toStdString() + "/out.sql.gz";
    {
        const std::unique_ptr<DumpOutput> output = DumpOutput::Open(out);
        RepairDump(fixture("extended.sql.gz"), *output, options(), false);
        output->finish();
    }
    QVERIFY(fileText(out).starts_with("\x1f\x8b"));
    const std::unique_ptr<DumpInput> input = DumpInput::Open(out);
    std::string back(expected.size() + 16, '\0');
    std::size_t got = 0, n = 0;
    while ((n = input->read(back.data() + got, back.size() - got)) > 0)
        got += n;
    back.resize(got);
    QCOMPARE(back, expected);
}

// A file, or a stream, read in parts on several threads gives what one read
// gives, byte for byte and fact for fact, however small the parts.
void TestDumpRewriter::partsAsOneRead_data()
{
    QTest::addColumn<std::string>("file");
    QTest::addColumn<bool>("tallyFirst");
    QTest::addColumn<bool>("convert");
    for (const char *file : {"extended.sql", "skip-extended.sql", "phpmyadmin.sql", "no-backslash-escapes.sql",
                             "latin1.sql", "cut.sql", "awkward"})
        for (const bool tally : {true, false})
            QTest::newRow((std::string(file) + (tally ? ", read twice" : ", read once")).c_str())
                << std::string(file) << tally << (std::string(file) == "latin1.sql");
}

void TestDumpRewriter::partsAsOneRead()
{
    QFETCH(std::string, file);
    QFETCH(bool, tallyFirst);
    QFETCH(bool, convert);
    const QTemporaryDir dir;
    std::string path = fixture(file);
    if (file == "awkward") {
        path = dir.path().toStdString() + "/awkward.sql";
        std::ofstream(path, std::ios::binary) << awkwardDump();
    }
    DumpOptions settings = options();
    settings.convert = convert;
    const Result whole = oneRead(path, settings, tallyFirst);
    QVERIFY(whole.text.size() >= fileText(path).size() / 2);
    for (const std::uint64_t partBytes : {1u, 7u, 64u, 500u, 1u << 20})
        for (const unsigned workers : {1u, 3u}) {
            settings.partBytes = partBytes;
            settings.workers = workers;
            // Some parts read again whole, past the memory for their values.
            settings.repairedBytes = workers == 3 ? 200 : std::size_t{64} << 20;
            MemoryOutput output;
            const DumpReport report = RepairFileInParts(path, output, settings, tallyFirst);
            const std::string where = "parts of " + std::to_string(partBytes) + " on " + std::to_string(workers);
            QVERIFY2(output.bytes() == whole.text, where.c_str());
            QCOMPARE(everything(report), everything(whole.report));
            // From a stream, handed out a few bytes at a time.
            MemoryOutput fromStream;
            const std::string dump = fileText(path);
            const DumpReport streamed = RepairStreamInParts(
                [&] { return std::make_unique<MemoryInput>(dump, 1 + partBytes % 7); }, fromStream, settings, tallyFirst);
            QVERIFY2(fromStream.bytes() == whole.text, ("a stream, " + where).c_str());
            QCOMPARE(everything(streamed), everything(whole.report));
        }
}

// The second read of a file repairs only the values the first changed: a
// value the repair leaves as it is without a column's family stays so with
// any, in every script, mixed up through any family once or twice; and a
// value repaired through one family comes out the same where ties go to it.
void TestDumpRewriter::familyDecidesNoVerdict()
{
    const auto families = kelmora::ClientCharset::all();
    // UTF-8 read as the family's bytes and stored as UTF-8: what a dump of
    // such a column holds.
    const auto mixedUp = [](std::string_view text, const kelmora::ClientCharset &charset) {
        return DumpCharset(charset.name()).toUtf8(text).value_or(std::string());
    };
    std::vector<std::string> texts;
    std::ifstream file(KELMORA_SENTENCES);
    for (std::string line; std::getline(file, line);)
        if (const std::size_t tab = line.find('\t'); !line.empty() && line[0] != '#' && tab != std::string::npos) {
            const std::string sentence = line.substr(tab + 1);
            texts.push_back(sentence);
            for (const kelmora::ClientCharset &charset : families)
                if (std::string once = mixedUp(sentence, charset); !once.empty()) {
                    texts.push_back(once + " " + sentence);
                    texts.push_back(mixedUp(once, charset));
                    // Short pieces, where families tie and the repair may
                    // refuse: the first few characters of a mixed-up word.
                    for (std::size_t end = 1, chars = 0; end < once.size() && chars < 6; ++end)
                        if (!kelmora::utf8::isContinuation(static_cast<unsigned char>(once[end])) && ++chars >= 2)
                            texts.push_back(once.substr(0, end));
                    texts.push_back(std::move(once));
                }
        }
    QVERIFY(texts.size() > 1000);
    std::size_t changed = 0, alone = 0;
    for (const std::string &text : texts) {
        if (text.empty())
            continue;
        const kelmora::MethodRepair any = kelmora::Repaired(kelmora::RepairMethod::Any, text);
        if (any.changed) {
            ++changed;
            // Repaired through one family alone, it is repaired alike where
            // ties go to that family: the second read writes it as the
            // first did.
            if (any.layers.find(',') == std::string::npos) {
                ++alone;
                const std::string family = any.layers.substr(0, any.layers.find(' '));
                const kelmora::MethodRepair preferring =
                    kelmora::Repaired(kelmora::RepairMethod::Any.preferring(family), text);
                QCOMPARE(preferring.text, any.text);
                QCOMPARE(preferring.layers, any.layers);
                QCOMPARE(preferring.how, any.how);
            }
            continue;
        }
        for (const kelmora::ClientCharset &charset : families)
            QVERIFY2(!kelmora::Repaired(kelmora::RepairMethod::Any.preferring(std::string(charset.name())), text).changed,
                     (text + " preferring " + std::string(charset.name())).c_str());
    }
    QVERIFY(changed > texts.size() / 2);
    QVERIFY(alone > changed / 2);
}

// The second read takes what the first kept from a temporary file, which
// is gone afterwards; where none can be made, the read stops and says why.
void TestDumpRewriter::temporaryFolder()
{
    const QTemporaryDir dir;
    const bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray before = qgetenv("TMPDIR");
    qputenv("TMPDIR", dir.path().toUtf8());
    const Result whole = oneRead(fixture("no-backslash-escapes.sql"), options(), true);
    MemoryOutput output;
    RepairFileInParts(fixture("no-backslash-escapes.sql"), output, options(), true);
    QCOMPARE(output.bytes(), whole.text);
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    qputenv("TMPDIR", (dir.path() + "/none").toUtf8());
    MemoryOutput nowhere;
    try {
        RepairFileInParts(fixture("no-backslash-escapes.sql"), nowhere, options(), true);
        QFAIL("read on without a temporary file");
    } catch (const kelmora::EInOutError &error) {
        QVERIFY2(std::string(error.what()).find("temporary") != std::string::npos, error.what());
    }
    if (wasSet)
        qputenv("TMPDIR", before);
    else
        qunsetenv("TMPDIR");
}

// A stream of many megabytes is kept in memory only from the first part not
// yet written: what goes is never asked for again.
void TestDumpRewriter::longStreamInParts()
{
    std::string dump = "CREATE TABLE t (id int, a text, b varchar(40));\n";
    for (int statement = 0; statement < 60; ++statement) {
        if (statement % 10 == 9)
            dump += "CREATE TABLE u" + std::to_string(statement) + " (id int, a text);\n";
        dump += "INSERT INTO t VALUES ";
        for (int row = 0; row < 2500; ++row)
            dump += (row ? ",(" : "(") + std::to_string(row) + ",'" + (row % 10 ? "plain " : "CafÃ© n\\'")
                + std::to_string(row) + "','" + (row % 10 == 5 ? "Ã©tÃ© " : "x ")
                + std::string(static_cast<std::size_t>(row % 7), 'x') + "')";
        dump += ";\n";
    }
    QVERIFY(dump.size() > std::size_t{3} << 20);
    const QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/long.sql";
    std::ofstream(path, std::ios::binary) << dump;
    const Result whole = oneRead(path, options(), true);
    DumpOptions settings = options();
    settings.partBytes = 64 << 10;
    settings.workers = 3;
    MemoryOutput output;
    const DumpReport report = RepairStreamInParts([&] { return std::make_unique<MemoryInput>(dump, 100000); }, output,
                                                  settings, true);
    QVERIFY(output.bytes() == whole.text);
    QCOMPARE(everything(report), everything(whole.report));
}

// A dump that is shorter on its second read than on its first stops the
// read with a message, and writes nothing it could not read.
void TestDumpRewriter::dumpChangedBetweenReads()
{
    const std::string dump = fileText(fixture("no-backslash-escapes.sql"));
    int opened = 0;
    MemoryOutput output;
    try {
        RepairStreamInParts(
            [&] {
                return std::make_unique<MemoryInput>(++opened == 1 ? dump : dump.substr(0, dump.size() / 2), 1000);
            },
            output, options(), true);
        QFAIL("read on past the end of a shorter dump");
    } catch (const kelmora::EInOutError &error) {
        QVERIFY2(std::string(error.what()).find("ended") != std::string::npos
                     || std::string(error.what()).find("shorter") != std::string::npos,
                 error.what());
    }
    QCOMPARE(opened, 2);
    QVERIFY(output.bytes().size() <= dump.size() / 2);
}

QTEST_APPLESS_MAIN(TestDumpRewriter)
#include "tst_DumpRewriter.moc"
