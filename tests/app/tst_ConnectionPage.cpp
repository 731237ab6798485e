/*
 * Drives the first two pages of the main window with key and mouse events and checks the labels,
 * lists, status bar and error texts that result. One server administrator is created for the whole
 * run, while each test, and each data row, gets its own error guard and form from init and loses
 * them in cleanup. Tests create the databases they need through the administrator, connect through
 * the form and then read its controls. Errors that reach the guard are collected by a presenter
 * that all tests share.
 */
#include "ErrorGuard.h"
#include "MainUnit.h"
#include "support/RecordingPresenter.h"
#include "support/Sandbox.h"
#include "ui_MainForm.h"

#include <QtTest>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

using namespace kelmora;

// The "Database connection" and "Table selection" pages driven as a user
// would, against the sandbox server.
class TestConnectionPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectThenListTablesAndFields();
    void connectFailureShownInLabel();
    void listingBeforeConnectReachesErrorDialog();
    void longCaptionIsCutAtPageEdge();
    void statusNamesWhereItConnected_data();
    void statusNamesWhereItConnected();

private:
    void type(QLineEdit *edit, const QString &text);
    void connect(const std::string &database);
    QStringList items(QComboBox *list) const;

    std::unique_ptr<sandbox::Admin> admin_;
    RecordingPresenter presenter_;
    // Built on presenter_ and handed to the form, so it has to be created before form_ and
    // destroyed after it.
    std::unique_ptr<ErrorGuard> guard_;
    std::unique_ptr<TMainForm> form_;
};

void TestConnectionPage::initTestCase()
{
    // The client library reads its default socket once, when it starts.
    qputenv("MYSQL_UNIX_PORT", QByteArray::fromStdString(sandbox::socket()));
    admin_ = std::make_unique<sandbox::Admin>();
}

