/*
 * These tests hold CharsetFit's answers against what a real server does with the same text. The
 * admin session, running without strict mode, stores a text and reads it back, and that result is
 * the reference for both `holds` and `localAnswer`. `holds` itself runs over a separate
 * BatchConnection, whose statements the admin session looks up by thread id, so tests can also
 * count and measure the round trips. The sessions, the database and the set of tables already made
 * are shared by all tests, so `initTestCase` has to succeed first.
 */
#include "BatchConnection.h"
#include "CharsetFit.h"
#include "Exception.h"
#include "support/JobSettings.h"
#include "support/Sandbox.h"

#include <QtTest>

#include <algorithm>
#include <memory>
#include <set>

using namespace kelmora;

// QtTest carries the values of a data table in QVariants, so `addColumn` and `QFETCH` need
// std::string registered as a metatype.
Q_DECLARE_METATYPE(std::string)

namespace {

std::string repeat(std::string_view text, std::size_t times)
{
    std::string result;
    for (std::size_t i = 0; i < times; ++i)
        result += text;
    return result;
}

// Goes by the wording of the statement: either mark is enough. The tests that count or measure
// round trips depend on this spelling.
bool asksRoundTrip(const std::string &statement)
{
    return statement.find("UNION ALL") != std::string::npos || statement.find(" AS i, ") != std::string::npos;
}

} // namespace

class TestCharsetFit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void holdsWhatTheServerStores_data();
    void holdsWhatTheServerStores();
    void localAnswersAgreeWithTheServer();
    void manyTextsInOneStatement();
    void statementsStayUnderThePacketLimit();
    void charsetNameOutsideSqlRefused();

private:
    // Whether a column of `charset` gives `text` back unchanged after an
    // INSERT without strict mode, which stores "?" (or whatever the server
    // converts to) where a strict one would refuse.
    bool storedUnchanged(const std::string &charset, const std::string &text);
    // The round trips a connection asked for, in order.
    std::vector<std::string> roundTripStatements(const BatchConnection &connection);

    std::unique_ptr<sandbox::Admin> admin_;
    std::string db_;
    // Shared between tests, so its list of statements grows; a test that counts them compares with
    // the number before its own call.
    std::unique_ptr<BatchConnection> connection_;
    // Character sets whose `store_` table exists already.
    std::set<std::string> storeTables_;
};

void TestCharsetFit::initTestCase()
{
    admin_ = std::make_unique<sandbox::Admin>();
    db_ = admin_->freshDatabase("charsetfit");
    // SESSION keeps this to the admin connection; the one under test is not touched by it.
    admin_->exec("SET SESSION sql_mode = ''");
    connection_ = std::make_unique<BatchConnection>(sandbox::jobSettings(db_));
}

bool TestCharsetFit::storedUnchanged(const std::string &charset, const std::string &text)
{
    const std::string table = "`" + db_ + "`.`store_" + charset + "`";
    // `insert` reports true only the first time a set is seen, so its table is made once and then
    // shared by later rows and tests.
    if (storeTables_.insert(charset).second)
        admin_->exec("CREATE TABLE " + table + " (i INT AUTO_INCREMENT PRIMARY KEY, v MEDIUMTEXT CHARACTER SET "
                     + charset + ")");
    admin_->exec("INSERT INTO " + table + " (v) VALUES (" + admin_->quote(text) + ")");
    // LAST_INSERT_ID() belongs to the session, so the INSERT and this SELECT must both go through
    // `admin_`. It picks the new row out of those left by earlier calls.
    return admin_->value("SELECT v FROM " + table + " WHERE i = LAST_INSERT_ID()") == text;
}

std::vector<std::string> TestCharsetFit::roundTripStatements(const BatchConnection &connection)
{
    std::vector<std::string> statements = admin_->statementsOf(connection.threadId());
    statements.erase(std::remove_if(statements.begin(), statements.end(),
                                    [](const std::string &s) { return !asksRoundTrip(s); }),
                     statements.end());
    return statements;
}

