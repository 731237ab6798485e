/*
 * Checks what FindStatementTable() reads out of one SQL statement: whether it is a SELECT, and the
 * single table its rows come from. Qt Test runs scan() once for each row that scan_data() adds,
 * and scan() fetches the values by column name, so names and types must agree in both. An empty
 * expected identifier stands for a statement that yields no single table.
 */
#include "TableIdentifier.h"

#include <QtTest>

using namespace kelmora;

class TestTableIdentifier : public QObject {
    Q_OBJECT

private slots:
    void scan_data();
    void scan();
};

void TestTableIdentifier::scan_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("isSelect");
    QTest::addColumn<QString>("identifier");
    // The identifier is expected as the statement spells it, backticks included.
    QTest::newRow("select all") << "select * from `t`" << true << "`t`";
    QTest::newRow("keywords in any case") << "SeLeCt * FrOm people WHERE id=1" << true << "people";
    QTest::newRow("quoted with blank") << "select * from `my table`" << true << "`my table`";
    QTest::newRow("doubled backtick") << "select * from `we``ird`" << true << "`we``ird`";
    QTest::newRow("reserved word") << "select * from `order` order by 1" << true << "`order`";
    QTest::newRow("schema qualified") << "select * from db.t where a=1" << true << "db.t";
    QTest::newRow("schema qualified, quoted") << "select * from `d b`.`t x`" << true << "`d b`.`t x`";
    QTest::newRow("double-quoted") << "select * from \"t\"" << true << "\"t\"";
    QTest::newRow("columns listed") << "select a, b, (c+1) from t" << true << "t";
    QTest::newRow("join") << "select * from a join b on a.id=b.id" << true << "";
    QTest::newRow("left join") << "select * from a left join b using (id)" << true << "";
    QTest::newRow("comma") << "select * from a, b" << true << "";
    QTest::newRow("group after table") << "select * from a (x)" << true << "";
    // This comma comes after WHERE, inside the IN list, so it adds no second table.
    QTest::newRow("comma after where is fine") << "select * from a where x in (1,2)" << true << "a";
    // Finding WHERE must not end the scan: the UNION behind it still rules out a single table.
    QTest::newRow("union") << "select * from a where x=1 union select * from b" << true << "";
    QTest::newRow("subquery in from") << "select * from (select 1) as s" << true << "";
    QTest::newRow("quoted keyword inside") << "select 'from x' from t" << true << "t";
    // C++ reduces \\' to \', so the SQL literal holds a doubled and a backslashed quote, and its
    // "from" starts no clause.
    QTest::newRow("escaped quote inside") << "select 'it''s \\' from' from t" << true << "t";
    QTest::newRow("trailing semicolon") << "select * from t;" << true << "t";
    QTest::newRow("limit") << "select * from t limit 5" << true << "t";
    QTest::newRow("update") << "update t set a=1" << false << "";
    QTest::newRow("show") << "show tables" << false << "";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("no table") << "select 1" << true << "";
}

void TestTableIdentifier::scan()
{
    QFETCH(QString, sql);
    QFETCH(bool, isSelect);
    QFETCH(QString, identifier);
    const StatementTable table = FindStatementTable(sql.toStdString());
    QCOMPARE(table.isSelect, isSelect);
    QCOMPARE(QString::fromStdString(table.identifier), identifier);
    // Needs no column of its own: "db.t" expects true, "" expects false, even for a SELECT.
    QCOMPARE(table.updatable(), !identifier.isEmpty());
}

QTEST_APPLESS_MAIN(TestTableIdentifier)
#include "tst_TableIdentifier.moc"
