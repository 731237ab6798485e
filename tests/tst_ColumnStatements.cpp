/*
 * Checks the text side of a column job without a server: the SQL that is sent, the lines of a
 * backup file, and whether a character set can hold a given text. The statement rows call the
 * builders while the data table is being filled, so the test itself only compares two strings.
 * Backup lines are tested in both directions, since a restore depends on reading back exactly the
 * bytes that were written.
 */
#include "BackupFile.h"
#include "ColumnJob.h"
#include "ColumnStatements.h"
#include "Exception.h"
#include "TableShape.h"

#include <QtTest>

using namespace kelmora;

Q_DECLARE_METATYPE(std::string)

class TestColumnStatements : public QObject {
    Q_OBJECT

private slots:
    void statements_data();
    void statements();
    void backupLines_data();
    void backupLines();
    void notABackupLine();
    void textAColumnCanHold_data();
    void textAColumnCanHold();
};

void TestColumnStatements::statements_data()
{
    QTest::addColumn<std::string>("built");
    QTest::addColumn<std::string>("expected");
    // The backquote in the table name has to come out doubled in every statement; left single, it
    // would end the quoted name early.
    const ColumnRef ref{"shop", "we`ird", "name"};
    // With no last key there is no WHERE clause, and the walk starts at the lowest key.
    QTest::newRow("first page") << PageStatement(ref, {"id"}, {}, 500)
                                << std::string("SELECT `id`, `name` FROM `shop`.`we``ird` ORDER BY `id` LIMIT 500");
    // Key values arrive as finished SQL literals and are pasted in unchanged. The condition spells
    // out "after (1, 'x', FF)" one column at a time: a larger `a`, or the same `a` and a larger
    // `b`, or both the same and a larger `c`.
    QTest::newRow("next page, composite key")
        << PageStatement(ref, {"a", "b", "c"}, {"1", "'x'", "X'FF'"}, 10)
        << std::string("SELECT `a`, `b`, `c`, `name` FROM `shop`.`we``ird` WHERE (`a` > 1) OR (`a` = 1 AND `b` > 'x')"
                       " OR (`a` = 1 AND `b` = 'x' AND `c` > X'FF') ORDER BY `a`, `b`, `c` LIMIT 10");
    // The last argument adds FOR UPDATE, which keeps other transactions from changing the rows
    // between the comparison and the write.
    QTest::newRow("locked rows") << RowsStatement(ref, {"id"}, {{"1"}, {"2"}}, true)
                                 << std::string("SELECT `id`, `name` FROM `shop`.`we``ird` WHERE `id` IN (1, 2) FOR UPDATE");
    QTest::newRow("rows, composite key")
        << RowsStatement(ref, {"a", "b"}, {{"1", "'x'"}, {"2", "'y'"}}, false)
        << std::string("SELECT `a`, `b`, `name` FROM `shop`.`we``ird` WHERE (`a`, `b`) IN ((1, 'x'), (2, 'y'))");
    // With the old value left empty, the subquery has no column `o` and the join has no guard, so
    // the row is written whatever it holds.
    QTest::newRow("update of one row")
        << UpdateStatement(ref, {"id"}, {}, {{{"7"}, "'new'", {}}})
        << std::string("UPDATE `shop`.`we``ird` AS target JOIN (SELECT 7 AS k0, 'new' AS v) AS chunk"
                       " ON target.`id` = chunk.k0 SET target.`name` = chunk.v");
    // The old text is converted to the column's character set before its bytes are compared: "é"
    // is E9 in latin1 but C3 A9 in UTF-8, so unconverted bytes would never match. Each change
    // lists the new value before the old one, while the subquery puts the old one first.
    QTest::newRow("update guarded by the old value")
        << UpdateStatement(ref, {"id"}, {}, {{{"7"}, "'new'", "'old'"}, {{"8"}, "'n8'", "'o8'"}}, "latin1")
        << std::string("UPDATE `shop`.`we``ird` AS target JOIN (SELECT 7 AS k0, 'old' AS o, 'new' AS v"
                       " UNION ALL VALUES (8, 'o8', 'n8')) AS chunk ON target.`id` = chunk.k0"
                       " AND CAST(target.`name` AS BINARY) = CAST(CONVERT(chunk.o USING latin1) AS BINARY)"
                       " SET target.`name` = chunk.v");
    // Only the first row of the subquery names its columns; the rows after it match by position,
    // so their order of keys and value must be the same.
    QTest::newRow("update of a chunk, self-updating column kept")
        << UpdateStatement(ref, {"a", "b"}, {"changed"}, {{{"1", "'x'"}, "'n1'", {}}, {{"2", "'y'"}, "'n2'", {}}, {{"3", "'z'"}, "'n3'", {}}})
        << std::string("UPDATE `shop`.`we``ird` AS target JOIN (SELECT 1 AS k0, 'x' AS k1, 'n1' AS v"
                       " UNION ALL VALUES (2, 'y', 'n2'), (3, 'z', 'n3')) AS chunk"
                       " ON target.`a` = chunk.k0 AND target.`b` = chunk.k1"
                       " SET target.`name` = chunk.v, target.`changed` = target.`changed`");
}

