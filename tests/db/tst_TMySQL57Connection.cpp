/*
 * Runs the connection class against a real server, mostly through ConnectCommand(), which returns
 * a caption where the class throws. A second connection, admin_, prepares databases, ends
 * connections from the server's side and reports which statements a given connection sent, so the
 * tests can check the traffic as well as the results. The order they pin is: connecting sends no
 * statement, the first listing starts a transaction, and the end of the connection commits it.
 */
#include "ConnectCommand.h"
#include "Exception.h"
#include "TMySQL57Connection.h"
#include "TSQLTransaction.h"
#include "support/Lists.h"
#include "support/Sandbox.h"

#include <QtTest>

#include <memory>

using namespace kelmora;

namespace {

// Compared word for word with what the server received, so a change to the query in the class,
// even in its spacing, has to be made here too.
const std::string TablesStatement =
    "SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA=SCHEMA() AND TABLE_TYPE IN ('BASE TABLE','VIEW')";

// Puts the name in as it is: the caller has to escape it first.
std::string columnsStatement(const std::string &escapedName)
{
    return "SELECT * FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA=SCHEMA() AND TABLE_NAME='" + escapedName + "'";
}

// A connection with its transaction, as the window owns them: declared in
// this order, the transaction ends (and commits) before the connection.
struct Components {
    TMySQL57Connection connection;
    TSQLTransaction transaction;
    Components()
    {
        // Each of the two needs to know the other: listings start the transaction, and the
        // transaction sends its statements over the connection.
        connection.Transaction = &transaction;
        transaction.Database = &connection;
    }
};

ConnectSettings settingsFor(const std::string &database)
{
    // In order: host, port, database, user, password; the port is text because ConnectCommand()
    // does the conversion.
    return {sandbox::host(), std::to_string(sandbox::port()), database, "root", "", {}};
}

} // namespace

class TestTMySQL57Connection : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void connectFailures_data();
    void connectFailures();
    void portForms_data();
    void portForms();
    void libraryMissingOrOfAnotherVersion_data();
    void libraryMissingOrOfAnotherVersion();
    void connectTwiceSendsNothing();
    void connectWithNewDatabaseUsesIt();
    void connectAfterServerEndedConnectionReconnects();
    void listingBeforeConnectFails();
    void statementSequence();
    void tablesAndViewsListed();
    void emptyDatabaseListsNothing();
    void namesThatNeedEscaping_data();
    void namesThatNeedEscaping();
    void failedListingKeepsItems();
    void latin1Connection();
    void programEndCommits();

private:
    // Stays open through all the tests and is separate from the connection under test, so its own
    // statements don't show up under that connection's id.
    std::unique_ptr<sandbox::Admin> admin_;
};

void TestTMySQL57Connection::initTestCase()
{
    admin_ = std::make_unique<sandbox::Admin>();
}

void TestTMySQL57Connection::connectFailures_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("caption");
    const QString port = QString::number(sandbox::port());
    // The database exists, so the rows that use it fail for the reason they name and not for a
    // missing database.
    const QString db = QString::fromStdString(admin_->freshDatabase("fail"));
    // A failed login and an unreachable server give this same caption, without the server's
    // reason.
    const QString failed = "Error connecting: ESQLDatabaseError - MySQL57Connection : Server connect failed.";
    QTest::newRow("wrong password") << port << db << "root" << "wrong" << failed;
    QTest::newRow("unknown user") << port << db << "nobody" << "" << failed;
    // Here the login succeeds and the choice of the database fails, which has a message of its own
    // with the server's text in it.
    QTest::newRow("unknown database")
        << port << "no_such_db" << "root" << ""
        << "Error connecting: ESQLDatabaseError - MySQL57Connection : Failed to select database: "
           "Unknown database 'no_such_db'";
    // The class differs as well: EDatabaseError, not the ESQLDatabaseError of the failures above.
    QTest::newRow("empty database name")
        << port << "" << "root" << ""
        << "Error connecting: EDatabaseError - MySQL57Connection : Database connect string (DatabaseName) not filled in!";
    // Nothing listens on port 1 here.
    QTest::newRow("unreachable port") << "1" << db << "root" << "" << failed;
    QTest::newRow("empty port text") << "" << db << "root" << ""
                                     << "Error connecting: EConvertError - \"\" is an invalid integer";
    // The port is a valid number but for the blank, so the blank alone causes the error.
    QTest::newRow("trailing blank") << port + " " << db << "root" << ""
                                    << "Error connecting: EConvertError - \"" + port + " \" is an invalid integer";
}

