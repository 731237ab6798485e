#include "ErrorGuard.h"
#include "MainUnit.h"
#include "TDBMemo.h"
#include "support/OwnServer.h"
#include "support/RecordingPresenter.h"
#include "support/Sandbox.h"
#include "support/TableSelection.h"
#include "ui_MainForm.h"

#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

using namespace kelmora;

namespace {

const QString Advice = QStringLiteral("\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.");
const std::string Stored = "1 Ã¡,2 Ã©,3 Ã­,4 Ã³,5 Ãº";
const std::string Repaired = "1 á,2 é,3 í,4 ó,5 ú";

// What happens to the program's connection while it waits for a lock that
// another session holds.
enum class Fault { Killed, ServerStopped, LockWaitTimeout };

} // namespace

Q_DECLARE_METATYPE(Fault)

// The window under faults of the server: its connection killed, the server
// shut down, a lock that is not granted in time, values beyond the server's
// packet limit. Every case ends with the error shown, the program running,
// nothing committed that was not applied, and Connect reaching the server
// again. The server is the test's own, so that it can be stopped.
class TestServerFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void faultDuringFixEntireTable_data();
    void faultDuringFixEntireTable();
    void faultDuringOpenTable_data();
    void faultDuringOpenTable();
    void killedWhileRowsArrive();
    void longValues_data();
    void longValues();

private:
    void addFaults();
    std::string connectToFreshTable(Fault fault, const QString &table);
    void connect(const std::string &database);
    void loadLists(const QString &table, const QString &field);
    void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Brings the fault about once the program's session is in `state`, or
    // waits for a row lock.
    std::jthread bringAbout(Fault fault, unsigned long thread,
                            const std::string &state = "Waiting for table metadata lock");
    void releaseLocks(Fault fault, const char *release);
    void expectRecovery(const std::string &db, Fault fault, unsigned long thread);

    sandbox::OwnServer server_;
    std::unique_ptr<sandbox::Admin> admin_;
    RecordingPresenter presenter_;
    std::unique_ptr<ErrorGuard> guard_;
    std::unique_ptr<TMainForm> form_;
};

void TestServerFaults::initTestCase()
{
    server_.start();
    admin_ = std::make_unique<sandbox::Admin>(server_.socket());
}

void TestServerFaults::init()
{
    presenter_.texts.clear();
    guard_ = std::make_unique<ErrorGuard>(presenter_);
    form_ = std::make_unique<TMainForm>(*guard_);
    form_->show();
}

void TestServerFaults::cleanup()
{
    form_.reset();
    guard_.reset();
    if (!server_.running()) { // a case that stopped it failed early
        server_.start();
        admin_ = std::make_unique<sandbox::Admin>(server_.socket());
    }
}

// A fresh table t, and a view of it whose first two rows fill the server's
// buffer and arrive while the third is late; connected with lock waits that
// end soon for the lock wait fault (and with time for the others to strike),
// the lists loaded with `table`.
std::string TestServerFaults::connectToFreshTable(Fault fault, const QString &table)
{
    const std::string db = admin_->freshDatabase("fault");
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, v TEXT)");
    admin_->exec("INSERT INTO `" + db + "`.t VALUES (1, '1 Ã¡'), (2, '2 Ã©'), (3, '3 Ã­'), (4, '4 Ã³'), (5, '5 Ãº')");
    admin_->exec("CREATE VIEW `" + db + "`.slow AS SELECT id, v, IF(id < 3, REPEAT('x', 100000), '') AS padding,"
                 " IF(id = 3, SLEEP(20), 0) AS pause FROM `" + db + "`.t");
    // The connection takes the global values when it logs in.
    const std::string seconds = fault == Fault::LockWaitTimeout ? "1" : "20";
    admin_->exec("SET GLOBAL innodb_lock_wait_timeout = " + seconds);
    admin_->exec("SET GLOBAL lock_wait_timeout = " + seconds);
    connect(db);
    loadLists(table, "v");
    return db;
}

void TestServerFaults::connect(const std::string &database)
{
    auto &ui = form_->controls();
    ui.HostLabeledEdit->setText(QStringLiteral("127.0.0.1"));
    ui.HostPortLabeledEdit->setText(QString::number(server_.port()));
    ui.DatabaseNameLabeledEdit->setText(QString::fromStdString(database));
    click(ui.DbConnectButton);
    QCOMPARE(ui.ConnectResultLabel->text(), QStringLiteral("Connection Ok!"));
}

void TestServerFaults::loadLists(const QString &table, const QString &field)
{
    pickTableAndField(form_->controls(), table, field);
}

