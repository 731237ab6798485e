// The window as a Windows user meets it: the real form on the system's
// platform plugin, talking to a server over TCP through the bundled client
// library. KELMORA_TEST_HOST and KELMORA_TEST_PORT name the server (root
// without a password); with KELMORA_SCREENSHOT_DIR set, each page is saved
// there as windows-*.png.
#include "ClientLibrary.h"
#include "ErrorGuard.h"
#include "MainUnit.h"
#include "TDBMemo.h"
#include "TDBNavigator.h"
#include "support/RecordingPresenter.h"
#include "support/TableSelection.h"
#include "ui_MainForm.h"

#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QToolButton>

#include <memory>
#include <optional>

using namespace kelmora;

namespace {

// Reads one required environment variable. An empty value counts as unset, and either way the
// exception text names the variable, so a run without a server fails with a clear cause.
std::string setting(const char *name)
{
    const QByteArray value = qgetenv(name);
    if (value.isEmpty())
        throw std::runtime_error(std::string(name) + " is not set");
    return value.toStdString();
}

// A root connection of the test's own, for the fixture and for reading back
// what the window wrote.
class Admin {
public:
    // The character set option has to be set before the connect call, because it takes effect in
    // the handshake. The SQL in this file holds UTF-8 text, which a connection in another
    // character set would store or return as different bytes.
    Admin()
        : library_(ClientLibrary::load(ClientLibrary::DefaultFileName)),
          handle_(library_.newHandle(), HandleDeleter{&library_})
    {
        library_.mysql_options(handle_.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
        if (!library_.mysql_real_connect(handle_.get(), setting("KELMORA_TEST_HOST").c_str(), "root", "", nullptr,
                                         static_cast<unsigned>(std::stoul(setting("KELMORA_TEST_PORT"))), nullptr, 0))
            throw std::runtime_error(std::string("admin: ") + library_.mysql_error(handle_.get()));
    }

    void exec(const std::string &sql)
    {
        if (library_.mysql_real_query(handle_.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0)
            throw std::runtime_error("admin: " + std::string(library_.mysql_error(handle_.get())) + " in " + sql);
    }

    // Gives the first column of the first row, or nullopt when there is no result set, no row, or
    // an SQL NULL there. The whole result is fetched to the client, so the connection is free for
    // the next statement.
    std::optional<std::string> value(const std::string &sql)
    {
        exec(sql);
        const ResultPtr result(library_.mysql_store_result(handle_.get()), ResultDeleter{&library_});
        const MYSQL_ROW row = result ? library_.mysql_fetch_row(result.get()) : nullptr;
        if (row == nullptr || row[0] == nullptr)
            return std::nullopt;
        // The length comes from the library rather than from a terminating zero, so a value with
        // zero bytes inside keeps them. The copy is made while the result still owns the row.
        return std::string(row[0], library_.mysql_fetch_lengths(result.get())[0]);
    }

private:
    const ClientLibrary &library_;
    // Declared after library_ because it is created from it; members are initialised in order of
    // declaration.
    HandlePtr handle_;
};

} // namespace

class TestWindowSession : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void connectOpenAndRepair();
    void cleanupTestCase();

private:
    void screenshot(const QString &name);