void TestTMySQL57Connection::connectFailures()
{
    QFETCH(QString, port);
    QFETCH(QString, database);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, caption);
    Components c;
    // A marker that shows below whether ConnectCommand() got as far as setting the database.
    c.connection.DatabaseName = "before";
    const std::string result = ConnectCommand(
        c.connection, {sandbox::host(), port.toStdString(), database.toStdString(), user.toStdString(), password.toStdString(), {}});
    QCOMPARE(QString::fromStdString(result), caption);
    QVERIFY(!c.connection.Connected());
    // The host is set in each case, even when the port does not convert, so it is assigned before
    // the port.
    QCOMPARE(c.connection.HostName, sandbox::host());
    // A failing port conversion leaves the later settings as they were.
    if (caption.contains("EConvertError"))
        QCOMPARE(c.connection.DatabaseName, std::string("before"));
    else
        QCOMPARE(c.connection.DatabaseName, database.toStdString());
}

void TestTMySQL57Connection::portForms_data()
{
    QTest::addColumn<QString>("port");
    const unsigned p = sandbox::port();
    QTest::newRow("leading blank") << " " + QString::number(p);
    // For port 3306 this gives 0xcea, and $CEA in the next row; they cover small and capital
    // digits.
    QTest::newRow("hex 0x") << "0x" + QString::number(p, 16);
    QTest::newRow("hex $") << "$" + QString::number(p, 16).toUpper();
    // With 3306 the text is -3306; it converts to a negative number, and the connection must still
    // reach port 3306.
    QTest::newRow("negative counts by its absolute value") << "-" + QString::number(p);
}

void TestTMySQL57Connection::portForms()
{
    QFETCH(QString, port);
    Components c;
    auto settings = settingsFor(admin_->freshDatabase("port"));
    settings.port = port.toStdString();
    QCOMPARE(ConnectCommand(c.connection, settings), std::string("Connection Ok!"));
}

void TestTMySQL57Connection::libraryMissingOrOfAnotherVersion_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("caption");
    const QString missing = "/nonexistent/libmariadb.so.3";
    // The path given stands twice in the message, once for each of the two names it reports.
    QTest::newRow("missing") << missing
                             << "Error connecting: EInOutError - Can not load default MySQL library (\"" + missing
                                    + "\" or \"" + missing + "\"). Check your installation.";
    // KELMORA_FAKE_CLIENT is a path set by the build; the library there loads and reports 8.0.36,
    // so the version check rejects it.
    QTest::newRow("version 8.0") << QStringLiteral(KELMORA_FAKE_CLIENT)
                                 << "Error connecting: EInOutError - TMySQL57Connection can not work with the installed "
                                    "MySQL client version: Expected (3), got (8.0.36).";
}

void TestTMySQL57Connection::libraryMissingOrOfAnotherVersion()
{
    QFETCH(QString, library);
    QFETCH(QString, caption);
    Components c;
    c.connection.LibraryName = library.toStdString();
    // The database need not exist: the expected error is about the library, which fails before any
    // server is reached.
    const auto settings = settingsFor("anything");
    QCOMPARE(QString::fromStdString(ConnectCommand(c.connection, settings)), caption);
    // Tried again on the next Connect, with the same outcome.
    QCOMPARE(QString::fromStdString(ConnectCommand(c.connection, settings)), caption);
    QVERIFY(!c.connection.Connected());
}