std::jthread TestServerFaults::bringAbout(Fault fault, unsigned long thread, const std::string &state)
{
    if (fault == Fault::LockWaitTimeout)
        return {};
    return std::jthread([this, fault, thread, state] {
        sandbox::Admin watcher(server_.socket());
        const std::string waiting =
            "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(thread)
            + " AND (STATE = " + watcher.quote(state) + " OR ID IN (SELECT trx_mysql_thread_id FROM"
              " information_schema.INNODB_TRX WHERE trx_state = 'LOCK WAIT'))";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (watcher.value(waiting) != std::optional<std::string>("1") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (fault == Fault::Killed)
            watcher.kill(thread);
        else
            server_.stop();
    });
}

// Ends the other session's hold with `release`, or, after a stop, once
// Connect has been tried too early, by starting the server again.
void TestServerFaults::releaseLocks(Fault fault, const char *release)
{
    if (fault == Fault::ServerStopped) {
        auto &ui = form_->controls();
        click(ui.DbConnectButton);
        QCOMPARE(ui.ConnectResultLabel->text(),
                 QStringLiteral("Error connecting: ESQLDatabaseError - MySQL57Connection : Server connect failed."));
        server_.start();
        admin_ = std::make_unique<sandbox::Admin>(server_.socket());
    } else {
        admin_->exec(release);
    }
}

// Connect reaches the server again (a new session where the old one was
// lost), and the table opens and is repaired as if nothing had happened.
void TestServerFaults::expectRecovery(const std::string &db, Fault fault, unsigned long thread)
{
    auto &ui = form_->controls();
    QVERIFY(!guard_->ending());
    presenter_.texts.clear();
    click(ui.DbConnectButton);
    QCOMPARE(ui.ConnectResultLabel->text(), QStringLiteral("Connection Ok!"));
    QCOMPARE(form_->MySQL57Connection.ThreadId() != thread, fault != Fault::LockWaitTimeout);
    click(ui.Button1);
    QCOMPARE(ui.OpenTableResultLabel->text(), QStringLiteral("Data loaded Ok!"));
    click(ui.Button3);
    QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join('|')));
    QCOMPARE(admin_->value("SELECT GROUP_CONCAT(v ORDER BY id) FROM `" + db + "`.t"), std::optional(Repaired));
}

void TestServerFaults::addFaults()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("killed") << Fault::Killed << "Lost connection to server during query";
    QTest::newRow("server stopped") << Fault::ServerStopped << "Lost connection to server during query";
    QTest::newRow("lock wait timeout") << Fault::LockWaitTimeout
                                       << "Lock wait timeout exceeded; try restarting transaction";
}

void TestServerFaults::faultDuringFixEntireTable_data()
{
    addFaults();
}

// Another session holds row 3: the apply has sent the first two updates when
// the fault strikes. The server keeps none of them.
void TestServerFaults::faultDuringFixEntireTable()
{
    QFETCH(Fault, fault);
    QFETCH(QString, message);
    const std::string db = connectToFreshTable(fault, "t");
    auto &ui = form_->controls();
    click(ui.Button1);
    QCOMPARE(ui.OpenTableResultLabel->text(), QStringLiteral("Data loaded Ok!"));
    const unsigned long thread = form_->MySQL57Connection.ThreadId();
    admin_->exec("START TRANSACTION");
    admin_->exec("SELECT v FROM `" + db + "`.t WHERE id = 3 FOR UPDATE");
    {
        const std::jthread faulting = bringAbout(fault, thread);
        click(ui.Button3);
    }
    QCOMPARE(presenter_.texts,
             QStringList{"An error occurred while applying the updates in a record: MySQL57Connection : Error "
                         "executing query: " + message + "." + Advice});
    releaseLocks(fault, "ROLLBACK");
    const auto sent = admin_->statementsOf(thread);
    QCOMPARE(std::count_if(sent.begin(), sent.end(), [](const auto &s) { return s.starts_with("update"); }), 3);
    QCOMPARE(admin_->value("SELECT GROUP_CONCAT(v ORDER BY id) FROM `" + db + "`.t"), std::optional(Stored));
    expectRecovery(db, fault, thread);
}

void TestServerFaults::faultDuringOpenTable_data()
{
    addFaults();
}

// Another session has the table locked for writing: the select waits.
void TestServerFaults::faultDuringOpenTable()
{
    QFETCH(Fault, fault);
    QFETCH(QString, message);
    const std::string db = connectToFreshTable(fault, "t");
    auto &ui = form_->controls();
    const unsigned long thread = form_->MySQL57Connection.ThreadId();
    admin_->exec("LOCK TABLES `" + db + "`.t WRITE");
    {
        const std::jthread faulting = bringAbout(fault, thread);
        click(ui.Button1);
    }
    QCOMPARE(ui.OpenTableResultLabel->text(),
             "Error opening table: ESQLDatabaseError - MySQL57Connection : Error executing query: " + message);
    QVERIFY(presenter_.texts.isEmpty());
    QVERIFY(!form_->SQLQuery.Active());
    releaseLocks(fault, "UNLOCK TABLES");
    expectRecovery(db, fault, thread);
}

