#include "ChangeListModel.h"
#include "ConvertColumnDialog.h"
#include "ErrorGuard.h"
#include "MainUnit.h"
#include "RepairColumnDialog.h"
#include "TDBMemo.h"
#include "TDBNavigator.h"
#include "support/OwnServer.h"
#include "support/RecordingPresenter.h"
#include "support/Sandbox.h"
#include "ui_ConvertColumnDialog.h"
#include "ui_MainForm.h"
#include "ui_RepairColumnDialog.h"

#include <QtTest>

#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <memory>

using namespace kelmora;

using Strings = QList<QStringList>; // rows of key values, before and after
Q_DECLARE_METATYPE(Strings)

namespace {

// A write's counts, with no refused row kept by name.
WriteResult counts(std::uint64_t written, std::uint64_t conflicts = 0, std::uint64_t failed = 0)
{
    WriteResult result;
    result.written = written;
    result.conflicts = conflicts;
    result.failed = failed;
    return result;
}

} // namespace

// The "Repair column…" button and its dialog, driven through the real window
// against the sandbox server.
class TestRepairColumnDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void texts();
    void backupFileName();
    void buttonFollowsTheOpenTable();
    void pendingChangesComeFirst_data();
    void pendingChangesComeFirst();
    void plan_data();
    void plan();
    void methodPlansAgain();
    void familyRestrictsThePlan_data();
    void familyRestrictsThePlan();
    void writesOnlyCheckedRows();
    void conflictLeftAlone();
    void ordinaryUser_data();
    void ordinaryUser();
    void refusedRowNamed();
    void cancelKeepsCommittedChunks();
    void cancelKeepsWhatATableWithoutTransactionsTook();
    void lockTimeoutStopsTheWrite();
    void tableWithoutPrimaryKey();
    void cancelOrCloseWhilePlanning_data();
    void cancelOrCloseWhilePlanning();
    void noColumnChosen();
    void convertColumn();
    void convertRefused();
    void convertCancelledThenFinished();

private:
    std::string freshTable(const std::string &hint, const std::string &columns, const std::vector<std::string> &rows,
                           const std::string &engine = "InnoDB");
    void connectAndOpen(const QString &field);
    // Clicks "Repair column…" and waits for the plan; dialog_ is the dialog.
    void openDialog();
    void write();
    // Clicks "Convert column to utf8mb4…" and waits for the confirmation.
    ConvertColumnDialog *openConfirmation();
    // 2,500 rows that all change.
    void fillMojibake();
    // 2,500 rows that all change, planned in the dialog; the returned
    // connection holds a lock on a row past the write's first chunk.
    std::unique_ptr<sandbox::Admin> planHoldingARow(const std::string &hint);
    // Whether a statement of another connection that holds `text` has waited
    // for a while.
    bool waiting(const std::string &text);
    std::optional<std::string> value(const std::string &sql) { return admin_->value(sql); }
    QStringList rowOf(const ChangeListModel &model, int row) const;
    // The statements of connections other than the window's and the test's.
    std::vector<std::string> workerStatements();

    std::unique_ptr<sandbox::Admin> admin_;
    std::string db_;
    RecordingPresenter presenter_;
    std::unique_ptr<ErrorGuard> guard_;
    std::unique_ptr<TMainForm> form_;
    QStringList notices_;
    QTemporaryDir backups_;
    QPointer<RepairColumnDialog> dialog_;
};

void TestRepairColumnDialog::initTestCase()
{
    admin_ = std::make_unique<sandbox::Admin>();
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(backups_.isValid());
}

void TestRepairColumnDialog::init()
{
    presenter_.texts.clear();
    notices_.clear();
    guard_ = std::make_unique<ErrorGuard>(presenter_);
    form_ = std::make_unique<TMainForm>(*guard_);
    form_->SetNotice([this](const QString &title, const QString &text) { notices_ << title + ": " + text; });
    form_->show();
}

void TestRepairColumnDialog::cleanup()
{
    form_.reset();
    guard_.reset();
}

std::string TestRepairColumnDialog::freshTable(const std::string &hint, const std::string &columns,
                                               const std::vector<std::string> &rows, const std::string &engine)
{
    db_ = admin_->freshDatabase(hint);
    admin_->exec("CREATE TABLE `" + db_ + "`.t (" + columns + ") ENGINE=" + engine);
    for (const auto &row : rows)
        admin_->exec("INSERT INTO `" + db_ + "`.t VALUES (" + row + ")");
    return db_;
}

void TestRepairColumnDialog::connectAndOpen(const QString &field)
{
    auto &ui = form_->controls();
    ui.HostLabeledEdit->setText(QString::fromStdString(sandbox::host()));
    ui.HostPortLabeledEdit->setText(QString::number(sandbox::port()));
    ui.DatabaseNameLabeledEdit->setText(QString::fromStdString(db_));
    ui.DbConnectButton->click();
    QCOMPARE(ui.ConnectResultLabel->text(), QStringLiteral("Connection Ok!"));
    ui.TablesComboBox->addItem(QStringLiteral("t"));
    ui.FieldsComboBox->addItem(field);
    ui.Button1->click();
    QCOMPARE(ui.OpenTableResultLabel->text(), QStringLiteral("Data loaded Ok!"));
    ui.PageControl->setCurrentWidget(ui.TabSheet3);
}

void TestRepairColumnDialog::openDialog()
{
    QTest::mouseClick(form_->controls().RepairColumnButton, Qt::LeftButton);
    dialog_ = form_->findChild<RepairColumnDialog *>();
    QVERIFY(dialog_);
    QVERIFY(dialog_->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->busy(), 20000);
}

void TestRepairColumnDialog::write()
{
    QVERIFY(dialog_->controls().WriteButton->isEnabled());
    QTest::mouseClick(dialog_->controls().WriteButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->busy(), 20000);
}

ConvertColumnDialog *TestRepairColumnDialog::openConfirmation()
{
    QPushButton *convert = dialog_->controls().ConvertButton;
    if (!convert->isVisible() || !convert->isEnabled())
        return nullptr;
    QTest::mouseClick(convert, Qt::LeftButton);
    if (!QTest::qWaitFor([this] { return !dialog_->busy(); }, 20000))
        return nullptr;
    for (ConvertColumnDialog *confirmation : dialog_->findChildren<ConvertColumnDialog *>())
        if (confirmation->isVisible())
            return confirmation;
    return nullptr;
}

void TestRepairColumnDialog::fillMojibake()
{
    admin_->exec("INSERT INTO `" + db_ + "`.t SELECT seq, 'niÃ±o' FROM `" + db_ + "`.seq_1_to_2500");
}

std::unique_ptr<sandbox::Admin> TestRepairColumnDialog::planHoldingARow(const std::string &hint)
{
    freshTable(hint, "id INT PRIMARY KEY, v VARCHAR(20)", {});
    fillMojibake();
    connectAndOpen(QStringLiteral("v"));
    openDialog();
    auto holder = std::make_unique<sandbox::Admin>();
    holder->exec("START TRANSACTION");
    holder->rows("SELECT v FROM `" + db_ + "`.t WHERE id = 1500 FOR UPDATE");
    return holder;
}