void TestTMySQL57Connection::connectTwiceSendsNothing()
{
    Components c;
    const auto settings = settingsFor(admin_->freshDatabase("twice"));
    QCOMPARE(ConnectCommand(c.connection, settings), std::string("Connection Ok!"));
    // The server's id for the connection. A reconnect would bring a new one, so an equal id after
    // the second Connect means the connection was kept.
    const unsigned long thread = c.connection.ThreadId();
    QCOMPARE(ConnectCommand(c.connection, settings), std::string("Connection Ok!"));
    QCOMPARE(c.connection.ThreadId(), thread);
    QVERIFY(admin_->statementsOf(thread).empty());
    // Connecting alone starts no transaction; the first listing does, see statementSequence().
    QVERIFY(!c.transaction.Active());
}

// Connect with other settings ends the old connection (committing its
// transaction) and works on the new database from then on.
void TestTMySQL57Connection::connectWithNewDatabaseUsesIt()
{
    const std::string first = admin_->freshDatabase("first");
    const std::string second = admin_->freshDatabase("second");
    admin_->exec("CREATE TABLE `" + first + "`.only_in_first (a INT)");
    admin_->exec("CREATE TABLE `" + second + "`.only_in_second (b INT)");

    Components c;
    QCOMPARE(ConnectCommand(c.connection, settingsFor(first)), std::string("Connection Ok!"));
    std::vector<std::string> tables;
    // This listing starts the transaction that the second Connect then has to commit.
    c.connection.GetTableNames(tables);
    QCOMPARE(toList(tables), QStringList{"only_in_first"});
    // Noted now, because after the next Connect ThreadId() gives the new connection's id and the
    // old statements could not be looked up.
    const unsigned long firstThread = c.connection.ThreadId();

    QCOMPARE(ConnectCommand(c.connection, settingsFor(second)), std::string("Connection Ok!"));
    QVERIFY(c.connection.ThreadId() != firstThread);
    // The vector still holds only_in_first; the exact comparison below also shows that a listing
    // replaces the old content.
    c.connection.GetTableNames(tables);
    QCOMPARE(toList(tables), QStringList{"only_in_second"});
    const auto old = admin_->statementsOf(firstThread);
    // Only the last statement matters: nothing may follow the COMMIT on the old connection.
    QCOMPARE(old.back(), std::string("COMMIT"));
}

// The settings are the same for both connects, as in connectTwiceSendsNothing(), but here the old
// connection is dead and must not be kept.
void TestTMySQL57Connection::connectAfterServerEndedConnectionReconnects()
{
    const std::string db = admin_->freshDatabase("killed");
    admin_->exec("CREATE TABLE `" + db + "`.t (a INT)");
    Components c;
    QCOMPARE(ConnectCommand(c.connection, settingsFor(db)), std::string("Connection Ok!"));
    std::vector<std::string> tables;
    // Leaves a transaction open, so that the server ends a connection in the middle of one.
    c.connection.GetTableNames(tables);
    const unsigned long thread = c.connection.ThreadId();
    admin_->kill(thread);

    QCOMPARE(ConnectCommand(c.connection, settingsFor(db)), std::string("Connection Ok!"));
    QVERIFY(c.connection.ThreadId() != thread);
    tables.clear();
    c.connection.GetTableNames(tables);
    QCOMPARE(toList(tables), QStringList{"t"});
    // The new connection starts its own transaction; had the old one still counted as active,
    // START TRANSACTION would be absent here.
    QCOMPARE(admin_->statementsOf(c.connection.ThreadId()), (std::vector<std::string>{"START TRANSACTION", TablesStatement}));
}

void TestTMySQL57Connection::listingBeforeConnectFails()
{
    Components c;
    // The entry must outlast the error: the list is not emptied before the listing has succeeded.
    std::vector<std::string> tables{"kept"};
    try {
        c.connection.GetTableNames(tables);
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        QCOMPARE(e.className(), "EDatabaseError");
        // The connection has no settings yet, so the listing's attempt to open it fails with the
        // same message as an empty database name in connectFailures_data().
        QCOMPARE(e.message(), std::string("MySQL57Connection : Database connect string (DatabaseName) not filled in!"));
    }
    QCOMPARE(toList(tables), QStringList{"kept"});
}