void TestCharsetFit::holdsWhatTheServerStores_data()
{
    QTest::addColumn<std::string>("charset");
    QTest::addColumn<std::string>("text");
    QTest::addColumn<bool>("held");
    const std::string cafe = "Caf\xC3\xA9";                            // "Café"
    const std::string euro = "\xE2\x82\xAC";                           // "€"
    const std::string mir = "\xD0\xBC\xD0\xB8\xD1\x80";                // "мир"
    const std::string emoji = "ok \xF0\x9F\x98\x80";                   // "ok 😀"
    // The "d" is written \x64 because a hex escape takes in every hex digit after it: "\xB3d"
    // would be read as one oversized character.
    const std::string lodz = "\xC5\x81\xC3\xB3\x64\xC5\xBA";           // "Łódź"
    const std::string fullwidthTilde = "\xEF\xBD\x9E";                 // U+FF5E
    const std::string waveDash = "\xE3\x80\x9C";                       // U+301C
    QTest::newRow("latin1 holds Windows-1252") << std::string("latin1") << cafe + " 20 " + euro << true;
    // C2 81 is U+0081. Windows-1252 assigns no character to byte 81, but the server's latin1 still
    // maps it both ways.
    QTest::newRow("latin1 keeps its C1 controls") << std::string("latin1") << std::string("a\xC2\x81z") << true;
    QTest::newRow("latin1 has no Cyrillic") << std::string("latin1") << mir << false;
    QTest::newRow("latin2 holds Polish") << std::string("latin2") << lodz << true;
    // latin2 does have "é", so the euro sign alone makes this false.
    QTest::newRow("latin2 has no euro sign") << std::string("latin2") << cafe + " " + euro << false;
    QTest::newRow("latin5 holds g breve") << std::string("latin5") << std::string("\xC4\x9F") << true;
    QTest::newRow("latin5 has no y acute") << std::string("latin5") << std::string("\xC3\xBD") << false;
    QTest::newRow("cp1251 holds Cyrillic") << std::string("cp1251") << mir << true;
    QTest::newRow("cp1251 has no e acute") << std::string("cp1251") << cafe << false;
    // ucs2 and utf8mb3 stop at U+FFFF, and the emoji is U+1F600.
    QTest::newRow("ucs2 has no emoji") << std::string("ucs2") << emoji << false;
    QTest::newRow("ucs2 holds Cyrillic") << std::string("ucs2") << mir << true;
    QTest::newRow("utf8mb3 has no emoji") << std::string("utf8mb3") << emoji << false;
    QTest::newRow("utf8mb3 holds Cyrillic") << std::string("utf8mb3") << mir << true;
    QTest::newRow("utf8mb4 holds emoji") << std::string("utf8mb4") << emoji << true;
    QTest::newRow("utf16 holds emoji") << std::string("utf16") << emoji << true;
    // C3 opens a two-byte sequence, but "(" is no continuation byte, so not even utf8mb4 can hold
    // this.
    QTest::newRow("not UTF-8") << std::string("utf8mb4") << std::string("ok \xC3(") << false;
    // The Japanese sets map the two tildes the other way round.
    QTest::newRow("sjis holds the wave dash") << std::string("sjis") << waveDash << true;
    QTest::newRow("sjis has no fullwidth tilde") << std::string("sjis") << fullwidthTilde << false;
    QTest::newRow("cp932 holds the fullwidth tilde") << std::string("cp932") << fullwidthTilde << true;
    QTest::newRow("cp932 has no wave dash") << std::string("cp932") << waveDash << false;
    // Characters that the server turns into another one without a warning,
    // so that even a strict session would store them changed.
    QTest::newRow("cp932 changes U+6661") << std::string("cp932") << std::string("\xE6\x99\xA1") << false;
    // The low 16 bits of U+10E05 are 0E05, the code of a Thai letter that tis620 does have.
    QTest::newRow("tis620 changes U+10E05") << std::string("tis620") << std::string("\xF0\x90\xB8\x85") << false;
    QTest::newRow("tis620 holds Thai") << std::string("tis620") << std::string("\xE0\xB8\x81") << true;
    // swe7 puts Swedish letters where ASCII has brackets.
    QTest::newRow("swe7 holds letters") << std::string("swe7") << std::string("plain") << true;
    QTest::newRow("swe7 has no brackets") << std::string("swe7") << std::string("a[1]") << false;
    QTest::newRow("ascii has no e acute") << std::string("ascii") << cafe << false;
}

void TestCharsetFit::holdsWhatTheServerStores()
{
    QFETCH(std::string, charset);
    QFETCH(std::string, text);
    QFETCH(bool, held);
    // The table's expectation is checked against the server first. A failure here means the row is
    // wrong for this server, and CharsetFit is not asked.
    QCOMPARE(storedUnchanged(charset, text), held);

    const CharsetFit fit(charset);
    QCOMPARE(fit.holds(*connection_, {text}), std::vector<bool>{held});
}

// Every answer given without the server is the server's, for each set it
// offers. The binary set holds bytes, not text: no job repairs its columns.
void TestCharsetFit::localAnswersAgreeWithTheServer()
{
    // Bytes 1 to 127; NUL is left out.
    std::string ascii;
    for (int c = 1; c < 0x80; ++c)
        ascii += static_cast<char>(c);
    const std::vector<std::string> probes = {ascii, "plain text", "ok \xF0\x9F\x98\x80",
                                             "\xD0\xBC\xD0\xB8\xD1\x80 \xE6\x97\xA5\xE6\x9C\xAC", "ok \xC3("};
    const auto charsets = admin_->rows("SELECT CHARACTER_SET_NAME FROM information_schema.CHARACTER_SETS "
                                       "WHERE CHARACTER_SET_NAME <> 'binary' ORDER BY 1");
    // An empty or cut-off list would let the loop below pass without checking anything.
    QVERIFY(charsets.size() > 30);
    for (const sandbox::Row &row : charsets) {
        const std::string charset = row[0].value();
        const CharsetFit fit(charset);
        for (const std::string &probe : probes) {
            // The condition asks whether there is a local answer, not what it is: an answer of
            // false is compared too. Without one, the probe is skipped and nothing is stored.
            if (const std::optional<bool> local = fit.localAnswer(probe))
                QVERIFY2(*local == storedUnchanged(charset, probe), (charset + ": " + probe).c_str());
        }
    }
}

