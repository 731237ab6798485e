/*
 * Plans a repair of the text columns of a small database with one table left out, damages one
 * planned column before the plan runs, then carries the plan out. The plan is a list of columns
 * that goes from PlanDatabaseFix to ExecuteDatabaseFix, which leaves an error or a tally in its
 * entries. The checks then compare those entries with what the tables on the server hold.
 */
#include "BatchConnection.h"
#include "DatabaseFix.h"
#include "Exception.h"
#include "support/JobSettings.h"
#include "support/Sandbox.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kelmora;

namespace {

const std::string Broken = "Caf\xC3\x83\xC2\xA9"; // "CafÃ©"
const std::string Fixed = "Caf\xC3\xA9";          // "Café"

} // namespace

class TestDatabaseFix : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void failingColumnNamedOthersGoOn();

private:
    std::unique_ptr<sandbox::Admin> admin_;
    QTemporaryDir dir_;
};

void TestDatabaseFix::initTestCase()
{
    admin_ = std::make_unique<sandbox::Admin>();
}

// A column that cannot be fixed keeps its error, and the columns after it
// are fixed all the same, into the one backup.
void TestDatabaseFix::failingColumnNamedOthersGoOn()
{
    const std::string db = admin_->freshDatabase("dbfix");
    const std::string b = admin_->quote(Broken);
    for (const char *table : {"a", "b", "c"}) {
        admin_->exec("CREATE TABLE `" + db + "`." + table + " (id INT PRIMARY KEY, v TEXT, w TEXT)");
        // Row 1 is broken in v and row 2 in w, so each text column has exactly one value to
        // repair, hence the tally of 1 checked below.
        admin_->exec("INSERT INTO `" + db + "`." + table + " VALUES (1, " + b + ", 'x'), (2, 'y', " + b + ")");
    }
    BatchConnection connection(sandbox::jobSettings(db));
    DatabaseFix fix = PlanDatabaseFix(connection, {}, RepairMethod::Any, {{}, {"c"}, {}}, {}, 3, 1, nullptr, nullptr);
    QStringList planned;
    for (const ColumnFix &column : fix.columns)
        planned << QString::fromStdString(column.scan.table + "." + column.scan.column);
    QCOMPARE(planned, (QStringList{"a.v", "a.w", "b.v", "b.w"}));

    // The plan still lists a.w at index 1, so executing it has to fail there, while indexes 0, 2
    // and 3 (a.v, b.v, b.w) go on.
    admin_->exec("ALTER TABLE `" + db + "`.a DROP COLUMN w");
    WriteOptions options;
    options.backupPath = dir_.filePath("all.jsonl").toStdString();
    ExecuteDatabaseFix(connection, {}, RepairMethod::Any, options, nullptr, 1, nullptr, nullptr, fix);
    QVERIFY(fix.columns[1].error);
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, std::rethrow_exception(fix.columns[1].error));
    for (const std::size_t i : {0U, 2U, 3U}) {
        QVERIFY(!fix.columns[i].error);
        QCOMPARE(fix.columns[i].tally.outcome.written, std::uint64_t{1});
    }
    QCOMPARE(admin_->rows("SELECT v, w FROM `" + db + "`.b ORDER BY id"),
             (std::vector<sandbox::Row>{{Fixed, "x"}, {"y", Fixed}}));
    QCOMPARE(admin_->value("SELECT v FROM `" + db + "`.a WHERE id = 1"), std::optional(Fixed));
    QCOMPARE(admin_->value("SELECT v FROM `" + db + "`.c WHERE id = 1"), std::optional(Broken));
}

QTEST_GUILESS_MAIN(TestDatabaseFix)
#include "tst_DatabaseFix.moc"