// (The process list shows it; InnoDB's own tables refresh only when left
// unread for a while.)
bool TestRepairColumnDialog::waiting(const std::string &text)
{
    return admin_->value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE COMMAND = 'Query'"
                         " AND TIME_MS > 200 AND ID <> CONNECTION_ID() AND INFO LIKE "
                         + admin_->quote("%" + text + "%"))
        == std::optional<std::string>("1");
}

QStringList TestRepairColumnDialog::rowOf(const ChangeListModel &model, int row) const
{
    QStringList cells;
    for (int c = 0; c < model.columnCount(); ++c)
        cells << model.data(model.index(row, c), Qt::DisplayRole).toString();
    return cells;
}

std::vector<std::string> TestRepairColumnDialog::workerStatements()
{
    const std::string window = std::to_string(form_->MySQL57Connection.ThreadId());
    std::vector<std::string> out;
    for (const auto &thread : admin_->rows("SELECT DISTINCT thread_id FROM mysql.general_log"
                                           " WHERE command_type = 'Connect' AND thread_id <> " + window
                                           + " AND argument LIKE " + admin_->quote("% on " + db_ + " %")
                                           + " ORDER BY thread_id")) {
        const auto statements = admin_->statementsOf(std::stoul(thread[0].value()));
        out.insert(out.end(), statements.begin(), statements.end());
    }
    return out;
}

void TestRepairColumnDialog::texts()
{
    QCOMPARE(wouldChangeText(3, 7), QStringLiteral("3 of 7 rows would change"));
    QCOMPARE(wouldChangeText(0, 1), QStringLiteral("0 of 1 row would change"));
    QCOMPARE(writeButtonText(0), QStringLiteral("Write 0 rows"));
    QCOMPARE(writeButtonText(1), QStringLiteral("Write 1 row"));
    QCOMPARE(wroteText(counts(5)), QStringLiteral("Wrote 5 rows."));
    QCOMPARE(wroteText(counts(1, 1)),
             QStringLiteral("Wrote 1 row. 1 row was left alone because it had changed on the server."));
    QCOMPARE(wroteText(counts(0, 2)),
             QStringLiteral("Wrote 0 rows. 2 rows were left alone because they had changed on the server."));
    QCOMPARE(wroteText(counts(3, 2, 1)),
             QStringLiteral("Wrote 3 rows. 2 rows were left alone because they had changed on the server."
                            " 1 row was refused by the server."));

    // A write that did not end says what stayed of it.
    QCOMPARE(cancelledText(counts(0, 1), true),
             QStringLiteral("Nothing was written. 1 row was left alone because it had changed on the server."));
    QCOMPARE(cancelledText(counts(20), true),
             QStringLiteral("Cancelled. 20 rows stayed written; the backup holds them."));
    QCOMPARE(cancelledText(counts(1), false), QStringLiteral("Cancelled. 1 row stayed written."));
    QCOMPARE(failedText(counts(1, 0, 2), true),
             QStringLiteral("Stopped by an error. 1 row stayed written; the backup holds it."
                            " 2 rows were refused by the server."));
    QCOMPARE(failedText(counts(0), false), QStringLiteral("Nothing was written."));
    // A commit that got no answer is never reported as nothing written.
    WriteResult lostCommit = counts(0);
    lostCommit.uncertain = 40;
    QCOMPARE(failedText(lostCommit, true),
             QStringLiteral("Stopped by an error. Whether 40 more rows were written is not known: the connection was"
                            " lost while they were committed."));

    // Past the refused rows kept by name, the list says it shows the first.
    WriteResult refused = counts(0, 0, 1);
    refused.failures.push_back({{"7"}, "Duplicate entry"});
    QCOMPARE(refusedCaption(refused), QStringLiteral("Refused by the server"));
    refused.failed = 250;
    refused.failures.resize(WriteResult::FailuresKept);
    QCOMPARE(refusedCaption(refused), QStringLiteral("Refused by the server: the first 100 of 250"));

    // A conversion says how far it got, and what stays of it.
    ConversionTally tally;
    QCOMPARE(conversionStoppedText(tally, true),
             QStringLiteral("Cancelled before the first ALTER: the column is as it was."));
    tally.binary = true;
    tally.outcome = counts(40);
    QCOMPARE(conversionStoppedText(tally, false),
             QStringLiteral("Stopped by an error while rewriting rows: the column stays in its binary type; 40 rows"
                            " rewritten as UTF-8 stay, and the backup holds them."));
    tally.rewritten = true;
    tally.outcome = counts(2, 0, 1);
    QCOMPARE(convertedText(tally),
             QStringLiteral("2 rows rewritten as UTF-8. 1 row was refused by the server. The column stays in its"
                            " binary type: correct the refused rows, then convert again to finish."));
    tally.converted = true;
    tally.outcome = counts(1);
    QCOMPARE(convertedText(tally), QStringLiteral("Converted to utf8mb4: 1 row rewritten as UTF-8."));
    // Its backup is a file of its own beside the write's.
    QCOMPARE(conversionBackupPath(QStringLiteral("/b/shop.t.v.20260304-050607.jsonl")),
             QStringLiteral("/b/shop.t.v.20260304-050607.convert.jsonl"));
    QCOMPARE(conversionBackupPath(QStringLiteral("/b/mine")), QStringLiteral("/b/mine.convert.jsonl"));
}

void TestRepairColumnDialog::backupFileName()
{
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    QCOMPARE(defaultBackupPath(QStringLiteral("/data"), {"shop", "artículos", "cuerpo"}, when),
             QStringLiteral("/data/shop.artículos.cuerpo.20260304-050607.jsonl"));
    // Names may hold what a file name cannot.
    QCOMPARE(defaultBackupPath(QStringLiteral("/data"), {"a/b", "t:1", "c*\"?\n"}, when),
             QStringLiteral("/data/a_b.t_1.c____.20260304-050607.jsonl"));
}

void TestRepairColumnDialog::buttonFollowsTheOpenTable()
{
    freshTable("enable", "id INT PRIMARY KEY, v TEXT", {"1, 'x'"});
    auto &ui = form_->controls();
    QVERIFY(!ui.RepairColumnButton->isEnabled());
    connectAndOpen(QStringLiteral("v"));
    QVERIFY(ui.RepairColumnButton->isEnabled());
    // A failed "Open table" leaves the dataset closed.
    ui.TablesComboBox->addItem(QStringLiteral("missing"));
    ui.TablesComboBox->setCurrentIndex(1);
    ui.Button1->click();
    QVERIFY(ui.OpenTableResultLabel->text().startsWith(QStringLiteral("Error opening table: ")));
    QVERIFY(!ui.RepairColumnButton->isEnabled());
    // Beside "Fix entire table", outside the page's Tab order.
    QCOMPARE(ui.RepairColumnButton->geometry(), QRect(127, 271, 103, 25));
    QCOMPARE(ui.RepairColumnButton->focusPolicy(), Qt::ClickFocus);
}

void TestRepairColumnDialog::pendingChangesComeFirst_data()
{
    QTest::addColumn<bool>("post");
    QTest::newRow("posted record") << true;
    QTest::newRow("edit in progress") << false;
}

