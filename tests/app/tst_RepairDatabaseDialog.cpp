/*
 * Drives the repair dialog by real clicks and compares what its widgets show with what the
 * database and backup files then hold. Each test gets a new window from init() and, except for the
 * one that checks the refusal without a connection, makes a fresh database, connects and opens the
 * dialog. The dialog works in the background, so the tests wait on busy() with a timeout before
 * they read results. Errors collect in presenter_ and notices in notices_, so a test can assert
 * that none appeared.
 */
#include "ChangeListModel.h"
#include "ErrorGuard.h"
#include "MainUnit.h"
#include "RepairDatabaseDialog.h"
#include "support/RecordingPresenter.h"
#include "support/Sandbox.h"
#include "ui_MainForm.h"
#include "ui_RepairDatabaseDialog.h"

#include <QtTest>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <memory>

using namespace kelmora;

namespace {

// Each UTF-8 byte of the é has been taken for a latin1 character and encoded again: C3 became C3
// 83 and A9 became C2 A9. The word is therefore 7 bytes here and 5 in Fixed, which matters for the
// serialized value below.
const std::string Broken = "Caf\xC3\x83\xC2\xA9"; // "CafÃ©"
const std::string Fixed = "Caf\xC3\xA9";          // "Café"

} // namespace

// The "Repair database…" button and its dialog, driven through the real
// window against the sandbox server.
class TestRepairDatabaseDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void needsAConnection();
    void listChooseWriteConvert();
    void cancelWhileScanning();

private:
    void connect(const std::string &database);
    // The list's rows: table, column, character set, rows, changes, family.
    QStringList listed() const;
    QPushButton *confirmationButton(const QString &text) const;

    std::unique_ptr<sandbox::Admin> admin_;
    RecordingPresenter presenter_;
    std::unique_ptr<ErrorGuard> guard_;
    std::unique_ptr<TMainForm> form_;
    QStringList notices_;
    QTemporaryDir backups_;
    // The dialog is found as a child of the window, so it is destroyed with form_; the QPointer
    // then reads as null instead of dangling into the next test.
    QPointer<RepairDatabaseDialog> dialog_;
};

void TestRepairDatabaseDialog::initTestCase()
{
    admin_ = std::make_unique<sandbox::Admin>();
    // Has to come before a window is built, so that standard locations resolve to Qt's test
    // directories and not to the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(backups_.isValid());
}

void TestRepairDatabaseDialog::init()
{
    presenter_.texts.clear();
    notices_.clear();
    // The window is constructed with a reference to the guard, so the guard is made first here and
    // released last in cleanup().
    guard_ = std::make_unique<ErrorGuard>(presenter_);
    form_ = std::make_unique<TMainForm>(*guard_);
    form_->SetNotice([this](const QString &title, const QString &text) { notices_ << title + ": " + text; });
    form_->show();
    // The repair button sits on this page, which has to be the current one for simulated clicks to
    // reach a visible widget.
    form_->controls().PageControl->setCurrentWidget(form_->controls().TabSheet2);
}

void TestRepairDatabaseDialog::cleanup()
{
    form_.reset();
    guard_.reset();
}

void TestRepairDatabaseDialog::connect(const std::string &database)
{
    auto &ui = form_->controls();
    ui.HostLabeledEdit->setText(QString::fromStdString(sandbox::host()));
    ui.HostPortLabeledEdit->setText(QString::number(sandbox::port()));
    ui.DatabaseNameLabeledEdit->setText(QString::fromStdString(database));
    ui.DbConnectButton->click();
    QCOMPARE(ui.ConnectResultLabel->text(), QStringLiteral("Connection Ok!"));
}

// Turns the list into comparable text, one string a row, with the cells joined by " | ". The
// prefix is four characters wide: "[x] " or "[ ] " for a row that can be checked, blanks for one
// that cannot. dialog_ must be set and every cell must have an item, since item() gives null for
// an empty cell.
QStringList TestRepairDatabaseDialog::listed() const
{
    QStringList rows;
    const QTableWidget *list = dialog_->controls().ColumnsView;
    for (int row = 0; row < list->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < list->columnCount(); ++column)
            cells << list->item(row, column)->text();
        const Qt::CheckState state = list->item(row, 0)->checkState();
        const bool checkable = list->item(row, 0)->flags().testFlag(Qt::ItemIsUserCheckable);
        rows << (checkable ? (state == Qt::Checked ? "[x] " : "[ ] ") : "    ") + cells.join(" | ");
    }
    return rows;
}

// Looks only at visible message boxes and returns null when none has the button, so a caller can
// poll it until the box appears. The text must match exactly.
QPushButton *TestRepairDatabaseDialog::confirmationButton(const QString &text) const
{
    for (QMessageBox *box : dialog_->findChildren<QMessageBox *>())
        if (box->isVisible())
            for (QAbstractButton *button : box->buttons())
                if (button->text() == text)
                    return qobject_cast<QPushButton *>(button);
    return nullptr;
}

