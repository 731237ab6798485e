/*
 * Checks the SQL text that the statement builders return, without a server. The builders run while
 * the data table is being filled, and `statements` then compares each result with the literal text
 * beside it and looks for words that would tie it to MariaDB. Key values and texts go in as
 * finished SQL literals, so quoting them is up to the caller. A second pair of slots checks how a
 * column's EXTRA text is read.
 */
#include "ColumnRef.h"
#include "ColumnStatements.h"
#include "Exception.h"
#include "TableShape.h"

#include <QtTest>

using namespace kelmora;

// Lets the data tables below carry std::string values in QVariants.
Q_DECLARE_METATYPE(std::string)

class TestColumnStatements : public QObject {
    Q_OBJECT

private slots:
    void statements_data();
    void statements();
    void generatedColumns_data();
    void generatedColumns();
};

namespace {

// Number is the default kind because most keys here are plain integers; the other fields of
// KeyPart keep their defaults.
KeyPart part(std::string name, KeyKind kind = KeyKind::Number)
{
    KeyPart key;
    key.name = std::move(name);
    key.kind = kind;
    return key;
}

// Syntax that MariaDB accepts and MySQL 5.7 or 8 does not (or spells
// otherwise): a table value constructor, RETURNING, sequences.
bool onlyMariaDb(const std::string &sql)
{
    // A plain, case-sensitive search. The ordinary "VALUES (1, 2" of an INSERT and the "UNION ALL
    // SELECT" of an update match none of these words.
    for (const char *word : {"UNION ALL VALUES", "(VALUES", "VALUES ROW", "RETURNING", "NEXTVAL", "LASTVAL", "EXCEPT",
                             "INTERSECT"})
        if (sql.find(word) != std::string::npos)
            return true;
    return false;
}

} // namespace

void TestColumnStatements::statements_data()
{
    QTest::addColumn<std::string>("built");
    QTest::addColumn<std::string>("expected");
    // The backtick in the table name must come out doubled, as `we``ird`, in each statement that
    // names the table.
    const ColumnRef ref{"shop", "we`ird", "name"};
    const std::vector<KeyPart> id{part("id")};
    const std::vector<KeyPart> abc{part("a"), part("b", KeyKind::Text), part("c", KeyKind::Bytes)};
    // With no last key given, there is no WHERE at all.
    QTest::newRow("first page") << PageStatement(ref, id, {}, 500)
                                << std::string("SELECT `id`, `name` FROM `shop`.`we``ird` ORDER BY `id` LIMIT 500");
    // Starts strictly after the last key read, (1, 'x', X'FF'). A row (1, 'y', X'00') passes by
    // the second branch although its `c` is smaller, and the last row itself is not read again.
    QTest::newRow("next page, composite key")
        << PageStatement(ref, abc, {"1", "'x'", "X'FF'"}, 10)
        << std::string("SELECT `a`, `b`, `c`, `name` FROM `shop`.`we``ird` WHERE (`a` > 1) OR (`a` = 1 AND `b` > 'x')"
                       " OR (`a` = 1 AND `b` = 'x' AND `c` > X'FF') ORDER BY `a`, `b`, `c` LIMIT 10");
    // Only the select list has +0. An ENUM compared with a number or sorted already goes by its
    // number, so the bare column agrees with the 2 that was read.
    QTest::newRow("an ENUM part read as its number, ordered as the index")
        << PageStatement(ref, {part("e", KeyKind::Ordinal), part("n")}, {"2", "7"}, 10)
        << std::string("SELECT `e`+0, `n`, `name` FROM `shop`.`we``ird` WHERE (`e` > 2) OR (`e` = 2 AND `n` > 7)"
                       " ORDER BY `e`, `n` LIMIT 10");
    // The lower bound is exclusive and the upper one inclusive: (1, 5) is out, (3, 2) is in, (3,
    // 3) is out. A part that starts after (3, 2) therefore neither skips nor repeats a row. AND
    // binds tighter than OR, hence the outer parentheses.
    QTest::newRow("a worker's part of the key range")
        << PageStatement(ref, {part("a"), part("b")}, {"1", "5"}, 10, {"3", "2"})
        << std::string("SELECT `a`, `b`, `name` FROM `shop`.`we``ird` WHERE ((`a` > 1) OR (`a` = 1 AND `b` > 5))"
                       " AND ((`a` < 3) OR (`a` = 3 AND `b` <= 2)) ORDER BY `a`, `b` LIMIT 10");
    QTest::newRow("the first part") << PageStatement(ref, id, {}, 10, {"500"})
                                    << std::string("SELECT `id`, `name` FROM `shop`.`we``ird` WHERE (`id` <= 500)"
                                                   " ORDER BY `id` LIMIT 10");
    // Skips 250,000 rows in key order and returns the key of the next one, without the text
    // column.
    QTest::newRow("where parts meet") << KeyAtStatement(ref, {part("e", KeyKind::Ordinal), part("n")}, 250000)
                                      << std::string("SELECT `e`+0, `n` FROM `shop`.`we``ird` ORDER BY `e`, `n`"
                                                     " LIMIT 1 OFFSET 250000");
    QTest::newRow("locked rows") << RowsStatement(ref, id, {{"1"}, {"2"}}, true)
                                 << std::string("SELECT `id`, `name` FROM `shop`.`we``ird` WHERE `id` IN (1, 2) FOR UPDATE");
    // A composite key is matched as a row value. The last argument is false here, so FOR UPDATE is
    // left off.
    QTest::newRow("rows, composite key")
        << RowsStatement(ref, {part("a"), part("b", KeyKind::Ordinal)}, {{"1", "3"}, {"2", "1"}}, false)
        << std::string("SELECT `a`, `b`+0, `name` FROM `shop`.`we``ird` WHERE (`a`, `b`) IN ((1, 3), (2, 1))");
    // The row is given as key, new, old, but selected as key, old, new. The join also asks for the
    // old value, so a row changed since it was read is left alone. Comparing as BINARY keeps the
    // collation from treating "a" and "A" as equal, and the old text is first converted to the
    // column's character set so that the bytes can match.
    QTest::newRow("update of one row")
        << UpdateStatement(ref, id, {}, {{{"7"}, "'new'", "'old'"}}, "utf8mb4")
        << std::string("UPDATE `shop`.`we``ird` AS target JOIN (SELECT 7 AS k0, 'old' AS o, 'new' AS v) AS chunk"
                       " ON target.`id` = chunk.k0"
                       " AND CAST(target.`name` AS BINARY) = CAST(CONVERT(chunk.o USING utf8mb4) AS BINARY)"
                       " SET target.`name` = chunk.v");
    // Only the first SELECT names the columns, since a UNION takes its names from there. Assigning
    // `changed` to itself stops an ON UPDATE timestamp from moving.
    QTest::newRow("update of a chunk, composite key, self-updating column kept")
        << UpdateStatement(ref, {part("a"), part("b", KeyKind::Text)}, {"changed"},
                           {{{"1", "'x'"}, "'n1'", "'o1'"}, {{"2", "'y'"}, "'n2'", "'o2'"}, {{"3", "'z'"}, "'n3'", "'o3'"}},
                           "latin1")
        << std::string("UPDATE `shop`.`we``ird` AS target JOIN (SELECT 1 AS k0, 'x' AS k1, 'o1' AS o, 'n1' AS v"
                       " UNION ALL SELECT 2, 'y', 'o2', 'n2' UNION ALL SELECT 3, 'z', 'o3', 'n3') AS chunk"
                       " ON target.`a` = chunk.k0 AND target.`b` = chunk.k1"
                       " AND CAST(target.`name` AS BINARY) = CAST(CONVERT(chunk.o USING latin1) AS BINARY)"
                       " SET target.`name` = chunk.v, target.`changed` = target.`changed`");
    // LIMIT 0 copies the key's column types but no rows. `e` is selected without +0, which would
    // turn the ENUM into a number.
    QTest::newRow("chunk table made with the key's own types")
        << ChunkTable::Create(ref, {part("a"), part("e", KeyKind::Ordinal)}, "Aria")
        << std::string("CREATE TEMPORARY TABLE `kelmora_chunk_rows` (o LONGTEXT CHARACTER SET utf8mb4,"
                       " v LONGTEXT CHARACTER SET utf8mb4) ENGINE=Aria SELECT `a` AS k0, `e` AS k1"
                       " FROM `shop`.`we``ird` LIMIT 0");
    // The column list matters: CREATE ... SELECT puts the declared `o` and `v` before the selected
    // keys, so values given by position alone would land in the wrong columns.
    QTest::newRow("chunk table filled")
        << ChunkTable::Fill({part("a"), part("e", KeyKind::Ordinal)}, {{{"1", "2"}, "'n1'", "'o1'"}, {{"3", "1"}, "'n3'", "'o3'"}})
        << std::string("INSERT INTO `kelmora_chunk_rows` (k0, k1, o, v) VALUES (1, 2, 'o1', 'n1'), (3, 1, 'o3', 'n3')");
    // The chunk table keeps its texts in utf8mb4, so the old one is converted to the target
    // column's set, here cp1251, before the bytes are compared.
    QTest::newRow("update from the chunk table")
        << ChunkTable::Update(ref, id, {}, "cp1251")
        << std::string("UPDATE `shop`.`we``ird` AS target JOIN `kelmora_chunk_rows` AS chunk ON target.`id` = chunk.k0"
                       " AND CAST(target.`name` AS BINARY) = CAST(CONVERT(chunk.o USING cp1251) AS BINARY)"
                       " SET target.`name` = chunk.v");
}