// With changes pending in the open table, the button says so and opens nothing.
void TestRepairColumnDialog::pendingChangesComeFirst()
{
    QFETCH(bool, post);
    freshTable("pending", "id INT PRIMARY KEY, v TEXT", {"1, 'niÃ±o'", "2, 'x'"});
    connectAndOpen(QStringLiteral("v"));
    auto &ui = form_->controls();
    ui.Button2->click();
    if (post)
        ui.DBNavigator1->button(TDBNavButtonType::nbPost)->click();

    QTest::mouseClick(ui.RepairColumnButton, Qt::LeftButton);
    QCOMPARE(notices_.size(), 1);
    QVERIFY(notices_[0].startsWith(QStringLiteral("Repair column: The open table has changes")));
    QVERIFY(!form_->findChild<RepairColumnDialog *>());
    QCOMPARE(form_->SQLQuery.ChangeCount(), std::size_t{post ? 1u : 0u});

    // Once they are gone the dialog opens.
    ui.Button1->click();
    openDialog();
    QCOMPARE(notices_.size(), 1);
}

void TestRepairColumnDialog::plan_data()
{
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("rowCount");
    QTest::addColumn<QStringList>("headings");
    QTest::addColumn<Strings>("changes");
    QTest::addColumn<QString>("notice"); // about the column's stored bytes; empty: none shows

    const QString longTail = QString(QStringLiteral("x")).repeated(70000);
    QTest::newRow("NULL and empty never change")
        << "id INT PRIMARY KEY, v TEXT" << QStringList{"1, NULL", "2, ''", "3, 'niÃ±o'", "4, 'bien'"}
        << "1 of 4 rows would change" << QStringList{"id", "Before", "After", "How"}
        << Strings{{"3", "niÃ±o", "niño", "latin1"}} << QString();
    QTest::newRow("latin1 column, read as UTF-8")
        << "id INT PRIMARY KEY, v VARCHAR(40) CHARACTER SET latin1" << QStringList{"1, 'EspaÃ±a'", "2, 'España'"}
        << "1 of 2 rows would change" << QStringList{"id", "Before", "After", "How"}
        << Strings{{"1", "EspaÃ±a", "España", "latin1"}}
        << "This latin1 column holds UTF-8 bytes in 1 of 2 rows. Convert it to utf8mb4 before you repair it.";
    QTest::newRow("composite key")
        << "a INT, b VARCHAR(5), v TEXT, PRIMARY KEY (a, b)"
        << QStringList{"2, 'x', 'Ã©tÃ©'", "1, 'y', 'ok'", "1, 'x', 'CafÃ©'"} << "2 of 3 rows would change"
        << QStringList{"a", "b", "Before", "After", "How"}
        << Strings{{"1", "x", "CafÃ©", "Café", "latin1"}, {"2", "x", "Ã©tÃ©", "été", "latin1"}} << QString();
    QTest::newRow("a serialized value that cannot stay valid, left alone")
        << "id INT PRIMARY KEY, v TEXT" << QStringList{"1, 'a:1:{i:0;s:4:\"CafÃ©\";}'", "2, 'niÃ±o'"}
        << "1 of 2 rows would change. 1 serialized value cannot be repaired and stay valid: it is left as it is."
        << QStringList{"id", "Before", "After", "How"} << Strings{{"2", "niÃ±o", "niño", "latin1"}} << QString();
    QTest::newRow("long value")
        << "id INT PRIMARY KEY, v MEDIUMTEXT" << QStringList{"7, CONCAT(REPEAT('x', 70000), 'Ã±')"}
        << "1 of 1 row would change" << QStringList{"id", "Before", "After", "How"}
        << Strings{{"7", longTail + "Ã±", longTail + "ñ", "latin1"}} << QString();
}

void TestRepairColumnDialog::plan()
{
    QFETCH(QString, columns);
    QFETCH(QStringList, rows);
    QFETCH(QString, rowCount);
    QFETCH(QStringList, headings);
    QFETCH(Strings, changes);
    QFETCH(QString, notice);

    std::vector<std::string> values;
    for (const QString &row : rows)
        values.push_back(row.toStdString());
    freshTable("plan", columns.toStdString(), values);
    connectAndOpen(QStringLiteral("v"));
    openDialog();
    RepairColumnDialog *dialog = dialog_;
    QVERIFY(dialog && !dialog->busy());
    QVERIFY(presenter_.texts.isEmpty());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Repair column"));
    const auto &ui = dialog->controls();
    QCOMPARE(ui.MethodComboBox->currentText(), QStringLiteral("Any double encoding"));
    QCOMPARE(ui.CountLabel->text(), rowCount);
    QCOMPARE(ui.ConversionPanel->isVisible(), !notice.isEmpty());
    QCOMPARE(ui.ConversionLabel->text(), notice);

    const ChangeListModel &model = dialog->changes();
    QStringList shownHeadings;
    for (int c = 0; c < model.columnCount(); ++c)
        shownHeadings << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    QCOMPARE(shownHeadings, headings);
    QCOMPARE(model.rowCount(), changes.size());
    for (int r = 0; r < model.rowCount(); ++r) {
        QCOMPARE(rowOf(model, r), changes[r]);
        QCOMPARE(model.data(model.index(r, 0), Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    }
    QCOMPARE(ui.WriteButton->text(), writeButtonText(static_cast<std::uint64_t>(changes.size())));
    QVERIFY(ui.WriteButton->isEnabled());
    // The first row is selected and shown whole, its changes marked.
    QCOMPARE(ui.BeforeText->toPlainText(), changes[0][headings.size() - 3]);
    QCOMPARE(ui.AfterText->toPlainText(), changes[0][headings.size() - 2]);
    QVERIFY(!ui.BeforeText->extraSelections().isEmpty());
    QCOMPARE(ui.AfterText->extraSelections().size(), model.spans(0).after.size());
    // Planning reads; it writes nothing.
    const QRegularExpression write(QStringLiteral("^\\s*(UPDATE|INSERT|DELETE|REPLACE|ALTER)\\b"),
                                   QRegularExpression::CaseInsensitiveOption);
    for (const std::string &statement : workerStatements())
        QVERIFY2(!write.match(QString::fromStdString(statement)).hasMatch(), statement.c_str());
}

// "Any double encoding" repairs what the fixed list leaves; choosing the other
// method reads the column again.
void TestRepairColumnDialog::methodPlansAgain()
{
    freshTable("method", "id INT PRIMARY KEY, v TEXT", {"1, 'VocÃª'", "2, 'niÃ±o'"});
    connectAndOpen(QStringLiteral("v"));
    openDialog();
    RepairColumnDialog *dialog = dialog_;
    QVERIFY(dialog && !dialog->busy());
    QCOMPARE(dialog->changes().rowCount(), 2);
    QComboBox *method = dialog->controls().MethodComboBox;
    method->setFocus();
    QTest::keyClick(method, Qt::Key_Down);
    QCOMPARE(method->currentText(), QStringLiteral("Fixed list (28 steps)"));
    QTRY_VERIFY(!dialog->busy());
    QCOMPARE(dialog->changes().rowCount(), 1);
    QCOMPARE(rowOf(dialog->changes(), 0), (QStringList{"2", "niÃ±o", "niño", "fixed list"}));
    QCOMPARE(dialog->controls().CountLabel->text(), QStringLiteral("1 of 2 rows would change"));
    // The families are those of any double encoding.
    QVERIFY(!dialog->controls().FamilyComboBox->isEnabled());
}

void TestRepairColumnDialog::familyRestrictsThePlan_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<Strings>("changes"); // key and how
    QTest::newRow("Detect")
        << "Detect" << Strings{{"1", "cp1251"}, {"2", "latin1"}, {"3", "koi8r"}, {"4", "latin1 ×2"}};
    QTest::newRow("cp1251") << "cp1251" << Strings{{"1", "cp1251"}};
    QTest::newRow("latin1") << "latin1" << Strings{{"2", "latin1"}, {"4", "latin1 ×2"}};
    QTest::newRow("a family no value went through") << "greek" << Strings{};
}

// "Mixed up through" reads the column again undoing only the chosen family;
// "How" says what each change undoes.
void TestRepairColumnDialog::familyRestrictsThePlan()
{
    QFETCH(QString, family);
    QFETCH(Strings, changes);
    // Mixed up as the server does it: UTF-8 bytes taken for text of the
    // connection's character set.
    const auto through = [](const std::string &charset, const std::string &text) {
        return "CONVERT(X'" + QByteArray::fromStdString(text).toHex().toStdString() + "' USING " + charset + ")";
    };
    const std::string twice =
        "CONVERT(CAST(CONVERT(" + through("latin1", "Señor Núñez") + " USING utf8mb4) AS BINARY) USING latin1)";
    freshTable("family", "id INT PRIMARY KEY, v TEXT",
               {"1, " + through("cp1251", "Привет, как дела?"), "2, " + through("latin1", "Café crème brûlée"),
                "3, " + through("koi8r", "Доброе утро"), "4, " + twice, "5, 'Tout va bien, ça marche.'"});
    connectAndOpen(QStringLiteral("v"));
    openDialog();
    RepairColumnDialog *dialog = dialog_;
    QVERIFY(dialog && !dialog->busy());
    const auto &ui = dialog->controls();
    QCOMPARE(ui.FamilyComboBox->currentText(), QStringLiteral("Detect"));
    QVERIFY(ui.FamilyComboBox->isEnabled());

    const int wanted = ui.FamilyComboBox->findText(family);
    QVERIFY(wanted >= 0);
    ui.FamilyComboBox->setFocus();
    for (int i = 0; i < wanted; ++i)
        QTest::keyClick(ui.FamilyComboBox, Qt::Key_Down);
    QCOMPARE(ui.FamilyComboBox->currentText(), family);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->busy(), 20000);
    QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join('|')));

    const ChangeListModel &model = dialog->changes();
    QCOMPARE(model.headerData(model.howColumn(), Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("How"));
    Strings shown;
    for (int r = 0; r < model.rowCount(); ++r)
        shown << QStringList{model.data(model.index(r, 0), Qt::DisplayRole).toString(),
                             model.data(model.index(r, model.howColumn()), Qt::DisplayRole).toString()};
    QCOMPARE(shown, changes);
    QCOMPARE(ui.CountLabel->text(), wouldChangeText(static_cast<std::uint64_t>(changes.size()), 5));
    // The method stays; the choice stays for the next read.
    QCOMPARE(ui.MethodComboBox->currentText(), QStringLiteral("Any double encoding"));
    QCOMPARE(ui.FamilyComboBox->currentText(), family);
}