void TestRepairDatabaseDialog::needsAConnection()
{
    QPushButton *button = form_->controls().RepairDatabaseButton;
    QCOMPARE(button->text(), QStringLiteral("Repair &database…"));
    QCOMPARE(button->parentWidget(), form_->controls().TabSheet2);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(notices_, QStringList{"Repair database: Connect to the database first."});
    QVERIFY(!form_->findChild<RepairDatabaseDialog *>());
}

// The scan lists every column that would change, the chosen one shows its
// changes, the checked columns are written into one backup and the list
// scanned again; a latin1 column holding UTF-8 bytes is marked, converted
// when asked, and then listed as one to repair.
void TestRepairDatabaseDialog::listChooseWriteConvert()
{
    const std::string db = admin_->freshDatabase("repairdb");
    const std::string b = admin_->quote(Broken), f = admin_->quote(Fixed);
    admin_->exec("CREATE TABLE `" + db + "`.posts (id INT PRIMARY KEY, title VARCHAR(60), body TEXT)");
    // title is broken in rows 1 and 2 and right in row 3; body is broken in row 1 only. That gives
    // the expected counts of 2 and 1 changes among 3 rows, with a NULL and a correct value that
    // must survive.
    admin_->exec("INSERT INTO `" + db + "`.posts VALUES (1, " + b + ", " + b + "), (2, " + b + ", 'ok'), (3, " + f
                 + ", NULL)");
    admin_->exec("CREATE TABLE `" + db + "`.options (id INT PRIMARY KEY, v LONGTEXT, n INT)");
    // The serialized length counts bytes, 7 for the broken word. A repair that shortens the word
    // must also rewrite s:7 as s:5, or the value could no longer be unserialized.
    admin_->exec("INSERT INTO `" + db + "`.options VALUES (1, 'a:1:{s:1:\"k\";s:7:\"" + Broken + "\";}', 5)");
    admin_->exec("CREATE TABLE `" + db + "`.legacy (id INT PRIMARY KEY, name VARCHAR(40)) CHARACTER SET latin1");
    // The hex literal puts the seven bytes of Broken into the latin1 column without a character
    // set conversion. Read as UTF-8 they are still broken text, so the column needs converting
    // first and repairing afterwards.
    admin_->exec("INSERT INTO `" + db + "`.legacy VALUES (1, X'436166C383C2A9'), (2, 'plain')");
    connect(db);

    QTest::mouseClick(form_->controls().RepairDatabaseButton, Qt::LeftButton);
    dialog_ = form_->findChild<RepairDatabaseDialog *>();
    QVERIFY(dialog_);
    QVERIFY(dialog_->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->busy(), 20000);
    const auto &ui = dialog_->controls();
    QCOMPARE(listed(), (QStringList{"[x] options | v | utf8mb4 | 1 | 1 | latin1",
                                    "[x] posts | title | utf8mb4 | 3 | 2 | latin1",
                                    "[x] posts | body | utf8mb4 | 3 | 1 | latin1",
                                    "    legacy | name | latin1 * | 2 | 1 | UTF-8 bytes in 1 row: convert first"}));
    QVERIFY(ui.ConversionPanel->isVisible());
    // Sums the checked rows: 1 + 2 + 1. The legacy column cannot be checked and is left out.
    QCOMPARE(ui.WriteButton->text(), QStringLiteral("Write 4 rows in 3 columns"));

    ui.ColumnsView->selectRow(1);
    QCOMPARE(ui.ChangesCaption->text(), QStringLiteral("Changes in posts.title"));
    ChangeListModel &changes = dialog_->changes();
    QCOMPARE(changes.rowCount(), 2);
    QCOMPARE(changes.data(changes.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("1"));
    QCOMPARE(changes.before(0), QString::fromStdString(Broken));
    QCOMPARE(changes.after(0), QString::fromStdString(Fixed));
    QCOMPARE(changes.data(changes.index(0, changes.howColumn()), Qt::DisplayRole).toString(), QStringLiteral("latin1"));
    QVERIFY(!changes.flags(changes.index(0, 0)).testFlag(Qt::ItemIsUserCheckable));

    // Row 2 is posts.body with its single change, so the total falls from 4 rows to 3. It stays
    // broken in the database and has to turn up again in the next scan.
    ui.ColumnsView->item(2, 0)->setCheckState(Qt::Unchecked);
    QCOMPARE(ui.WriteButton->text(), QStringLiteral("Write 3 rows in 2 columns"));
    const QString backup = backups_.filePath(QStringLiteral("db.jsonl"));
    ui.BackupPathEdit->setText(backup);
    QTest::mouseClick(ui.WriteButton, Qt::LeftButton);
    // The rescanned list is compared below without another wait, so this relies on busy() covering
    // both the write and the scan after it.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->busy(), 20000);
    QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join('|')));
    QCOMPARE(ui.StatusLabel->text(), QStringLiteral("Wrote 3 rows in 2 columns."));
    QVERIFY(ui.FailuresPanel->isHidden());
    QCOMPARE(admin_->rows("SELECT title, body FROM `" + db + "`.posts ORDER BY id"),
             (std::vector<sandbox::Row>{{Fixed, Broken}, {Fixed, "ok"}, {Fixed, std::nullopt}}));
    QCOMPARE(admin_->value("SELECT v FROM `" + db + "`.options"),
             std::optional<std::string>("a:1:{s:1:\"k\";s:5:\"" + Fixed + "\";}"));
    // One backup holds both columns' rows.
    QFile file(backup);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList lines;
    // Lines without an "old" member, including the empty piece after a final newline, are not row
    // entries and are skipped. The key's id is read with toString(), which gives an empty string
    // for a JSON number, so the expected lines also require keys stored as strings.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.contains("old"))
            lines << entry["table"].toString() + "." + entry["column"].toString() + " "
                         + entry["key"].toObject()["id"].toString();
    }
    QCOMPARE(lines, (QStringList{"options.v 1", "posts.title 1", "posts.title 2"}));
    QCOMPARE(listed(), (QStringList{"[x] posts | body | utf8mb4 | 3 | 1 | latin1",
                                    "    legacy | name | latin1 * | 2 | 1 | UTF-8 bytes in 1 row: convert first"}));

    QTest::mouseClick(ui.ConvertButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(confirmationButton(QStringLiteral("Convert")) != nullptr, 20000);
    QPushButton *convert = confirmationButton(QStringLiteral("Convert"));
    QVERIFY(qobject_cast<QMessageBox *>(convert->window())->text().contains("\n  legacy: name\n"));
    QTest::mouseClick(convert, Qt::LeftButton);
    // The status text is tested along with busy(), because an idle dialog alone would not show
    // that the conversion has run.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->busy() && ui.StatusLabel->text().startsWith("Converted"), 20000);
    QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join('|')));
    QCOMPARE(ui.StatusLabel->text(), QStringLiteral("Converted 1 table to utf8mb4."));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->busy() && ui.ColumnsView->rowCount() == 2, 20000);
    QCOMPARE(listed(), (QStringList{"[x] legacy | name | utf8mb4 | 2 | 1 | latin1",
                                    "[x] posts | body | utf8mb4 | 3 | 1 | latin1"}));
    QVERIFY(ui.ConversionPanel->isHidden());
    // The conversion has its own backup, named after the chosen one: db.jsonl leads to
    // db.convert.jsonl.
    QVERIFY(QFile::exists(backups_.filePath(QStringLiteral("db.convert.jsonl"))));
}