void TestCharsetFit::manyTextsInOneStatement()
{
    std::vector<std::string> texts;
    std::vector<bool> expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string n = std::to_string(i);
        // 750 texts of each kind. The last kind is the same text each time, and its quotes and
        // backslash must survive being put into SQL; `holds` still owes one answer per text, in
        // order.
        switch (i % 4) {
        case 0: texts.push_back("\xC5\x81\xC3\xB3\x64\xC5\xBA " + n); expected.push_back(true); break; // "Łódź n"
        case 1: texts.push_back("Caf\xC3\xA9 \xE2\x82\xAC " + n); expected.push_back(false); break; // "Café € n"
        case 2: texts.push_back("plain " + n); expected.push_back(true); break;
        default: texts.push_back("\xC3\xB3 'quoted' \\ 0"); expected.push_back(true); break; // repeats
        }
    }
    const std::size_t before = roundTripStatements(*connection_).size();
    const CharsetFit fit("latin2");
    // The views point into `texts`, which must stay unchanged until `holds` returns.
    QCOMPARE(fit.holds(*connection_, std::vector<std::string_view>(texts.begin(), texts.end())), expected);
    QCOMPARE(roundTripStatements(*connection_).size(), before + 1);
}

void TestCharsetFit::statementsStayUnderThePacketLimit()
{
    constexpr std::size_t Limit = 16384;
    const std::string usual = admin_->value("SELECT @@GLOBAL.max_allowed_packet").value();
    admin_->exec("SET GLOBAL max_allowed_packet = " + std::to_string(Limit)); // for connections opened from now on
    std::unique_ptr<BatchConnection> small;
    {
        // Restores the server-wide value even if connecting throws. A session takes its packet
        // limit when it connects, so `small` keeps 16384 after this block.
        const auto restore = qScopeGuard([&] { admin_->exec("SET GLOBAL max_allowed_packet = " + usual); });
        small = std::make_unique<BatchConnection>(sandbox::jobSettings(db_));
    }
    QCOMPARE(small->maxStatementBytes(), Limit);

    const std::string oAcute = "\xC3\xB3"; // "ó", in latin2
    std::vector<std::string> texts;
    std::vector<bool> expected;
    for (int i = 0; i < 300; ++i) {
        // 80 bytes of "ó" plus the number, and a euro sign, which latin2 lacks, on every third
        // text. Together the 300 texts come to about 25,000 bytes, more than one statement may
        // carry.
        texts.push_back(repeat(oAcute, 40) + std::to_string(i) + (i % 3 == 0 ? "\xE2\x82\xAC" : ""));
        expected.push_back(i % 3 != 0);
        if (i == 100) {
            // Fits a statement only as it is, not once its quotes are escaped.
            texts.push_back(repeat(oAcute + "'", 4100));
            // "ó'" is 3 bytes, so 4100 copies make 12,300; with each quote escaped they make
            // 16,400, over 16,384. A text too long for any statement is answered false, although
            // latin2 has all its characters.
            expected.push_back(false);
            texts.push_back(repeat(oAcute, 10000));
            // 20,000 bytes, too long even before escaping.
            expected.push_back(false);
            texts.push_back(repeat(oAcute + "'", 3000));
            // 9,000 bytes, or 12,000 once escaped, which still fits.
            expected.push_back(true);
        }
    }
    const CharsetFit fit("latin2");
    QCOMPARE(fit.holds(*small, std::vector<std::string_view>(texts.begin(), texts.end())), expected);

    const std::vector<std::string> statements = roundTripStatements(*small);
    QVERIFY(statements.size() > 2);
    // Well under one statement per text: the texts must still be sent in batches.
    QVERIFY(statements.size() < 10);
    for (const std::string &statement : statements)
        QVERIFY(statement.size() < Limit);
}

void TestCharsetFit::charsetNameOutsideSqlRefused()
{
    const std::size_t before = roundTripStatements(*connection_).size();
    // Put into a statement as it stands, this name would close the conversion and go on as SQL.
    // The constructor takes it; the refusal comes from `holds`.
    const CharsetFit fit("latin1) USING utf8mb4) AS BINARY, (SELECT 1");
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, fit.holds(*connection_, {"Caf\xC3\xA9"}));
    // The name is refused before a round trip is made.
    QCOMPARE(roundTripStatements(*connection_).size(), before);
    // ASCII needs no statement, and so no name.
    QCOMPARE(fit.holds(*connection_, {"plain"}), std::vector<bool>{true});
}

// Q_OBJECT in a .cpp file needs its moc output included after the class, as below.
QTEST_APPLESS_MAIN(TestCharsetFit)
#include "tst_CharsetFit.moc"