// Unchecked rows stay as they are; only the column's written rows change, each
// guarded by its old value; the backup holds one line per written row; the
// Data page then shows what the server holds, and the dialog what is left.
void TestRepairColumnDialog::writesOnlyCheckedRows()
{
    freshTable("write",
               "id INT PRIMARY KEY, v TEXT, other VARCHAR(20),"
               " changed TIMESTAMP NOT NULL DEFAULT '2001-02-03 04:05:06' ON UPDATE CURRENT_TIMESTAMP",
               {"1, 'canciÃ³n', 'Ã±', DEFAULT", "2, 'niÃ±o', 'x', DEFAULT", "3, 'Ã©tÃ©', 'y', DEFAULT",
                "4, 'bien', 'z', DEFAULT"});
    connectAndOpen(QStringLiteral("v"));
    openDialog();
    RepairColumnDialog *dialog = dialog_;
    QVERIFY(dialog && !dialog->busy());
    const auto &ui = dialog->controls();
    QCOMPARE(dialog->changes().rowCount(), 3);

    // Space on the selected row unchecks it.
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    ui.ChangesView->setFocus();
    ui.ChangesView->selectRow(1);
    QTest::keyClick(ui.ChangesView, Qt::Key_Space);
    QVERIFY(!dialog->changes().isChecked(1));
    QCOMPARE(ui.WriteButton->text(), QStringLiteral("Write 2 rows"));

    const QString backup = backups_.filePath(QStringLiteral("write.jsonl"));
    ui.BackupPathEdit->setText(backup);
    write();
    QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join('|')));
    QCOMPARE(ui.StatusLabel->text(), QStringLiteral("Wrote 2 rows."));
    QVERIFY(ui.FailuresPanel->isHidden());

    const auto rows = admin_->rows("SELECT id, v, other, changed FROM `" + db_ + "`.t ORDER BY id");
    const std::vector<std::string> expected{"canción", "niÃ±o", "été", "bien"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i][1].value(), expected[i]);
        QCOMPARE(rows[i][3].value(), std::string("2001-02-03 04:05:06")); // kept, though it updates itself
    }
    QCOMPARE(rows[0][2].value(), std::string("Ã±")); // other columns untouched

    // What the worker sent: updates of the column alone, of the checked rows
    // alone, each guarded by the old value compared as bytes. The one other
    // table it writes is its own temporary table of a chunk's rows.
    const QRegularExpression chunkTable(QStringLiteral(
        "^(CREATE TEMPORARY TABLE|DROP TEMPORARY TABLE IF EXISTS|INSERT INTO|DELETE FROM) `KELMORA_CHUNK_ROWS`"));
    std::string sent;
    bool updated = false;
    for (const std::string &statement : workerStatements()) {
        sent += statement;
        const QString text = QString::fromStdString(statement).simplified().toUpper();
        if (chunkTable.match(text).hasMatch())
            continue;
        for (const char *verb : {"INSERT", "DELETE", "REPLACE", "ALTER", "DROP", "CREATE", "TRUNCATE"})
            QVERIFY2(!text.startsWith(QLatin1String(verb)), statement.c_str());
        if (!text.startsWith(QStringLiteral("UPDATE")))
            continue;
        updated = true;
        QVERIFY2(text.contains(QStringLiteral("BINARY")), statement.c_str());
        QVERIFY2(statement.find("`other`") == std::string::npos, statement.c_str());
    }
    QVERIFY(updated);
    for (const char *value : {"'canciÃ³n'", "'canción'", "'Ã©tÃ©'", "'été'"})
        QVERIFY2(sent.find(value) != std::string::npos, value);
    QVERIFY(sent.find("niÃ±o") == std::string::npos && sent.find("niño") == std::string::npos);

    // The backup: its header, then one line per written row.
    QFile file(backup);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    const QJsonObject header = QJsonDocument::fromJson(lines.takeFirst()).object();
    QCOMPARE(header.value("kind").toString(), QStringLiteral("backup"));
    QCOMPARE(header.value("job").toString(), QStringLiteral("fix"));
    QCOMPARE(header.value("database").toString(), QString::fromStdString(db_));
    QCOMPARE(header.value("columns").toArray(), QJsonArray{QStringLiteral("v")});
    const QStringList olds{"canciÃ³n", "Ã©tÃ©"};
    const QStringList news{"canción", "été"};
    const QStringList keys{"1", "3"};
    for (int i = 0; i < lines.size(); ++i) {
        const QJsonObject line = QJsonDocument::fromJson(lines[i]).object();
        QCOMPARE(line.value("database").toString(), QString::fromStdString(db_));
        QCOMPARE(line.value("table").toString(), QStringLiteral("t"));
        QCOMPARE(line.value("column").toString(), QStringLiteral("v"));
        QCOMPARE(line.value("key").toObject().toVariantMap(), (QVariantMap{{"id", keys[i]}}));
        QCOMPARE(line.value("old").toString(), olds[i]);
        QCOMPARE(line.value("new").toString(), news[i]);
        QCOMPARE(line.value("how").toString(), QStringLiteral("latin1"));
    }

    // The Data page shows the table as the server holds it now.
    QCOMPARE(form_->controls().DBMemo->Text(), std::string("canción"));
    QCOMPARE(form_->controls().OpenTableResultLabel->text(), QStringLiteral("Data loaded Ok!"));
    // The dialog reads the column again: what is left is the row left out.
    QCOMPARE(dialog->changes().rowCount(), 1);
    QCOMPARE(rowOf(dialog->changes(), 0), (QStringList{"2", "niÃ±o", "niño", "latin1"}));
    QCOMPARE(ui.CountLabel->text(), QStringLiteral("1 of 4 rows would change"));
    QCOMPARE(ui.StatusLabel->text(), QStringLiteral("Wrote 2 rows."));
}