// Cancel stops the scan, which lists nothing, and the dialog stays.
void TestRepairDatabaseDialog::cancelWhileScanning()
{
    const std::string db = admin_->freshDatabase("repairdbcancel");
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, v TEXT)");
    admin_->exec("INSERT INTO `" + db + "`.t VALUES (1, " + admin_->quote(Broken) + ")");
    connect(db);
    // A second session has to hold the lock, and take it after connect() but before the click, so
    // that the scan is certain to be still running when Cancel is pressed.
    sandbox::Admin holder;
    holder.exec("LOCK TABLES `" + db + "`.t WRITE"); // the scan's read waits for it
    QTest::mouseClick(form_->controls().RepairDatabaseButton, Qt::LeftButton);
    dialog_ = form_->findChild<RepairDatabaseDialog *>();
    QVERIFY(dialog_ && dialog_->busy());
    const auto &ui = dialog_->controls();
    QVERIFY(ui.CancelButton->isVisible() && ui.CancelButton->isEnabled());
    QVERIFY(!ui.WriteButton->isEnabled());
    QTest::mouseClick(ui.CancelButton, Qt::LeftButton);
    // Released only after the Cancel click; otherwise the scan might finish first and fill the
    // list. The value read at the end through admin_ also needs the lock gone.
    holder.exec("UNLOCK TABLES");
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->busy(), 20000);
    QCOMPARE(ui.StatusLabel->text(), QStringLiteral("Cancelled."));
    QCOMPARE(ui.ColumnsView->rowCount(), 0);
    QVERIFY(dialog_->isVisible());
    QVERIFY(presenter_.texts.isEmpty());
    QCOMPARE(admin_->value("SELECT v FROM `" + db + "`.t"), std::optional(Broken));
}

QTEST_MAIN(TestRepairDatabaseDialog)
#include "tst_RepairDatabaseDialog.moc"