    std::unique_ptr<Admin> admin_;
    std::string database_;
    RecordingPresenter presenter_;
    std::unique_ptr<ErrorGuard> errors_;
    // The order of these members matters: the form refers to the error guard and the guard to the
    // presenter, so destruction in reverse order takes the form down first.
    std::unique_ptr<TMainForm> form_;
};

// The process id in the database name keeps parallel runs apart. Row 1 holds text that was encoded
// twice; rows 2 and 3 are correct and must survive the repair unchanged.
void TestWindowSession::initTestCase()
{
    admin_ = std::make_unique<Admin>();
    database_ = "kelmora_wine_" + std::to_string(QCoreApplication::applicationPid());
    admin_->exec("DROP DATABASE IF EXISTS `" + database_ + "`");
    admin_->exec("CREATE DATABASE `" + database_ + "` CHARACTER SET utf8mb4");
    admin_->exec("CREATE TABLE `" + database_ + "`.articulos (id INT PRIMARY KEY, cuerpo TEXT)");
    admin_->exec("INSERT INTO `" + database_
                 + "`.articulos VALUES (1, 'CafÃ© con leÃ±a'), (2, 'Здравствуй, 世界'), (3, 'ok')");
    errors_ = std::make_unique<ErrorGuard>(presenter_);
    form_ = std::make_unique<TMainForm>(*errors_);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

// Does nothing unless the folder variable is set. A failed QVERIFY in here leaves only this
// helper: the test is marked failed, yet its caller goes on to the next step.
void TestWindowSession::screenshot(const QString &name)
{
    const QByteArray folder = qgetenv("KELMORA_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QTest::qWait(200); // let the system draw the page
    // The screen, not the widget: the picture shows the frame and the
    // controls as Windows draws them.
    const QRect frame = form_->frameGeometry().adjusted(-8, -8, 8, 8);
    const QPixmap picture = form_->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    QVERIFY(picture.save(QString::fromLocal8Bit(folder) + QStringLiteral("/windows-") + name + QStringLiteral(".png")));
}

// One long test, since each page depends on what the page before it set up. The labels are
// compared straight after each click, without waiting, so the click handlers must finish their
// work before they return.
void TestWindowSession::connectOpenAndRepair()
{
    auto &ui = form_->controls();
    ui.HostLabeledEdit->setText(QString::fromStdString(setting("KELMORA_TEST_HOST")));
    ui.HostPortLabeledEdit->setText(QString::fromStdString(setting("KELMORA_TEST_PORT")));
    ui.DatabaseNameLabeledEdit->setText(QString::fromStdString(database_));
    QTest::mouseClick(ui.DbConnectButton, Qt::LeftButton);
    QCOMPARE(ui.ConnectResultLabel->text(), QStringLiteral("Connection Ok!"));
    screenshot(QStringLiteral("1-connection"));

    ui.PageControl->setCurrentWidget(ui.TabSheet2);
    pickTableAndField(ui, QStringLiteral("articulos"), QStringLiteral("cuerpo"));
    QTest::mouseClick(ui.Button1, Qt::LeftButton);
    QCOMPARE(ui.OpenTableResultLabel->text(), QStringLiteral("Data loaded Ok!"));
    screenshot(QStringLiteral("2-table-selection"));

    ui.PageControl->setCurrentWidget(ui.TabSheet3);
    QCOMPARE(ui.DBMemo->Text(), std::string("CafÃ© con leÃ±a"));
    screenshot(QStringLiteral("3-data"));

    QTest::mouseClick(ui.Button3, Qt::LeftButton);
    // On failure the recorded messages are printed, joined by a bar.
    QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join('|')));
    const std::string table = "`" + database_ + "`.articulos";
    // Read over the separate connection, so this checks what the server stored and not merely what
    // the memo shows.
    QCOMPARE(admin_->value("SELECT cuerpo FROM " + table + " WHERE id = 1"), std::string("Café con leña"));
    QCOMPARE(admin_->value("SELECT cuerpo FROM " + table + " WHERE id = 2"), std::string("Здравствуй, 世界"));
    QCOMPARE(admin_->value("SELECT cuerpo FROM " + table + " WHERE id = 3"), std::string("ok"));
    // Back to the first record, which the window now shows repaired.
    QTest::mouseClick(ui.DBNavigator1->button(TDBNavButtonType::nbFirst), Qt::LeftButton);
    QCOMPARE(ui.DBMemo->Text(), std::string("Café con leña"));
    screenshot(QStringLiteral("4-data-repaired"));

    ui.PageControl->setCurrentWidget(ui.TabSheet1);
    screenshot(QStringLiteral("5-about"));
}

// The form goes before its database is dropped. admin_ is null if connecting failed, and then
// there is nothing to drop.
void TestWindowSession::cleanupTestCase()
{
    form_.reset();
    if (admin_)
        admin_->exec("DROP DATABASE IF EXISTS `" + database_ + "`");
}

QTEST_MAIN(TestWindowSession)
#include "tst_WindowSession.moc"