void TestRepairColumnDialog::ordinaryUser_data()
{
    QTest::addColumn<QString>("grants"); // on the database
    QTest::addColumn<bool>("tls");       // against a server that takes only TLS, with its CA
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("backupLeft");
    const QString refused = "Stopped before writing: the repair needs the UPDATE privilege on `%1`.`t`, which the "
                            "user 'kelmora_site'@'127.0.0.1' does not have. Nothing was written.";
    QTest::newRow("ALL on the database") << "ALL" << false << "Wrote 1 row." << "Café" << true;
    QTest::newRow("ALL on the database, over TLS") << "ALL" << true << "Wrote 1 row." << "Café" << true;
    QTest::newRow("SELECT only: said in the dialog") << "SELECT" << false << refused << "CafÃ©" << false;
}

// A site's user, with no global privilege: the dialog writes through its own
// connections (over TLS where the window's is), or says in its status what
// is missing, before anything is written and with no fault shown.
void TestRepairColumnDialog::ordinaryUser()
{
    QFETCH(QString, grants);
    QFETCH(bool, tls);
    QFETCH(QString, status);
    QFETCH(QString, value);
    QFETCH(bool, backupLeft);
    std::unique_ptr<sandbox::OwnServer> secure;
    std::unique_ptr<sandbox::Admin> admin;
    if (tls) {
        secure = std::make_unique<sandbox::OwnServer>(true);
        secure->start();
        admin = std::make_unique<sandbox::Admin>(secure->socket());
    } else {
        admin = std::make_unique<sandbox::Admin>();
    }
    const std::string db = admin->freshDatabase("siteuser");
    admin->exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, v VARCHAR(20))");
    admin->exec("INSERT INTO `" + db + "`.t VALUES (1, 'CafÃ©')");
    admin->exec("DROP USER IF EXISTS 'kelmora_site'@'127.0.0.1'");
    admin->exec("CREATE USER 'kelmora_site'@'127.0.0.1' IDENTIFIED BY 'pw'");
    admin->exec("GRANT " + grants.toStdString() + " ON `" + db + "`.* TO 'kelmora_site'@'127.0.0.1'");

    auto &ui = form_->controls();
    ui.HostLabeledEdit->setText(QString::fromStdString(sandbox::host()));
    ui.HostPortLabeledEdit->setText(QString::number(tls ? secure->port() : sandbox::port()));
    ui.DatabaseNameLabeledEdit->setText(QString::fromStdString(db));
    ui.DbUserLabeledEdit->setText(QStringLiteral("kelmora_site"));
    ui.DbPasswordLabeledEdit->setText(QStringLiteral("pw"));
    if (tls) {
        ui.UseTlsCheckBox->setChecked(true);
        ui.CaFileEdit->setText(QString::fromStdString(secure->caFile()));
        QVERIFY(ui.VerifyServerCertCheckBox->isChecked());
    }
    ui.DbConnectButton->click();
    QCOMPARE(ui.ConnectResultLabel->text(), QStringLiteral("Connection Ok!"));
    ui.TablesComboBox->addItem(QStringLiteral("t"));
    ui.FieldsComboBox->addItem(QStringLiteral("v"));
    ui.Button1->click();
    QCOMPARE(ui.OpenTableResultLabel->text(), QStringLiteral("Data loaded Ok!"));
    ui.PageControl->setCurrentWidget(ui.TabSheet3);
    openDialog();
    QCOMPARE(dialog_->changes().rowCount(), 1);
    const QString backup = backups_.filePath(QString::fromStdString(db) + ".jsonl");
    dialog_->controls().BackupPathEdit->setText(backup);
    write();
    QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join('|')));
    QCOMPARE(dialog_->controls().StatusLabel->text(), status.replace("%1", QString::fromStdString(db)));
    QCOMPARE(QString::fromStdString(admin->value("SELECT v FROM `" + db + "`.t").value_or("NULL")), value);
    QCOMPARE(QFile::exists(backup), backupLeft);
    dialog_->close();
    form_.reset(); // its connection goes before the server does
}

// A row changed on the server between the plan and the write is left alone,
// also when the new value equals the old under the column's collation.
void TestRepairColumnDialog::conflictLeftAlone()
{
    freshTable("conflict", "id INT PRIMARY KEY, v VARCHAR(20) COLLATE utf8mb4_general_ci",
               {"1, 'CafÃ©'", "2, 'niÃ±o'", "3, 'Ã©tÃ©'"});
    connectAndOpen(QStringLiteral("v"));
    openDialog();
    RepairColumnDialog *dialog = dialog_;
    QVERIFY(dialog && !dialog->busy());
    QCOMPARE(dialog->changes().rowCount(), 3);
    admin_->exec("UPDATE `" + db_ + "`.t SET v = 'CAFÃ©' WHERE id = 1"); // equal under the collation
    admin_->exec("UPDATE `" + db_ + "`.t SET v = 'niña' WHERE id = 2");
    dialog->controls().BackupCheckBox->setChecked(false);
    write();
    QCOMPARE(dialog->controls().StatusLabel->text(),
             QStringLiteral("Wrote 1 row. 2 rows were left alone because they had changed on the server."));
    QCOMPARE(value("SELECT GROUP_CONCAT(v ORDER BY id SEPARATOR '|') FROM `" + db_ + "`.t"),
             std::optional<std::string>("CAFÃ©|niña|été"));
}