void TestConnectionPage::init()
{
    // The presenter outlives each form; texts left from an earlier test would break the checks
    // that no error was shown.
    presenter_.texts.clear();
    guard_ = std::make_unique<ErrorGuard>(presenter_);
    form_ = std::make_unique<TMainForm>(*guard_);
    form_->show();
    form_->activateWindow();
    // The tests set focus and send keys, so none starts before the window is active. A timeout
    // here fails the test before its body runs.
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void TestConnectionPage::cleanup()
{
    // The form goes first because it was constructed with a reference to the guard.
    form_.reset();
    guard_.reset();
}

// Replaces what the field holds: without selecting and deleting first, the keys would be added to
// the text already there. An empty `text` leaves the field empty.
void TestConnectionPage::type(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Fills in the sandbox's host and port and presses the connect button, without judging the
// outcome, so that tests of success and of failure can both use it. Inside this class the name
// hides QObject::connect, which would have to be written with its qualifier.
void TestConnectionPage::connect(const std::string &database)
{
    auto &ui = form_->controls();
    type(ui.HostLabeledEdit, QString::fromStdString(sandbox::host()));
    type(ui.HostPortLabeledEdit, QString::number(sandbox::port()));
    type(ui.DatabaseNameLabeledEdit, QString::fromStdString(database));
    QTest::mouseClick(ui.DbConnectButton, Qt::LeftButton);
}

QStringList TestConnectionPage::items(QComboBox *list) const
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result << list->itemText(i);
    return result;
}

void TestConnectionPage::connectThenListTablesAndFields()
{
    const std::string db = admin_->freshDatabase("page");
    admin_->exec("CREATE TABLE `" + db + "`.articulos (id INT PRIMARY KEY, titulo VARCHAR(200), cuerpo TEXT)");
    admin_->exec("CREATE TABLE `" + db + "`.autores (id INT PRIMARY KEY, nombre VARCHAR(80))");
    auto &ui = form_->controls();
    // Taken before connecting, while the label still has its initial width, to compare with the
    // width after the short success text is set.
    const int initialWidth = ui.ConnectResultLabel->width();

    connect(db);
    QCOMPARE(ui.ConnectResultLabel->text(), QStringLiteral("Connection Ok!"));
    QVERIFY(ui.ConnectResultLabel->width() < initialWidth); // the label follows its text

    ui.PageControl->setCurrentWidget(ui.TabSheet2);
    QTest::mouseClick(ui.LoadTablesButton, Qt::LeftButton);
    QStringList tables = items(ui.TablesComboBox);
    // Sorted so that the test does not depend on the order in which the tables are listed. The
    // columns further down are compared unsorted, since they must keep the table's order.
    tables.sort();
    QCOMPARE(tables, (QStringList{"articulos", "autores"}));
    QCOMPARE(ui.TablesComboBox->currentIndex(), -1);
    // The drop-down may take a few turns of the event loop to appear, so the check is retried. It
    // is closed again before the next click, which an open popup could take for itself.
    QTRY_VERIFY(ui.TablesComboBox->view()->isVisible());
    ui.TablesComboBox->hidePopup();

    ui.TablesComboBox->setCurrentIndex(ui.TablesComboBox->findText("articulos"));
    QTest::mouseClick(ui.LoadFieldsButton, Qt::LeftButton);
    QCOMPARE(items(ui.FieldsComboBox), (QStringList{"id", "titulo", "cuerpo"}));
    QCOMPARE(ui.FieldsComboBox->currentText(), QString());
    QTRY_VERIFY(ui.FieldsComboBox->view()->isVisible());
    ui.FieldsComboBox->hidePopup();

    // Loading the tables again keeps the column list and drops the pick.
    QTest::mouseClick(ui.LoadTablesButton, Qt::LeftButton);
    ui.TablesComboBox->hidePopup();
    // Two and not four: loading again replaces the entries instead of adding to them.
    QCOMPARE(ui.TablesComboBox->count(), 2);
    QCOMPARE(ui.TablesComboBox->currentText(), QString());
    QCOMPARE(ui.FieldsComboBox->count(), 3);
    QVERIFY(presenter_.texts.isEmpty());
}

void TestConnectionPage::connectFailureShownInLabel()
{
    connect("no_such_database_here");
    QCOMPARE(form_->controls().ConnectResultLabel->text(),
             QStringLiteral("Error connecting: ESQLDatabaseError - MySQL57Connection : Failed to select database: "
                            "Unknown database 'no_such_database_here'"));
    // A failed connect is told in the label alone and never reaches the guard's dialog.
    QVERIFY(presenter_.texts.isEmpty());
}

void TestConnectionPage::listingBeforeConnectReachesErrorDialog()
{
    auto &ui = form_->controls();
    // Entries put in by hand, to show below that a failed listing neither clears the list nor
    // opens it.
    ui.TablesComboBox->addItems({"earlier", "items"});
    ui.PageControl->setCurrentWidget(ui.TabSheet2);
    QTest::mouseClick(ui.LoadTablesButton, Qt::LeftButton);
    QCOMPARE(presenter_.texts,
             QStringList{"MySQL57Connection : Database connect string (DatabaseName) not filled in!.\n\n"
                         "Press OK to ignore and risk data corruption.\nPress Abort to kill the program."});
    QCOMPARE(items(ui.TablesComboBox), (QStringList{"earlier", "items"}));
    QVERIFY(!ui.TablesComboBox->view()->isVisible());
    // Once the error has been shown, the program carries on: the guard is not ending it.
    QVERIFY(!guard_->ending());
}

void TestConnectionPage::longCaptionIsCutAtPageEdge()
{
    auto &ui = form_->controls();
    // MySQL allows 64 characters in a database name, so 120 cannot connect, and the error makes a
    // caption too long for the page.
    connect(std::string(120, 'x'));
    QVERIFY(ui.ConnectResultLabel->text().startsWith("Error connecting: "));
    // Wider than the room left on the page: the page clips it at its edge.
    QVERIFY(ui.ConnectResultLabel->geometry().right() > ui.DatabaseTabSheet->width());
    // The visible region is in the label's own coordinates, so adding its x gives page
    // coordinates. QRect's right() is the last pixel inside: on a page 400 wide with the label at
    // 10, 390 pixels show, and 389 + 10 is 399, the page's last column.
    QCOMPARE(ui.ConnectResultLabel->visibleRegion().boundingRect().right() + ui.ConnectResultLabel->x(),
             ui.DatabaseTabSheet->width() - 1);
    // The whole text shows as the label's tooltip and in the status bar.
    QCOMPARE(ui.ConnectResultLabel->toolTip(), ui.ConnectResultLabel->text());
    QCOMPARE(ui.StatusLine->text(), ui.ConnectResultLabel->text());
    QVERIFY(ui.StatusLine->isReadOnly());

    // A caption that fits has no tooltip of its own.
    connect(admin_->freshDatabase("fits"));
    // This second connect on the same form also shows that the tooltip of the earlier failure is
    // taken away.
    QCOMPARE(ui.ConnectResultLabel->text(), QStringLiteral("Connection Ok!"));
    QCOMPARE(ui.ConnectResultLabel->toolTip(), QString());
}

// After a connect the status bar names the server and how it was reached.
// "localhost" goes through the client library's socket (here the sandbox's,
// by the library's environment variable, see initTestCase) whatever the port
// says.
void TestConnectionPage::statusNamesWhereItConnected_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("note");
    const QString port = QString::number(sandbox::port());
    QTest::newRow("TCP") << QString::fromStdString(sandbox::host()) << port
                         << QString::fromStdString(sandbox::host()) + " via TCP/IP" << QString();
    // The port is the default one, so nothing the user typed was disregarded and no note is
    // expected.
    QTest::newRow("socket, the default port") << "localhost" << "3306" << "Localhost via UNIX socket" << QString();
    // The same socket is used, but a port other than 3306 was typed, so the status must add that
    // it had no effect.
    QTest::newRow("socket, another port")
        << "localhost" << port << "Localhost via UNIX socket"
        << " The port " + port + " was not used: \"localhost\" is reached through the local socket; type 127.0.0.1 "
                                 "to use the port.";
}

void TestConnectionPage::statusNamesWhereItConnected()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, how);
    QFETCH(QString, note);
    auto &ui = form_->controls();
    // Typed here and not through connect(), which would always enter the sandbox's own host and
    // port.
    type(ui.HostLabeledEdit, host);
    type(ui.HostPortLabeledEdit, port);
    type(ui.DatabaseNameLabeledEdit, QString::fromStdString(admin_->freshDatabase("where")));
    QTest::mouseClick(ui.DbConnectButton, Qt::LeftButton);
    QCOMPARE(ui.ConnectResultLabel->text(), QStringLiteral("Connection Ok!"));
    // Asked of the server through the administrator's connection, so the expected text follows
    // whichever server the sandbox runs.
    const QString version = QString::fromStdString(admin_->value("SELECT VERSION()").value_or(""));
    QCOMPARE(ui.StatusLine->text(), "Connected to " + version + " through " + how + "." + note);
}

QTEST_MAIN(TestConnectionPage)
#include "tst_ConnectionPage.moc"