// The connection ends while the rows of the table are being received.
void TestServerFaults::killedWhileRowsArrive()
{
    const std::string db = connectToFreshTable(Fault::Killed, "slow");
    auto &ui = form_->controls();
    const unsigned long thread = form_->MySQL57Connection.ThreadId();
    {
        const std::jthread faulting = bringAbout(Fault::Killed, thread, "User sleep");
        click(ui.Button1);
    }
    QCOMPARE(ui.OpenTableResultLabel->text(), QStringLiteral("Error opening table: ESQLDatabaseError - "
                                                             "MySQL57Connection : Error fetching row data: Lost "
                                                             "connection to server during query"));
    QVERIFY(presenter_.texts.isEmpty());
    QVERIFY(!form_->SQLQuery.Active());
    ui.TablesComboBox->setCurrentIndex(ui.TablesComboBox->findText("t"));
    expectRecovery(db, Fault::Killed, thread);
}

void TestServerFaults::longValues_data()
{
    QTest::addColumn<int>("packetLimit");
    QTest::addColumn<int>("pairs"); // "Ã¡ " pairs of the long value: five bytes each
    QTest::addColumn<QString>("message");
    QTest::newRow("8 MiB within the limit") << 64 * 1024 * 1024 << 8 * 1024 * 1024 / 5 << QString();
    QTest::newRow("beyond the limit") << 1024 * 1024 << 3 * 1024 * 1024 / 5
                                      << "Got a packet bigger than 'max_allowed_packet' bytes";
}

// A LONGTEXT value is read whole and repaired whole; one whose update the
// server cannot take fails with the server's message and changes nothing.
void TestServerFaults::longValues()
{
    QFETCH(int, packetLimit);
    QFETCH(int, pairs);
    QFETCH(QString, message);
    const std::string db = admin_->freshDatabase("long");
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, v LONGTEXT, note VARCHAR(10))");
    admin_->exec("INSERT INTO `" + db + "`.t VALUES (1, 'Ã¡', 'a'), (2, REPEAT('Ã¡ ', " + std::to_string(pairs) + "), 'b')");
    const std::string usual = admin_->value("SELECT @@GLOBAL.max_allowed_packet").value();
    admin_->exec("SET GLOBAL max_allowed_packet = " + std::to_string(packetLimit));
    connect(db); // the session takes the limit when it logs in
    admin_->exec("SET GLOBAL max_allowed_packet = " + usual);
    loadLists("t", "v");
    auto &ui = form_->controls();
    click(ui.Button1);
    QCOMPARE(ui.OpenTableResultLabel->text(), QStringLiteral("Data loaded Ok!"));
    QCOMPARE(form_->SQLQuery.RecordCount(), std::size_t{2});
    const unsigned long thread = form_->MySQL57Connection.ThreadId();

    click(ui.Button3);
    const std::string stored = "v = REPEAT('Ã¡ ', " + std::to_string(pairs) + ")";
    const std::string repaired = "v = REPEAT('á ', " + std::to_string(pairs) + ")";
    const auto rows = [&] {
        return admin_->value("SELECT GROUP_CONCAT(CONCAT_WS(' ', id, IF(id = 1, v, IF(" + stored + ", 'stored', IF("
                             + repaired + ", 'repaired', 'other'))), note) ORDER BY id) FROM `" + db + "`.t");
    };
    if (message.isEmpty()) {
        QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join('|')));
        QCOMPARE(rows(), std::optional<std::string>("1 á a,2 repaired b"));
        return;
    }
    // The server answers an oversized packet with its error and closes the
    // session; a client still sending the packet then may only see the
    // closed socket. Either way the error is shown and nothing is lost.
    const auto shown = [&](const QString &text) {
        return "An error occurred while applying the updates in a record: MySQL57Connection : Error "
               "executing query: " + text + "." + Advice;
    };
    QCOMPARE(presenter_.texts.size(), 1);
    QVERIFY2(presenter_.texts.front() == shown(message) || presenter_.texts.front() == shown("Server has gone away"),
             qPrintable(presenter_.texts.front()));
    QCOMPARE(rows(), std::optional<std::string>("1 Ã¡ a,2 stored b"));
    click(ui.DbConnectButton);
    QCOMPARE(ui.ConnectResultLabel->text(), QStringLiteral("Connection Ok!"));
    QVERIFY(form_->MySQL57Connection.ThreadId() != thread);
}

QTEST_MAIN(TestServerFaults)
#include "tst_ServerFaults.moc"