// Two rows whose repairs are equal under a UNIQUE index: the server refuses
// the second, which the dialog names with its key and the server's message,
// and the other rows are written.
void TestRepairColumnDialog::refusedRowNamed()
{
    freshTable("refused", "id INT PRIMARY KEY, v VARCHAR(20) COLLATE utf8mb4_general_ci, UNIQUE KEY u (v)",
               {"1, 'CafÃ©'", "2, 'CafÃ¨'", "3, 'niÃ±o'"}); // Café and Cafè are equal under the collation
    connectAndOpen(QStringLiteral("v"));
    openDialog();
    RepairColumnDialog *dialog = dialog_;
    QVERIFY(dialog && !dialog->busy());
    const auto &ui = dialog->controls();
    QCOMPARE(dialog->changes().rowCount(), 3);
    QVERIFY(ui.FailuresPanel->isHidden());
    ui.BackupCheckBox->setChecked(false);
    write();

    QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join('|')));
    QCOMPARE(ui.StatusLabel->text(), QStringLiteral("Wrote 2 rows. 1 row was refused by the server."));
    QCOMPARE(value("SELECT GROUP_CONCAT(v ORDER BY id SEPARATOR '|') FROM `" + db_ + "`.t"),
             std::optional<std::string>("Café|CafÃ¨|niño"));
    QVERIFY(ui.FailuresPanel->isVisible());
    QCOMPARE(ui.FailuresCaption->text(), QStringLiteral("Refused by the server"));
    const QTableWidget *failures = ui.FailuresView;
    QCOMPARE(failures->columnCount(), 2);
    QCOMPARE(failures->horizontalHeaderItem(0)->text(), QStringLiteral("id"));
    QCOMPARE(failures->horizontalHeaderItem(1)->text(), QStringLiteral("Reason"));
    QCOMPARE(failures->rowCount(), 1);
    QCOMPARE(failures->item(0, 0)->text(), QStringLiteral("2"));
    const QString reason = failures->item(0, 1)->text();
    QVERIFY2(reason.contains(QStringLiteral("Duplicate entry 'Cafè' for key 'u'")), qPrintable(reason));
    // Read again, the column has the refused row left; the list stays until
    // the next write or method.
    QCOMPARE(dialog->changes().rowCount(), 1);
    QCOMPARE(rowOf(dialog->changes(), 0), (QStringList{"2", "CafÃ¨", "Cafè", "latin1"}));
    QVERIFY(ui.FailuresPanel->isVisible());
}

// Cancel while writing: the chunks committed before it stay, the dialog says
// how many (as many as the server holds), and the list holds the rest.
void TestRepairColumnDialog::cancelKeepsCommittedChunks()
{
    const auto holder = planHoldingARow("cancel");
    RepairColumnDialog *dialog = dialog_;
    QVERIFY(dialog && !dialog->busy());
    QCOMPARE(dialog->changes().rowCount(), 2500);

    dialog->controls().BackupPathEdit->setText(backups_.filePath(QStringLiteral("cancel.jsonl")));
    QTest::mouseClick(dialog->controls().WriteButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(waiting("`" + db_ + "`"), 20000); // the write waits for the held row
    QVERIFY(!dialog->controls().CloseButton->isEnabled());
    QTest::mouseClick(dialog->controls().CancelButton, Qt::LeftButton);
    holder->exec("COMMIT");
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->busy(), 20000);

    QVERIFY(presenter_.texts.isEmpty());
    const std::string repaired = value("SELECT COUNT(*) FROM `" + db_ + "`.t WHERE v = 'niño'").value();
    const qulonglong stayed = std::stoull(repaired);
    // The held row's chunk ends once the row is free, and those before it stay.
    QVERIFY2(stayed >= 1500 && stayed < 2500, repaired.c_str());
    QCOMPARE(dialog->controls().StatusLabel->text(),
             QStringLiteral("Cancelled. %1 rows stayed written; the backup holds them.").arg(QLocale().toString(stayed)));
    QTRY_COMPARE_WITH_TIMEOUT(static_cast<qulonglong>(dialog->changes().rowCount()), 2500 - stayed, 20000);
}

// Cancel while writing a table that cannot roll back: the chunks it took stay
// written, and the dialog says how many, as many as the server and the backup
// hold; it then reads the column again.
void TestRepairColumnDialog::cancelKeepsWhatATableWithoutTransactionsTook()
{
    freshTable("cancelmyisam", "id INT PRIMARY KEY, v VARCHAR(20)", {}, "MyISAM");
    fillMojibake();
    // The update of a row past the first chunk waits for a lock the test holds.
    const std::string lockName = db_ + ".hold";
    const std::string lock = admin_->quote(lockName);
    admin_->exec("CREATE TRIGGER `" + db_ + "`.hold BEFORE UPDATE ON `" + db_ + "`.t FOR EACH ROW"
                 " SET @held = IF(NEW.id = 1500, GET_LOCK(" + lock + ", 60), NULL)");
    sandbox::Admin holder;
    QCOMPARE(holder.value("SELECT GET_LOCK(" + lock + ", 0)"), std::optional<std::string>("1"));
    connectAndOpen(QStringLiteral("v"));
    openDialog();
    RepairColumnDialog *dialog = dialog_;
    QVERIFY(dialog && !dialog->busy());
    const auto &ui = dialog->controls();
    QCOMPARE(dialog->changes().rowCount(), 2500);

    const QString backup = backups_.filePath(QStringLiteral("cancelmyisam.jsonl"));
    ui.BackupPathEdit->setText(backup);
    QTest::mouseClick(ui.WriteButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(waiting(lockName), 20000); // the trigger's statement shows
    QTest::mouseClick(ui.CancelButton, Qt::LeftButton);
    holder.value("SELECT RELEASE_LOCK(" + lock + ")");
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->busy(), 20000);

    QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join('|')));
    const std::string repaired = value("SELECT COUNT(*) FROM `" + db_ + "`.t WHERE v = 'niño'").value();
    const qulonglong stayed = std::stoull(repaired);
    QVERIFY2(stayed >= 1500 && stayed < 2500, repaired.c_str()); // the held row's chunk and those before it
    QCOMPARE(ui.StatusLabel->text(), QStringLiteral("Cancelled. %1 rows stayed written; the backup holds them.")
                                         .arg(QLocale().toString(stayed)));
    QFile file(backup);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(static_cast<qulonglong>(file.readAll().count('\n')), stayed + 1); // and the header
    // The list holds what is left to write.
    QCOMPARE(static_cast<qulonglong>(dialog->changes().rowCount()), 2500 - stayed);
}