void TestTMySQL57Connection::statementSequence()
{
    const std::string db = admin_->freshDatabase("sequence");
    admin_->exec("CREATE TABLE `" + db + "`.people (id INT PRIMARY KEY, name VARCHAR(20))");
    Components c;
    QCOMPARE(ConnectCommand(c.connection, settingsFor(db)), std::string("Connection Ok!"));
    const unsigned long thread = c.connection.ThreadId();
    QVERIFY(admin_->statementsOf(thread).empty());

    std::vector<std::string> names;
    // The first listing sends two statements, since it has to start the transaction before its
    // query.
    c.connection.GetTableNames(names);
    QCOMPARE(admin_->statementsOf(thread), (std::vector<std::string>{"START TRANSACTION", TablesStatement}));
    QVERIFY(c.transaction.Active());

    c.connection.GetFieldNames("people", names);
    QCOMPARE(toList(names), (QStringList{"id", "name"}));
    // The second listing adds its query alone: it runs in the transaction that is already open.
    QCOMPARE(admin_->statementsOf(thread),
             (std::vector<std::string>{"START TRANSACTION", TablesStatement, columnsStatement("people")}));
}

void TestTMySQL57Connection::tablesAndViewsListed()
{
    const std::string db = admin_->freshDatabase("views");
    admin_->exec("CREATE TABLE `" + db + "`.base (k INT, v TEXT)");
    // The view renames the column, so a listing that gave the base table's columns would show v
    // and not shown_v.
    admin_->exec("CREATE VIEW `" + db + "`.shown AS SELECT v AS shown_v FROM `" + db + "`.base");
    Components c;
    QCOMPARE(ConnectCommand(c.connection, settingsFor(db)), std::string("Connection Ok!"));
    std::vector<std::string> names;
    c.connection.GetTableNames(names);
    QStringList sorted = toList(names);
    // The query has no ORDER BY, so the order of the names is up to the server.
    sorted.sort();
    QCOMPARE(sorted, (QStringList{"base", "shown"}));
    c.connection.GetFieldNames("shown", names);
    QCOMPARE(toList(names), QStringList{"shown_v"});
    // Listing again builds the list afresh.
    c.connection.GetTableNames(names);
    QCOMPARE(names.size(), std::size_t{2});
}

void TestTMySQL57Connection::emptyDatabaseListsNothing()
{
    Components c;
    QCOMPARE(ConnectCommand(c.connection, settingsFor(admin_->freshDatabase("empty"))), std::string("Connection Ok!"));
    // Filled beforehand: a listing that finds nothing still has to empty the list.
    std::vector<std::string> names{"old"};
    c.connection.GetTableNames(names);
    QVERIFY(names.empty());
    names = {"old"};
    // An empty name and the name of an absent table are no errors; both give an empty list.
    c.connection.GetFieldNames("", names);
    QVERIFY(names.empty());
    names = {"old"};
    c.connection.GetFieldNames("dropped_meanwhile", names);
    QVERIFY(names.empty());
}

// Each table has a column named after it; a name is listed as it is and
// lists exactly its own columns, whatever characters it holds.
void TestTMySQL57Connection::namesThatNeedEscaping_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("listedAs");
    QTest::newRow("quote") << "O'Brien's" << "O'Brien's";
    QTest::newRow("backslash") << "back\\slash" << "back\\slash";
    QTest::newRow("backtick") << "back`tick" << "back`tick";
    // Put in unescaped, this would make the condition TABLE_NAME='x' OR '1'='1', which is true for
    // the columns of each table.
    QTest::newRow("injection") << "x' OR '1'='1" << "x' OR '1'='1";
    QTest::newRow("double quote") << "say \"hi\"" << "say \"hi\"";
    QTest::newRow("non-ASCII") << "ñandú_çà" << "ñandú_çà";
    // The listing drops the leading blanks, so the two columns differ in this row alone.
    QTest::newRow("leading blanks") << "  lead" << "lead";
}