void TestColumnStatements::statements()
{
    QFETCH(std::string, built);
    QFETCH(std::string, expected);
    QCOMPARE(built, expected);
}

void TestColumnStatements::backupLines_data()
{
    QTest::addColumn<std::string>("line");
    QTest::addColumn<std::vector<std::string>>("key");
    QTest::addColumn<std::string>("before");
    QTest::addColumn<std::string>("after");
    QTest::newRow("plain") << std::string(R"({"database":"shop","table":"t","column":"c","key":{"id":"7"},"old":"CafÃ©","new":"Café"})")
                           << std::vector<std::string>{"7"} << std::string("CafÃ©") << std::string("Café");
    // The newline is written as an escape, which keeps each entry on a single line of the file.
    QTest::newRow("escapes") << std::string(R"({"database":"shop","table":"t","column":"c","key":{"id":"a\"b\\c"},"old":"x\u000a\u0001y","new":"z"})")
                             << std::vector<std::string>{"a\"b\\c"} << std::string("x\n\x01y") << std::string("z");
    // The byte FF cannot occur in UTF-8, so the key cannot be a JSON string and is written as an
    // object with hex digits. The length of 3 is needed because of the zero byte in the middle.
    QTest::newRow("bytes that are not UTF-8")
        << std::string(R"({"database":"shop","table":"t","column":"c","key":{"id":{"hex":"ff00c3"}},"old":"a","new":"b"})")
        << std::vector<std::string>{std::string("\xff\x00\xc3", 3)} << std::string("a") << std::string("b");
}

// A backup line says what was written and reads back to the same bytes.
void TestColumnStatements::backupLines()
{
    QFETCH(std::string, line);
    QFETCH(std::vector<std::string>, key);
    QFETCH(std::string, before);
    QFETCH(std::string, after);
    const BackupEntry entry{{"shop", "t", "c"}, {"id"}, {key, before, after}};
    // The built line ends with a newline, while the parser is given the line without one.
    QCOMPARE(BackupLine(entry), line + "\n");
    const BackupEntry read = ParseBackupLine(line, "here");
    // Joining the three names checks them with one comparison.
    QCOMPARE(read.ref.database + read.ref.table + read.ref.column, std::string("shoptc"));
    QCOMPARE(read.keyColumns, std::vector<std::string>{"id"});
    QCOMPARE(read.change.key, key);
    QCOMPARE(read.change.before, before);
    QCOMPARE(read.change.after, after);
}

void TestColumnStatements::notABackupLine()
{
    // Besides text that is no JSON object of this shape, the list has an entry with no key
    // columns, which could not find a row, and a hex value with an odd number of digits, which is
    // not whole bytes.
    for (const char *line : {"", "{}", "not json", R"({"database":"d","table":"t","column":"c","key":{},"old":"a","new":"b"})",
                             R"({"database":"d","table":"t","column":"c","key":{"id":{"hex":"f"}},"old":"a","new":"b"})"}) {
        try {
            ParseBackupLine(line, "file, line 3");
            QFAIL(line);
        } catch (const EInOutError &e) {
            // The second argument of ParseBackupLine opens the message, so the user learns which
            // line of which file was refused.
            QCOMPARE(e.message(), std::string("file, line 3: not a line of a Kelmora backup."));
        }
    }
}

void TestColumnStatements::textAColumnCanHold_data()
{
    QTest::addColumn<std::string>("charset");
    QTest::addColumn<std::string>("text");
    QTest::addColumn<bool>("holds");
    // The server's latin1 is really Windows-1252, which is why the euro sign fits.
    QTest::newRow("latin1, Windows-1252 letters") << std::string("latin1") << std::string("Café 20 €") << true;
    QTest::newRow("latin1, Cyrillic") << std::string("latin1") << std::string("мир") << false;
    QTest::newRow("cp1251, Cyrillic") << std::string("cp1251") << std::string("мир") << true;
    // utf8mb3 stores at most three bytes per character and this one takes four. A single such
    // character is enough to refuse the whole text.
    QTest::newRow("utf8mb3, beyond U+FFFF") << std::string("utf8mb3") << std::string("ok \xF0\x9F\x98\x80") << false;
    QTest::newRow("utf8mb3, Cyrillic") << std::string("utf8mb3") << std::string("мир") << true;
    QTest::newRow("utf8mb4, beyond U+FFFF") << std::string("utf8mb4") << std::string("\xF0\x9F\x98\x80") << true;
}

void TestColumnStatements::textAColumnCanHold()
{
    QFETCH(std::string, charset);
    QFETCH(std::string, text);
    QFETCH(bool, holds);
    QCOMPARE(CanHold(charset, text), holds);
}

QTEST_APPLESS_MAIN(TestColumnStatements)
#include "tst_ColumnStatements.moc"