// Each statement is the one expected, in syntax every supported server takes.
void TestColumnStatements::statements()
{
    QFETCH(std::string, built);
    QFETCH(std::string, expected);
    QCOMPARE(built, expected);
    // At this point `built` equals `expected`, so this also guards the expectations: changing one
    // together with its builder cannot let MariaDB-only syntax in.
    QVERIFY(!onlyMariaDb(built));
}

void TestColumnStatements::generatedColumns_data()
{
    QTest::addColumn<std::string>("extra");
    QTest::addColumn<bool>("generated");
    QTest::newRow("MariaDB virtual") << std::string("VIRTUAL GENERATED") << true;
    QTest::newRow("MariaDB and MySQL stored") << std::string("STORED GENERATED") << true;
    QTest::newRow("persistent") << std::string("PERSISTENT GENERATED") << true;
    // Contains GENERATED, but after an underscore and not as a word of its own, so a simple search
    // for it would wrongly give true.
    QTest::newRow("MySQL default expression") << std::string("DEFAULT_GENERATED") << false;
    QTest::newRow("MySQL default with update")
        << std::string("DEFAULT_GENERATED on update CURRENT_TIMESTAMP") << false;
    QTest::newRow("MariaDB on update") << std::string("on update current_timestamp()") << false;
    // An ordinary column has an empty EXTRA and counts as writable.
    QTest::newRow("nothing") << std::string() << false;
}

// MySQL's DEFAULT_GENERATED marks a column with a default expression, which
// a job may write; only a generated column is left alone.
void TestColumnStatements::generatedColumns()
{
    QFETCH(std::string, extra);
    QFETCH(bool, generated);
    QCOMPARE(IsGeneratedExtra(extra), generated);
}

QTEST_APPLESS_MAIN(TestColumnStatements)
#include "tst_ColumnStatements.moc"