void TestTMySQL57Connection::namesThatNeedEscaping()
{
    QFETCH(QString, table);
    QFETCH(QString, listedAs);
    const std::string db = admin_->freshDatabase("names");
    const std::string name = table.toStdString();
    std::string quoted = name;
    // Doubles each backtick, as a quoted identifier needs: back`tick becomes back``tick. The step
    // of 2 passes both; a smaller one would find the added backtick again and never end.
    for (std::size_t at = 0; (at = quoted.find('`', at)) != std::string::npos; at += 2)
        quoted.insert(at, "`");
    admin_->exec("CREATE TABLE `" + db + "`.`" + quoted + "` (own_column INT)");
    // A second table, whose column would turn up in the list if the condition matched more than
    // the one name.
    admin_->exec("CREATE TABLE `" + db + "`.other (not_mine INT)");

    Components c;
    QCOMPARE(ConnectCommand(c.connection, settingsFor(db)), std::string("Connection Ok!"));
    std::vector<std::string> names;
    c.connection.GetTableNames(names);
    QVERIFY2(toList(names).contains(listedAs), qPrintable(toList(names).join('|')));
    c.connection.GetFieldNames(listedAs.toStdString(), names);
    if (listedAs == table)
        QCOMPARE(toList(names), QStringList{"own_column"});
    else
        QVERIFY(names.empty()); // the trimmed name is another name
}

void TestTMySQL57Connection::failedListingKeepsItems()
{
    const std::string db = admin_->freshDatabase("keep");
    Components c;
    QCOMPARE(ConnectCommand(c.connection, settingsFor(db)), std::string("Connection Ok!"));
    std::vector<std::string> names{"a", "b"};
    // Ended before the first listing, so the failure comes while names still holds the caller's
    // entries.
    admin_->kill(c.connection.ThreadId());
    QVERIFY_THROWS_EXCEPTION(ESQLDatabaseError, c.connection.GetTableNames(names));
    QCOMPARE(toList(names), (QStringList{"a", "b"}));
}

// Over a latin1 connection names arrive in Windows-1252 and are listed in UTF-8.
void TestTMySQL57Connection::latin1Connection()
{
    const std::string db = admin_->freshDatabase("latin1");
    admin_->exec("CREATE TABLE `" + db + "`.`canción` (`año` INT)");
    Components c;
    // Set before connecting, because the character set is agreed on when the connection opens.
    c.connection.CharSet = "latin1";
    QCOMPARE(ConnectCommand(c.connection, settingsFor(db)), std::string("Connection Ok!"));
    QCOMPARE(c.connection.CodePage(), CodePageWindows1252);
    std::vector<std::string> names;
    c.connection.GetTableNames(names);
    // ó arrives as the single byte F3 and has to be listed as the two bytes C3 B3.
    QCOMPARE(toList(names), QStringList{"canción"});
}

// The transaction commits at the end of the program; a connection that never
// opened sends nothing.
void TestTMySQL57Connection::programEndCommits()
{
    const std::string db = admin_->freshDatabase("end");
    // Declared outside the block, since the id is needed after the connection is gone.
    unsigned long thread = 0;
    {
        Components c;
        QCOMPARE(ConnectCommand(c.connection, settingsFor(db)), std::string("Connection Ok!"));
        std::vector<std::string> names;
        c.connection.GetTableNames(names);
        thread = c.connection.ThreadId();
    }
    // COMMIT comes last and once: the transaction ends with the block, while its connection is
    // still open to carry the statement.
    QCOMPARE(admin_->statementsOf(thread), (std::vector<std::string>{"START TRANSACTION", TablesStatement, "COMMIT"}));
    // The server drops a closed connection from its list a moment later, so the check is repeated
    // until the count is 0 or the time runs out.
    QTRY_COMPARE(admin_->value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(thread)),
                 std::optional<std::string>("0"));
}

QTEST_GUILESS_MAIN(TestTMySQL57Connection)
#include "tst_TMySQL57Connection.moc"