// A lock that outlasts the chunk's retries stops the write: the error reaches
// the error presentation, and the chunks committed before it stay.
void TestRepairColumnDialog::lockTimeoutStopsTheWrite()
{
    const std::string timeout = value("SELECT @@GLOBAL.innodb_lock_wait_timeout").value();
    admin_->exec("SET GLOBAL innodb_lock_wait_timeout = 1"); // for connections opened from now on
    const auto restore = qScopeGuard([&] { admin_->exec("SET GLOBAL innodb_lock_wait_timeout = " + timeout); });
    const auto holder = planHoldingARow("timeout");
    RepairColumnDialog *dialog = dialog_;
    QVERIFY(dialog && !dialog->busy());

    dialog->controls().BackupCheckBox->setChecked(false);
    write();
    holder->exec("COMMIT");

    QCOMPARE(presenter_.texts.size(), 1);
    QVERIFY2(presenter_.texts[0].contains(QStringLiteral("Lock wait timeout")), qPrintable(presenter_.texts[0]));
    const std::string repaired = value("SELECT COUNT(*) FROM `" + db_ + "`.t WHERE v = 'niño'").value();
    const qulonglong stayed = std::stoull(repaired);
    QVERIFY2(stayed < 1500, repaired.c_str());
    QCOMPARE(dialog->controls().StatusLabel->text(),
             stayed == 0 ? QStringLiteral("Nothing was written.")
                         : QStringLiteral("Stopped by an error. %1 rows stayed written.").arg(QLocale().toString(stayed)));
}

// A table without a primary key is refused before any statement reads it.
void TestRepairColumnDialog::tableWithoutPrimaryKey()
{
    freshTable("nokey", "id INT, v TEXT", {"1, 'niÃ±o'"});
    connectAndOpen(QStringLiteral("v"));
    openDialog();
    RepairColumnDialog *dialog = dialog_;
    QVERIFY(dialog && !dialog->busy());
    QCOMPARE(presenter_.texts.size(), 1);
    QVERIFY2(presenter_.texts[0].contains(QStringLiteral("primary key")), qPrintable(presenter_.texts[0]));
    QCOMPARE(dialog->changes().rowCount(), 0);
    QVERIFY(!dialog->controls().WriteButton->isEnabled());
    for (const std::string &statement : workerStatements())
        QVERIFY2(statement.find("`t`") == std::string::npos, statement.c_str());
}

void TestRepairColumnDialog::cancelOrCloseWhilePlanning_data()
{
    QTest::addColumn<bool>("close");
    QTest::newRow("Cancel") << false;
    QTest::newRow("Escape closes") << true;
}

// Stopping a plan that waits for the server: Cancel keeps the dialog; closing
// it ends the job with the dialog.
void TestRepairColumnDialog::cancelOrCloseWhilePlanning()
{
    QFETCH(bool, close);
    freshTable("stopplan", "id INT PRIMARY KEY, v TEXT", {"1, 'niÃ±o'"});
    connectAndOpen(QStringLiteral("v"));
    form_->SQLTransaction.Commit(); // the window's read of the table ends
    sandbox::Admin holder;
    holder.exec("LOCK TABLES `" + db_ + "`.t WRITE"); // the plan's read waits for it
    QTest::mouseClick(form_->controls().RepairColumnButton, Qt::LeftButton);
    dialog_ = form_->findChild<RepairColumnDialog *>();
    QVERIFY(dialog_ && dialog_->busy());
    const auto &ui = dialog_->controls();
    QVERIFY(ui.CancelButton->isVisible() && ui.CancelButton->isEnabled());
    QVERIFY(!ui.WriteButton->isEnabled());
    if (close)
        QTest::keyClick(dialog_, Qt::Key_Escape);
    else
        QTest::mouseClick(ui.CancelButton, Qt::LeftButton);
    holder.exec("UNLOCK TABLES");
    if (close) {
        QTRY_VERIFY_WITH_TIMEOUT(dialog_.isNull(), 20000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!dialog_->busy(), 20000);
        QCOMPARE(ui.StatusLabel->text(), QStringLiteral("Cancelled."));
        QCOMPARE(dialog_->changes().rowCount(), 0);
        QVERIFY(dialog_->isVisible());
    }
    QVERIFY(presenter_.texts.isEmpty());
    QCOMPARE(value("SELECT v FROM `" + db_ + "`.t"), std::optional<std::string>("niÃ±o"));
}

// The Data page shows no column: the button fails as "Fix entire table" does.
void TestRepairColumnDialog::noColumnChosen()
{
    freshTable("nocolumn", "id INT PRIMARY KEY, v TEXT", {"1, 'niÃ±o'"});
    connectAndOpen(QString());
    QTest::mouseClick(form_->controls().RepairColumnButton, Qt::LeftButton);
    QVERIFY(!form_->findChild<RepairColumnDialog *>());
    QCOMPARE(presenter_.texts.size(), 1);
    QVERIFY2(presenter_.texts[0].startsWith(QStringLiteral("SQLQuery : Field not found : \"\"")),
             qPrintable(presenter_.texts[0]));
}

// A latin1 column with UTF-8 bytes in some rows, true latin1 in one and text
// double-encoded before it was stored in another: the confirmation shows the
// dry run; accepted, the column becomes utf8mb4 with every value meaning what
// it meant, the Data page shows it, and the dialog reads it again for what a
// repair still changes.
void TestRepairColumnDialog::convertColumn()
{
    freshTable("convert", "id INT PRIMARY KEY, v VARCHAR(40) NOT NULL",
               {"1, X'4A6F73C3A9'",         // José as UTF-8
                "2, X'4672616EE76F697365'", // Françoise in latin1
                "3, X'4B72616BC3B377'",     // Kraków as UTF-8
                "4, 'plain'",
                "5, X'6E69C383C2B16F'"},    // niÃ±o as UTF-8: double-encoded before it was stored
               "InnoDB DEFAULT CHARSET=latin1");
    connectAndOpen(QStringLiteral("v"));
    openDialog();
    const auto &ui = dialog_->controls();
    QCOMPARE(ui.ConversionLabel->text(), QStringLiteral("This latin1 column holds UTF-8 bytes in 3 of 5 rows. Convert"
                                                        " it to utf8mb4 before you repair it."));
    const QString backup = backups_.filePath(QStringLiteral("convert.jsonl"));
    ui.BackupPathEdit->setText(backup);

    ConvertColumnDialog *confirmation = openConfirmation();
    QVERIFY(confirmation && confirmation->isVisible());
    QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join('|')));
    const auto &asked = confirmation->controls();
    QVERIFY(asked.ConvertButton->isEnabled());
    QVERIFY(asked.RefusalLabel->isHidden());
    QVERIFY(asked.SummaryLabel->text().startsWith(QStringLiteral("t: 5 rows, ")));
    const QString columnText = asked.ColumnText->toPlainText();
    QVERIFY2(columnText.contains(QStringLiteral("UTF-8 bytes 3 (kept as they are), latin1 text 1 (rewritten as"
                                                " UTF-8), ASCII 1, NULL 0.")),
             qPrintable(columnText));
    QVERIFY2(columnText.contains(QStringLiteral("id=1: JosÃ©  →  José")), qPrintable(columnText));
    QVERIFY2(asked.ChecksText->toPlainText().startsWith(
                 QStringLiteral("Warning: The application's connection must change to utf8mb4")),
             qPrintable(asked.ChecksText->toPlainText()));
    const QStringList statements = asked.StatementsText->toPlainText().split(u'\n');
    QCOMPARE(statements.size(), 4);
    QCOMPARE(statements[0], QStringLiteral("SET SESSION lock_wait_timeout = 10;"));
    QCOMPARE(statements[1], QStringLiteral("ALTER TABLE `%1`.`t` MODIFY `v` varbinary(160) NOT NULL;")
                                .arg(QString::fromStdString(db_)));
    QVERIFY(statements[2].startsWith(QStringLiteral("-- 1 row rewritten as UTF-8")));
    QVERIFY(asked.TableCopyLabel->text().startsWith(QStringLiteral("Each ALTER copies the table (")));
    QVERIFY(asked.BackupLabel->text().contains(conversionBackupPath(backup)));

    QTest::mouseClick(asked.ConvertButton, Qt::LeftButton);
    QVERIFY(dialog_->busy());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->busy(), 30000);
    QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join('|')));
    QCOMPARE(ui.StatusLabel->text(), QStringLiteral("Converted to utf8mb4: 1 row rewritten as UTF-8."));

    const std::string create = admin_->rows("SHOW CREATE TABLE `" + db_ + "`.t").at(0).at(1).value();
    QVERIFY2(create.find("`v` varchar(40) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci NOT NULL")
                 != std::string::npos,
             create.c_str());
    QCOMPARE(value("SELECT GROUP_CONCAT(HEX(CONVERT(v USING utf8mb4)) ORDER BY id) FROM `" + db_ + "`.t"),
             std::optional<std::string>("4A6F73C3A9,4672616EC3A76F697365,4B72616BC3B377,706C61696E,"
                                        "6E69C383C2B16F"));
    QFile file(conversionBackupPath(backup));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 3); // the header, the columns' old definitions, and the one rewritten row
    QCOMPARE(QJsonDocument::fromJson(lines[0]).object().value("job").toString(), QStringLiteral("conversion"));
    QCOMPARE(QJsonDocument::fromJson(lines[1]).object().value("kind").toString(), QStringLiteral("conversion"));

    // The Data page reads the converted column; the dialog, what a repair
    // still changes in it, and no notice.
    QCOMPARE(form_->controls().DBMemo->Text(), std::string("José"));
    QCOMPARE(dialog_->changes().rowCount(), 1);
    QCOMPARE(rowOf(dialog_->changes(), 0), (QStringList{"5", "niÃ±o", "niño", "latin1"}));
    QVERIFY(ui.ConversionPanel->isHidden());
    QCOMPARE(ui.StatusLabel->text(), QStringLiteral("Converted to utf8mb4: 1 row rewritten as UTF-8."));
}

