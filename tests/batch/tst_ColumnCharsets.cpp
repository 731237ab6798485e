#include "BatchConnection.h"
#include "CodePage.h"
#include "ColumnJob.h"
#include "RepairMojibake.h"
#include "support/JobSettings.h"
#include "support/Sandbox.h"

#include <QtTest>

#include <cstdint>
#include <memory>
#include <set>
#include <tuple>

using namespace kelmora;

Q_DECLARE_METATYPE(std::string)

namespace {

// The UTF-8 of `text` read as Windows-1252 (the server's latin1) and encoded
// as UTF-8 again.
std::string mixedUp(std::string_view text)
{
    return toUtf8(text, CodePageWindows1252);
}

// What the columns were meant to hold; each is stored mixed up, where the
// column holds that.
const std::vector<std::string> &intendedTexts()
{
    static const std::vector<std::string> texts = {
        "Caf\xC3\xA9",                                    // "Café"
        "ok \xF0\x9F\x98\x80",                            // "ok 😀": in no set but the 4-byte Unicode ones
        "\xC3\xBD",                                       // "ý": in latin1, not latin5
        "\xC4\xB0stanbul",                                // "İstanbul": in latin5, not latin1 or latin2
        "20\xC2\xB0" "C",                                 // "20°C": in latin2 as well as its mixed-up form
        "\xC2\xA7 5",                                     // "§ 5"
        "\xD0\xBC\xD0\xB8\xD1\x80",                       // "мир"
        "\xCE\xA8\xCF\x85\xCF\x87\xCE\xAE",               // "Ψυχή"
    };
    return texts;
}

} // namespace

// Column jobs on columns of several character sets, on servers with and
// without strict mode: a repair the column cannot hold is never planned, and
// the server never stores a "?" for one.
class TestColumnCharsets : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void repairsOnlyWhatTheColumnHolds_data();
    void repairsOnlyWhatTheColumnHolds();

private:
    // Whether a column of `charset` gives `text` back unchanged after an
    // INSERT without strict mode, which stores what it can.
    bool stores(const std::string &charset, const std::string &text);

    std::unique_ptr<sandbox::Admin> admin_;
    std::string db_;
    std::set<std::string> scratchTables_;
};

void TestColumnCharsets::initTestCase()
{
    admin_ = std::make_unique<sandbox::Admin>();
    db_ = admin_->freshDatabase("charsets");
    admin_->exec("SET SESSION sql_mode = ''");
}

bool TestColumnCharsets::stores(const std::string &charset, const std::string &text)
{
    const std::string table = "`" + db_ + "`.`scratch_" + charset + "`";
    if (scratchTables_.insert(charset).second)
        admin_->exec("CREATE TABLE " + table + " (i INT AUTO_INCREMENT PRIMARY KEY, v TEXT CHARACTER SET " + charset
                     + ")");
    admin_->exec("INSERT INTO " + table + " (v) VALUES (" + admin_->quote(text) + ")");
    return admin_->value("SELECT v FROM " + table + " WHERE i = LAST_INSERT_ID()") == text;
}

void TestColumnCharsets::repairsOnlyWhatTheColumnHolds_data()
{
    QTest::addColumn<std::string>("charset");
    QTest::addColumn<bool>("strict");
    // Whether some of the mixed-up texts the column holds have a repair it
    // holds, and some a repair it does not. A cp1251 column holds no text
    // mixed up through Windows-1252: every mixed-up sequence starts with a
    // Latin-1 letter (Â to ô), and cp1251 has none.
    QTest::addColumn<bool>("someHeld");
    QTest::addColumn<bool>("someNotHeld");
    const std::vector<std::tuple<const char *, bool, bool>> sets = {
        {"latin1", true, true},   {"latin2", true, true}, {"latin5", true, true},
        {"cp1251", false, false}, {"ucs2", true, true},   {"utf8mb3", true, true},
    };
    for (const auto &[charset, held, notHeld] : sets) {
        for (const bool strict : {true, false}) {
            QTest::addRow("%s, %s", charset, strict ? "strict" : "no sql_mode")
                << std::string(charset) << strict << held << notHeld;
        }
    }
}

void TestColumnCharsets::repairsOnlyWhatTheColumnHolds()
{
    QFETCH(std::string, charset);
    QFETCH(bool, strict);
    QFETCH(bool, someHeld);
    QFETCH(bool, someNotHeld);

    const std::string tableName = "t_" + charset + (strict ? "_strict" : "_loose");
    const std::string table = "`" + db_ + "`.`" + tableName + "`";
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, v VARCHAR(100) CHARACTER SET " + charset + ")");
    std::vector<std::string> stored, expected;
    std::uint64_t held = 0, notHeld = 0;
    for (const std::string &text : intendedTexts()) {
        const std::string value = mixedUp(text);
        if (!stores(charset, value))
            continue;
        const std::string repaired = RepairMojibake(value);
        QCOMPARE(repaired, text);
        const bool fits = stores(charset, repaired);
        ++(fits ? held : notHeld);
        admin_->exec("INSERT INTO " + table + " VALUES (" + std::to_string(stored.size()) + ", "
                     + admin_->quote(value) + ")");
        stored.push_back(value);
        expected.push_back(fits ? repaired : value);
    }
    // Text that needs no repair, in the column's own letters where it has any.
    for (const std::string &text : {std::string("plain"), intendedTexts()[0], intendedTexts()[6]}) {
        if (!stores(charset, text))
            continue;
        admin_->exec("INSERT INTO " + table + " VALUES (" + std::to_string(stored.size()) + ", "
                     + admin_->quote(text) + ")");
        stored.push_back(text);
        expected.push_back(text);
    }
    QCOMPARE(held > 0, someHeld);
    QCOMPARE(notHeld > 0, someNotHeld);

    const std::string usual = admin_->value("SELECT @@GLOBAL.sql_mode").value();
    admin_->exec(strict ? "SET GLOBAL sql_mode = 'STRICT_TRANS_TABLES'" : "SET GLOBAL sql_mode = ''");
    std::unique_ptr<BatchConnection> connection;
    {
        // The job's connection takes the server's mode as it logs in.
        const auto restore = qScopeGuard([&] { admin_->exec("SET GLOBAL sql_mode = " + admin_->quote(usual)); });
        connection = std::make_unique<BatchConnection>(sandbox::jobSettings(db_));
    }
    FixTally tally;
    FixColumn(*connection, ColumnRef{db_, tableName, "v"}, RepairMethod::Any, WriteOptions{}, nullptr, nullptr,
              tally);

    // Each value is the old one or its repair, never one the server made up.
    const std::vector<sandbox::Row> rows = admin_->rows("SELECT v FROM " + table + " ORDER BY id");
    QCOMPARE(rows.size(), stored.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string now = rows[i][0].value();
        QVERIFY2(now == stored[i] || now == RepairMojibake(stored[i]), now.c_str());
        QCOMPARE(now, expected[i]);
    }
    QCOMPARE(tally.rows, static_cast<std::uint64_t>(stored.size()));
    QCOMPARE(tally.changed, held);
    QCOMPARE(tally.outcome.written, held);
    // A repair the column cannot hold was never planned, so never refused.
    QCOMPARE(tally.outcome.failed, std::uint64_t{0});
    QCOMPARE(tally.outcome.conflicts, std::uint64_t{0});
}

QTEST_APPLESS_MAIN(TestColumnCharsets)
#include "tst_ColumnCharsets.moc"
