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

private:
    void type(QLineEdit *edit, const QString &text);
    void connect(const std::string &database);
    QStringList items(QComboBox *list) const;

    std::unique_ptr<sandbox::Admin> admin_;
    RecordingPresenter presenter_;
    std::unique_ptr<ErrorGuard> guard_;
    std::unique_ptr<TMainForm> form_;
};

void TestConnectionPage::initTestCase()
{
    admin_ = std::make_unique<sandbox::Admin>();
}

void TestConnectionPage::init()
{
    presenter_.texts.clear();
    guard_ = std::make_unique<ErrorGuard>(presenter_);
    form_ = std::make_unique<TMainForm>(*guard_);
    form_->show();
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void TestConnectionPage::cleanup()
{
    form_.reset();
    guard_.reset();
}

void TestConnectionPage::type(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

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
    const int initialWidth = ui.ConnectResultLabel->width();

    connect(db);
    QCOMPARE(ui.ConnectResultLabel->text(), QStringLiteral("Connection Ok!"));
    QVERIFY(ui.ConnectResultLabel->width() < initialWidth); // the label follows its text

    ui.PageControl->setCurrentWidget(ui.TabSheet2);
    QTest::mouseClick(ui.LoadTablesButton, Qt::LeftButton);
    QStringList tables = items(ui.TablesComboBox);
    tables.sort();
    QCOMPARE(tables, (QStringList{"articulos", "autores"}));
    QCOMPARE(ui.TablesComboBox->currentIndex(), -1);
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
    QVERIFY(presenter_.texts.isEmpty());
}

void TestConnectionPage::listingBeforeConnectReachesErrorDialog()
{
    auto &ui = form_->controls();
    ui.TablesComboBox->addItems({"earlier", "items"});
    ui.PageControl->setCurrentWidget(ui.TabSheet2);
    QTest::mouseClick(ui.LoadTablesButton, Qt::LeftButton);
    QCOMPARE(presenter_.texts,
             QStringList{"MySQL57Connection : Database connect string (DatabaseName) not filled in!.\n\n"
                         "Press OK to ignore and risk data corruption.\nPress Abort to kill the program."});
    QCOMPARE(items(ui.TablesComboBox), (QStringList{"earlier", "items"}));
    QVERIFY(!ui.TablesComboBox->view()->isVisible());
    QVERIFY(!guard_->ending());
}

void TestConnectionPage::longCaptionIsCutAtPageEdge()
{
    auto &ui = form_->controls();
    connect(std::string(120, 'x'));
    QVERIFY(ui.ConnectResultLabel->text().startsWith("Error connecting: "));
    // Wider than the room left on the page: the page clips it at its edge.
    QVERIFY(ui.ConnectResultLabel->geometry().right() > ui.DatabaseTabSheet->width());
    QCOMPARE(ui.ConnectResultLabel->visibleRegion().boundingRect().right() + ui.ConnectResultLabel->x(),
             ui.DatabaseTabSheet->width() - 1);
}

QTEST_MAIN(TestConnectionPage)
#include "tst_ConnectionPage.moc"