// A FULLTEXT index on the column refuses the conversion: the confirmation
// says so with the statements to run instead, and cannot be accepted.
void TestRepairColumnDialog::convertRefused()
{
    freshTable("convertrefused", "id INT PRIMARY KEY, v TEXT CHARACTER SET latin1, FULLTEXT KEY words (v)",
               {"1, X'4A6F73C3A9'", "2, 'plain'"});
    connectAndOpen(QStringLiteral("v"));
    openDialog();
    dialog_->controls().BackupPathEdit->setText(backups_.filePath(QStringLiteral("refused.jsonl")));
    ConvertColumnDialog *confirmation = openConfirmation();
    QVERIFY(confirmation);
    const auto &asked = confirmation->controls();
    QVERIFY(!asked.ConvertButton->isEnabled());
    QVERIFY(asked.RefusalLabel->isVisible());
    const QString checks = asked.ChecksText->toPlainText();
    QVERIFY2(checks.contains(QStringLiteral("REFUSED: ")) && checks.contains(QStringLiteral("`words`"))
                 && checks.contains(QStringLiteral("DROP INDEX")),
             qPrintable(checks));

    confirmation->accept(); // as though it could be
    QVERIFY(!dialog_->busy());
    QVERIFY(presenter_.texts.isEmpty());
    const std::string create = admin_->rows("SHOW CREATE TABLE `" + db_ + "`.t").at(0).at(1).value();
    QVERIFY2(create.find("`v` text CHARACTER SET latin1") != std::string::npos, create.c_str());
    QVERIFY(!QFile::exists(conversionBackupPath(backups_.filePath(QStringLiteral("refused.jsonl")))));
}

// Cancel while the first ALTER waits for the table: the ALTER still goes
// through, the column stays in its binary type, and converting again from
// the same backup finishes it.
void TestRepairColumnDialog::convertCancelledThenFinished()
{
    freshTable("convertcancel", "id INT PRIMARY KEY, v VARCHAR(20)",
               {"1, X'4A6F73C3A9'", "2, X'4672616EE76F697365'"}, "InnoDB DEFAULT CHARSET=latin1");
    connectAndOpen(QStringLiteral("v"));
    openDialog();
    const auto &ui = dialog_->controls();
    ui.BackupPathEdit->setText(backups_.filePath(QStringLiteral("cancelled.jsonl")));
    ConvertColumnDialog *confirmation = openConfirmation();
    QVERIFY(confirmation);
    sandbox::Admin holder; // its read of the table keeps the ALTER waiting
    holder.exec("START TRANSACTION");
    holder.rows("SELECT * FROM `" + db_ + "`.t");
    QTest::mouseClick(confirmation->controls().ConvertButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(waiting("varbinary"), 20000);
    QVERIFY(!ui.CloseButton->isEnabled());
    QTest::keyClick(dialog_, Qt::Key_Escape); // cancels, as Cancel does
    holder.exec("COMMIT");
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->busy(), 20000);
    QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join('|')));
    QCOMPARE(ui.StatusLabel->text(),
             QStringLiteral("Cancelled while rewriting rows: the column stays in its binary type."));
    QCOMPARE(value("SELECT DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + db_
                   + "' AND TABLE_NAME = 't' AND COLUMN_NAME = 'v'"),
             std::optional<std::string>("varbinary"));
    QVERIFY(ui.ConversionPanel->isVisible());
    QCOMPARE(dialog_->changes().rowCount(), 0);

    // The backup that records the stopped conversion finishes it, whatever
    // the write's backup setting is now.
    ui.BackupCheckBox->setChecked(false);
    confirmation = openConfirmation();
    QVERIFY(confirmation);
    QVERIFY2(confirmation->controls().ColumnText->toPlainText().contains(
                 QStringLiteral("Found in its binary type (varbinary(80)) from a conversion that stopped")),
             qPrintable(confirmation->controls().ColumnText->toPlainText()));
    QTest::mouseClick(confirmation->controls().ConvertButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->busy(), 30000);
    QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join('|')));
    QCOMPARE(ui.StatusLabel->text(), QStringLiteral("Converted to utf8mb4: 1 row rewritten as UTF-8."));
    QCOMPARE(value("SELECT GROUP_CONCAT(CONCAT(CHARACTER_SET_NAME, ' ', DATA_TYPE)) FROM information_schema.COLUMNS"
                   " WHERE TABLE_SCHEMA = '" + db_ + "' AND TABLE_NAME = 't' AND COLUMN_NAME = 'v'"),
             std::optional<std::string>("utf8mb4 varchar"));
    QCOMPARE(value("SELECT GROUP_CONCAT(v ORDER BY id) FROM `" + db_ + "`.t"),
             std::optional<std::string>("José,Françoise"));
    QVERIFY(ui.ConversionPanel->isHidden());
    QCOMPARE(ui.CountLabel->text(), QStringLiteral("0 of 2 rows would change"));
}

QTEST_MAIN(TestRepairColumnDialog)
#include "tst_RepairColumnDialog.moc"
