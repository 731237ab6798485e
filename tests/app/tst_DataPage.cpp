/*
 * Drives the whole window, from connecting to repairing and storing a column, and checks both what
 * the controls show and what the server received. A test creates a fresh table, opens it through
 * the form, acts on the memo, the navigator and the repair buttons, then reads the rows back over
 * a separate administrator connection. Many tests also note the form's connection id and how many
 * statements it has sent, so that they can compare the exact SQL sent by a later action. Each test
 * gets a new guard and form; the administrator and the presenter that collects error texts are
 * shared.
 */
#include "ErrorGuard.h"
#include "MainUnit.h"
#include "PhpSerialized.h"
#include "RepairCommands.h"
#include "TDBMemo.h"
#include "TDBNavigator.h"
#include "support/RecordingPresenter.h"
#include "support/Sandbox.h"
#include "support/TableSelection.h"
#include "ui_MainForm.h"

#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <memory>

using namespace kelmora;

namespace {

// The tail of the error dialog's text. The presenter records whole texts, so each expected error
// is its message followed by this.
const QString Advice = QStringLiteral("\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.");

// The entries from position `skip` on, which gives the statements an action sent when `skip` is
// the count taken before it. With 8 entries and a skip of 5 the last 3 remain; a skip past the end
// is cut to the size and gives an empty list, not an iterator out of range.
std::vector<std::string> after(const std::vector<std::string> &all, std::size_t skip)
{
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size())), all.end());
}

// A string as PHP's serialize() writes it, its length in bytes.
std::string phpString(const std::string &text)
{
    // The size of a std::string is its byte count, as the format wants, not its number of
    // characters: "España" has 6 characters but gives s:7, because ñ takes two bytes in UTF-8.
    return "s:" + std::to_string(text.size()) + ":\"" + text + "\";";
}

const QString OldRowsNotice = QStringLiteral("The rows shown may be old: the transaction still holds the statements of "
                                             "an apply that failed, which are committed when the program ends.");

} // namespace

// The whole window driven as a user would, against the sandbox server.
class TestDataPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void typicalRun();
    void generatedColumnsAreComputedByTheServer();
    void fixSelectedThenNavigatorActions();
    void openTableWhilePendingDiscards();
    void lineBreaksKeepTheirStyle_data();
    void lineBreaksKeepTheirStyle();
    void typingStartsAnEditAndNextPostsIt();
    void tableWithoutPrimaryKey();
    void columnMissingFromTable();
    void noColumnChosen();
    void readOnlyDataset();
    void noTableOpen();
    void navigatorEnabling();
    void deleteAsksFirst();
    void rowChangedElsewhereIsLeftAndNamed();
    void openAndRefreshShowOtherClientsChanges();
    void tableCreatedAfterConnectingOpens();
    void failedApplyKeepsItsTransaction();
    void serializedAndJsonValuesKeepTheirForm();

private:
    void connectAndOpen(const std::string &database, const QString &table, const QString &field);
    void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    QToolButton *nav(TDBNavButtonType type) const { return form_->controls().DBNavigator1->button(type); }
    std::string freshTable(const std::string &hint, const std::string &columns,
                           const std::vector<std::string> &rows);
    // Reads over the administrator's connection, not the form's, so what the form has changed but
    // not committed does not show here.
    std::optional<std::string> value(const std::string &sql) { return admin_->value(sql); }
    QString status() const { return form_->controls().StatusLine->text(); }

    std::unique_ptr<sandbox::Admin> admin_;
    std::string db_;
    RecordingPresenter presenter_;
    // The guard is built on presenter_ and the form on the guard, so they are created in that
    // order and cleanup destroys them in reverse.
    std::unique_ptr<ErrorGuard> guard_;
    std::unique_ptr<TMainForm> form_;
    // What the navigator's delete question is answered with. init resets the counter below but not
    // this, so a test that deletes sets it first.
    bool answerDelete_ = false;
    int deleteQuestions_ = 0;
};

void TestDataPage::initTestCase()
{
    admin_ = std::make_unique<sandbox::Admin>();
}

void TestDataPage::init()
{
    presenter_.texts.clear();
    deleteQuestions_ = 0;
    guard_ = std::make_unique<ErrorGuard>(presenter_);
    form_ = std::make_unique<TMainForm>(*guard_);
    // Stands in for the question dialog, which would otherwise wait for a user. Each question is
    // counted, but yes is answered only if title and wording match exactly and the test wants the
    // deletion, so a changed text shows up as a record that was not deleted.
    form_->controls().DBNavigator1->SetConfirmation([this](const QString &title, const QString &question) {
        ++deleteQuestions_;
        return title == "Confirmation" && question == "Delete record?" && answerDelete_;
    });
    form_->show();
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void TestDataPage::cleanup()
{
    form_.reset();
    guard_.reset();
}

// Creates table `t` in a new database and inserts the rows. Each row is the inside of a VALUES
// list, so the caller does the quoting and gives a value or DEFAULT for every column. A table with
// generated columns therefore passes no rows and inserts its own with a column list.
std::string TestDataPage::freshTable(const std::string &hint, const std::string &columns,
                                     const std::vector<std::string> &rows)
{
    db_ = admin_->freshDatabase(hint);
    admin_->exec("CREATE TABLE `" + db_ + "`.t (" + columns + ")");
    for (const auto &row : rows)
        admin_->exec("INSERT INTO `" + db_ + "`.t VALUES (" + row + ")");
    return db_;
}

// Takes the form from connecting to the data page with the table open. The fields are set
// directly, since typing into them is not what these tests are about. A failed check in here ends
// only this helper, and the calling test goes on. Whether the table opened is not checked; tests
// that care read OpenTableResultLabel.
void TestDataPage::connectAndOpen(const std::string &database, const QString &table, const QString &field)
{
    auto &ui = form_->controls();
    ui.HostLabeledEdit->setText(QString::fromStdString(sandbox::host()));
    ui.HostPortLabeledEdit->setText(QString::number(sandbox::port()));
    ui.DatabaseNameLabeledEdit->setText(QString::fromStdString(database));
    click(ui.DbConnectButton);
    QCOMPARE(ui.ConnectResultLabel->text(), QStringLiteral("Connection Ok!"));
    ui.PageControl->setCurrentWidget(ui.TabSheet2);
    pickTableAndField(ui, table, field);
    click(ui.Button1);
    ui.PageControl->setCurrentWidget(ui.TabSheet3);
}

void TestDataPage::typicalRun()
{
    // One row for each kind of value: mixed-up text, NULL, an empty string, text of which the
    // repair leaves nothing, and text that is already right. The three in the middle all end as
    // "(VACÍO)".
    const std::string db = freshTable("typical", "id INT PRIMARY KEY, titulo VARCHAR(100), cuerpo TEXT",
                                      {"1, 'EspaÃ±a', 'canciÃ³n de la maÃ±ana'", "2, 'Ã‰cole', NULL",
                                       "3, 'ok', ''", "4, 'â‚¬', 'ÂÂ'", "5, 'listo', 'ya está bien'"});
    auto &ui = form_->controls();
    connectAndOpen(db, "t", "cuerpo");
    QCOMPARE(ui.OpenTableResultLabel->text(), QStringLiteral("Data loaded Ok!"));
    QCOMPARE(ui.DBMemo->Text(), std::string("canciÃ³n de la maÃ±ana"));
    // The server's id for the form's connection. It picks this connection's statements out of
    // those the administrator can list.
    const unsigned long thread = form_->MySQL57Connection.ThreadId();

    click(ui.Button3);
    QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join('|')));
    // IFNULL turns a NULL that was left in place into the word 'null', which then fails the
    // comparison as a readable value.
    const auto rows = admin_->rows("SELECT id, titulo, IFNULL(cuerpo, 'null') FROM `" + db + "`.t ORDER BY id");
    const std::vector<std::string> expected{"canción de la mañana", "(VACÍO)", "(VACÍO)", "(VACÍO)", "ya está bien"};
    for (std::size_t i = 0; i < rows.size(); ++i)
        QCOMPARE(rows[i][2].value(), expected[i]);
    QCOMPARE(rows[1][1].value(), std::string("Ã‰cole")); // other columns untouched
    QCOMPARE(rows[3][1].value(), std::string("â‚¬"));

    // Each update finds its row by the key and by every value as read.
    const auto unchanged = [](int id, const std::string &titulo, const std::string &cuerpo) {
        // The operator <=> also matches NULL with NULL, where = would find no row. Casting to
        // binary compares bytes, so a change that the column's collation treats as equal, such as
        // one of letter case, still counts as a change. `cuerpo` arrives as finished SQL because
        // it may be Null and not a quoted string.
        return " and cast(`id` as binary)<=>_binary'" + std::to_string(id)
            + "' and cast(convert(`titulo` using utf8mb4) as binary)<=>_binary'" + titulo
            + "' and cast(convert(`cuerpo` using utf8mb4) as binary)<=>" + cuerpo;
    };
    // The transaction the lists began reads nothing of the table: it ends
    // before the table is read, in a new one.
    std::vector<std::string> statements{
        "START TRANSACTION",
        "SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA=SCHEMA() AND TABLE_TYPE IN ('BASE TABLE','VIEW')",
        "SELECT * FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA=SCHEMA() AND TABLE_NAME='t'",
        "COMMIT", "START TRANSACTION",
        "show index from `t`", "show columns from `t`", "select * from `t`",
        "update `t` set `id`=1,`titulo`='EspaÃ±a',`cuerpo`='canción de la mañana' where (`id`=1)"
            + unchanged(1, "EspaÃ±a", "_binary'canciÃ³n de la maÃ±ana'"),
        "update `t` set `id`=2,`titulo`='Ã‰cole',`cuerpo`='(VACÍO)' where (`id`=2)" + unchanged(2, "Ã‰cole", "Null"),
        "update `t` set `id`=3,`titulo`='ok',`cuerpo`='(VACÍO)' where (`id`=3)" + unchanged(3, "ok", "_binary''"),
        "update `t` set `id`=4,`titulo`='â‚¬',`cuerpo`='(VACÍO)' where (`id`=4)" + unchanged(4, "â‚¬", "_binary'ÂÂ'"),
        "update `t` set `id`=5,`titulo`='listo',`cuerpo`='ya está bien' where (`id`=5)"
            + unchanged(5, "listo", "_binary'ya está bien'"),
        "COMMIT"};
    // The whole list is compared, so a statement too many or out of order fails as well. Row 5 has
    // an update although its text did not change: the run writes each row it visits, which is why
    // the status counts five.
    QCOMPARE(admin_->statementsOf(thread), statements);
    QCOMPARE(status(), QStringLiteral("5 rows written."));
    // The dataset stays open on its last row, and the memo shows it.
    QVERIFY(form_->SQLQuery.Active());
    // RecNo counts from zero, so 4 is the last of the five rows.
    QCOMPARE(form_->SQLQuery.RecNo(), std::size_t{4});
    QCOMPARE(ui.DBMemo->Text(), std::string("ya está bien"));
}

// Fix entire table on a table with a virtual and a stored generated column:
// they are shown but never assigned, and the server computes them anew.
void TestDataPage::generatedColumnsAreComputedByTheServer()
{
    const std::string db = freshTable("generated",
                                      "id INT PRIMARY KEY, txt TEXT, n INT AS (CHAR_LENGTH(txt)) VIRTUAL,"
                                      " up TEXT AS (UPPER(txt)) STORED, note VARCHAR(20), f DOUBLE",
                                      {});
    // The columns are named because MySQL refuses explicit values for generated columns, so `n`
    // and `up` have to be left out.
    admin_->exec("INSERT INTO `" + db + "`.t (id, txt, note, f) VALUES (1, 'canciÃ³n', 'Ã¡', 0.1), (2, NULL, NULL, NULL)");
    auto &ui = form_->controls();
    connectAndOpen(db, "t", "txt");
    // The stored text is the mixed-up one, with "Ã³" as two characters, so its length is 8. Once
    // it is repaired to "canción" the server computes 7.
    QCOMPARE(form_->SQLQuery.FieldByName("n").AsString(), std::string("8"));
    QCOMPARE(form_->SQLQuery.FieldByName("up").AsString(), std::string("CANCIÃ³N"));
    const unsigned long thread = form_->MySQL57Connection.ThreadId();
    const std::size_t sent = admin_->statementsOf(thread).size();

    click(ui.Button3);
    QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join('|')));
    // `n` and `up` appear neither among the assignments nor in the condition. `note` is assigned
    // the mixed-up value it was read with, since only the chosen column is repaired.
    QCOMPARE(after(admin_->statementsOf(thread), sent),
             (std::vector<std::string>{
                 "update `t` set `id`=1,`txt`='canción',`note`='Ã¡',`f`=0.1 where (`id`=1)"
                 " and cast(`id` as binary)<=>_binary'1' and cast(convert(`txt` using utf8mb4) as binary)<=>_binary'canciÃ³n'"
                 " and cast(convert(`note` using utf8mb4) as binary)<=>_binary'Ã¡' and cast(`f` as binary)<=>_binary'0.1'",
                 "update `t` set `id`=2,`txt`='(VACÍO)',`note`=Null,`f`=Null where (`id`=2)"
                 " and cast(`id` as binary)<=>_binary'2' and cast(convert(`txt` using utf8mb4) as binary)<=>Null"
                 " and cast(convert(`note` using utf8mb4) as binary)<=>Null and cast(`f` as binary)<=>Null",
                 "COMMIT"}));
    // CONCAT_WS skips NULL arguments, so IFNULL keeps `note` and `f` in their places in the joined
    // text.
    const auto rows = admin_->rows("SELECT CONCAT_WS('|', id, txt, n, up, IFNULL(note, 'null'), IFNULL(f, 'null')) FROM `"
                                   + db + "`.t ORDER BY id");
    QCOMPARE(rows.size(), std::size_t{2});
    QCOMPARE(rows[0][0].value(), std::string("1|canción|7|CANCIÓN|Ã¡|0.1"));
    // The length is 7 here too: "(VACÍO)" has seven characters, and both generated columns follow
    // the new text.
    QCOMPARE(rows[1][0].value(), std::string("2|(VACÍO)|7|(VACÍO)|null|null"));
}

void TestDataPage::fixSelectedThenNavigatorActions()
{
    const std::string db = freshTable("fixsel", "id INT PRIMARY KEY, v TEXT",
                                      {"1, 'Ã¡rbol'", "2, 'niÃ±o'", "3, 'plain'"});
    auto &ui = form_->controls();
    connectAndOpen(db, "t", "v");
    const unsigned long thread = form_->MySQL57Connection.ThreadId();
    // Marks where the statements stand once the table is open, to prove further down that posting
    // sends nothing.
    const std::size_t sent = admin_->statementsOf(thread).size();

    // Fix selected, Cancel: the stored value is shown again.
    click(ui.Button2);
    QCOMPARE(ui.DBMemo->Text(), std::string("árbol"));
    QVERIFY(ui.DBMemo->IsModified());
    // The repair has put the record in edit state, in which Post is available and Edit is not.
    QVERIFY(nav(TDBNavButtonType::nbPost)->isEnabled() && !nav(TDBNavButtonType::nbEdit)->isEnabled());
    click(nav(TDBNavButtonType::nbCancel));
    QCOMPARE(ui.DBMemo->Text(), std::string("Ã¡rbol"));
    QCOMPARE(form_->SQLQuery.ChangeCount(), std::size_t{0});

    // Fix selected, Post: a pending change, nothing sent.
    click(ui.Button2);
    click(nav(TDBNavButtonType::nbPost));
    QCOMPARE(form_->SQLQuery.ChangeCount(), std::size_t{1});
    QCOMPARE(ui.DBMemo->Text(), std::string("árbol"));

    // Fix selected, Next: the move posts it.
    click(nav(TDBNavButtonType::nbNext));
    click(ui.Button2);
    click(nav(TDBNavButtonType::nbNext));
    QCOMPARE(form_->SQLQuery.ChangeCount(), std::size_t{2});
    // Both changes are held in the dataset, and the server has seen neither so far.
    QCOMPARE(admin_->statementsOf(thread).size(), sent);

    // Refresh refuses while changes are pending.
    click(nav(TDBNavButtonType::nbRefresh));
    // Reading the rows again would lose the two pending changes, so the dataset refuses and the
    // error reaches the dialog. The recorded text is then cleared, so that the last check of this
    // test sees later errors alone.
    QCOMPARE(presenter_.texts, QStringList{"SQLQuery : Must apply updates before refreshing data." + Advice});
    presenter_.texts.clear();

    // A text without double encoding: unchanged, unmarked, but editing.
    click(ui.Button2);
    QCOMPARE(ui.DBMemo->Text(), std::string("plain"));
    // The memo is unmodified because its text is the same, yet Cancel is enabled because the
    // record was put in edit state.
    QVERIFY(!ui.DBMemo->IsModified());
    QVERIFY(nav(TDBNavButtonType::nbCancel)->isEnabled());

    // Pressed while the third record is still being edited: the run has to cope with that and also
    // store the two changes posted earlier.
    click(ui.Button3);
    QCOMPARE(value("SELECT GROUP_CONCAT(v ORDER BY id) FROM `" + db + "`.t"),
             std::optional<std::string>("árbol,niño,plain"));
    QVERIFY(presenter_.texts.isEmpty());
}

void TestDataPage::openTableWhilePendingDiscards()
{
    const std::string db = freshTable("discard", "id INT PRIMARY KEY, v TEXT", {"1, 'Ã¡'"});
    auto &ui = form_->controls();
    connectAndOpen(db, "t", "v");
    const unsigned long thread = form_->MySQL57Connection.ThreadId();
    click(ui.Button2);
    click(nav(TDBNavButtonType::nbPost));
    const std::size_t sent = admin_->statementsOf(thread).size();
    ui.PageControl->setCurrentWidget(ui.TabSheet2);
    click(ui.Button1);
    // No update stands before the COMMIT: the posted change existed only in the dataset, and
    // opening the table again drops it without sending it.
    QCOMPARE(after(admin_->statementsOf(thread), sent),
             (std::vector<std::string>{"COMMIT", "START TRANSACTION", "show index from `t`", "show columns from `t`",
                                       "select * from `t`"}));
    QCOMPARE(ui.DBMemo->Text(), std::string("Ã¡"));
    QCOMPARE(form_->SQLQuery.ChangeCount(), std::size_t{0});
}

void TestDataPage::lineBreaksKeepTheirStyle_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("repaired");
    // In UTF-8 "í" is C3 AD. Each of those bytes was taken for a character of its own and encoded
    // again, C3 as C3 83 and AD as C2 AD, which gives the four stored bytes. The repair turns them
    // back into two and must leave the line feeds alone.
    QTest::newRow("LF") << QByteArray("l\xC3\x83\xC2\xADnea 1\nl\xC3\x83\xC2\xADnea 2\n")
                        << QByteArray("l\xC3\xADnea 1\nl\xC3\xADnea 2\n");
    QTest::newRow("CR LF") << QByteArray("a\xC3\x83\xC2\xA1\r\nb\r\n") << QByteArray("a\xC3\xA1\r\nb\r\n");
    QTest::newRow("CR") << QByteArray("a\xC3\x83\xC2\xA1\rb") << QByteArray("a\xC3\xA1\rb");
    // The first four bytes and the plain no-break space C2 A0 after them are expected back
    // unchanged, and only the "á" at the end is repaired. The value as a whole is thus neither
    // skipped nor altered in its spaces.
    QTest::newRow("no-break space kept") << QByteArray("\xC3\x83\xC2\xA0\xC2\xA0x\xC3\x83\xC2\xA1")
                                         << QByteArray("\xC3\x83\xC2\xA0\xC2\xA0x\xC3\xA1");
}

// Fix selected and Post change only what the repair changed.
void TestDataPage::lineBreaksKeepTheirStyle()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, repaired);
    // quote makes the bytes into an SQL literal, so the carriage returns and line feeds reach the
    // table exactly as given.
    const std::string db = freshTable("breaks", "id INT PRIMARY KEY, v TEXT", {"1, " + admin_->quote(stored.toStdString())});
    auto &ui = form_->controls();
    connectAndOpen(db, "t", "v");
    click(ui.Button2);
    click(nav(TDBNavButtonType::nbPost));
    // Applies the posted edit directly. Button3 would run the repair over the rows again, and the
    // test could no longer tell what Fix selected and Post had stored.
    form_->SQLQuery.ApplyUpdates(0);
    // Compared as hex, so that a difference in a line break or a no-break space can be seen in the
    // failure message.
    QCOMPARE(QByteArray::fromStdString(value("SELECT v FROM `" + db + "`.t").value()).toHex(' '), repaired.toHex(' '));
}

void TestDataPage::typingStartsAnEditAndNextPostsIt()
{
    const std::string db = freshTable("typing", "id INT PRIMARY KEY, v VARCHAR(20)", {"1, 'ab'", "2, 'cd'"});
    auto &ui = form_->controls();
    connectAndOpen(db, "t", "v");
    QVERIFY(nav(TDBNavButtonType::nbEdit)->isEnabled());
    ui.DBMemo->setFocus();
    ui.DBMemo->moveCursor(QTextCursor::End);
    QTest::keyClicks(ui.DBMemo, "xy");
    // The first key put the record in edit state, without a click on Edit.
    QVERIFY(form_->SQLQuery.State() == TDataSetState::dsEdit);
    QVERIFY(!nav(TDBNavButtonType::nbEdit)->isEnabled());
    QVERIFY(nav(TDBNavButtonType::nbPost)->isEnabled());
    // Esc shows the stored value again; the record stays in edit state.
    QTest::keyClick(ui.DBMemo, Qt::Key_Escape);
    QCOMPARE(ui.DBMemo->Text(), std::string("ab"));
    QTest::keyClicks(ui.DBMemo, "z");
    click(nav(TDBNavButtonType::nbNext));
    QCOMPARE(form_->SQLQuery.ChangeCount(), std::size_t{1});
    click(nav(TDBNavButtonType::nbPrior));
    // "z" alone and not "abz": after Esc the next key replaces the restored text. Coming back to
    // the record also shows that the move with Next had posted it.
    QCOMPARE(ui.DBMemo->Text(), std::string("z"));
}

void TestDataPage::tableWithoutPrimaryKey()
{
    const std::string db = freshTable("nokey", "a INT, v TEXT", {"1, 'Ã¡'"});
    auto &ui = form_->controls();
    connectAndOpen(db, "t", "v");
    click(ui.Button3);
    // Without a key column no condition can be built to find the row again, so the update fails
    // before it is sent and the stored value stays as it was.
    QCOMPARE(presenter_.texts,
             QStringList{"An error occurred while applying the updates in a record: MySQL57Connection : No update "
                         "query specified and failed to generate one. (No fields for inclusion in where statement "
                         "found)." + Advice});
    QCOMPARE(value("SELECT v FROM `" + db + "`.t"), std::optional<std::string>("Ã¡"));
}

void TestDataPage::columnMissingFromTable()
{
    const std::string db = freshTable("missing", "id INT PRIMARY KEY, v TEXT", {"1, 'a'", "2, 'b'"});
    admin_->exec("CREATE TABLE `" + db + "`.other (w TEXT)");
    auto &ui = form_->controls();
    connectAndOpen(db, "other", "w");
    // Only the table is picked anew; the column "w" stays chosen from the first table, and `t` has
    // no such column.
    ui.PageControl->setCurrentWidget(ui.TabSheet2);
    ui.TablesComboBox->setCurrentIndex(ui.TablesComboBox->findText("t"));
    click(ui.Button1);
    QCOMPARE(ui.OpenTableResultLabel->text(),
             QStringLiteral("Error opening table: EDatabaseError - SQLQuery : Field not found : \"w\""));
    // The open is reported as an error, but the dataset did open: the navigator works, and only
    // the memo has no column to show.
    QVERIFY(form_->SQLQuery.Active());
    QVERIFY(nav(TDBNavButtonType::nbNext)->isEnabled());
    QCOMPARE(ui.DBMemo->Text(), std::string());
    click(ui.Button3);
    QCOMPARE(presenter_.texts, QStringList{"SQLQuery : Field not found : \"w\"." + Advice});
    // The record is in edit state after the failure, so the run had begun the edit before it
    // looked for the column.
    QVERIFY(form_->SQLQuery.State() == TDataSetState::dsEdit);
}

void TestDataPage::noColumnChosen()
{
    const std::string db = freshTable("nocolumn", "id INT PRIMARY KEY, v TEXT", {"1, 'a'"});
    auto &ui = form_->controls();
    connectAndOpen(db, "t", "");
    // An empty column name does not stop the table from opening, unlike a name the table lacks.
    // The error comes only when the repair asks for the field.
    QCOMPARE(ui.OpenTableResultLabel->text(), QStringLiteral("Data loaded Ok!"));
    QCOMPARE(ui.DBMemo->Text(), std::string());
    click(ui.Button3);
    QCOMPARE(presenter_.texts, QStringList{"SQLQuery : Field not found : \"\"." + Advice});
}

void TestDataPage::readOnlyDataset()
{
    const std::string db = freshTable("readonly", "id INT PRIMARY KEY, v TEXT", {"1, 'Ã¡'"});
    auto &ui = form_->controls();
    connectAndOpen(db, "t", "v");
    // Set after the table is open, so that opening works as usual and it is the two repairs that
    // run into the restriction. Each reports it once, hence the two equal texts.
    form_->SQLQuery.ReadOnly = true;
    click(ui.Button2);
    click(ui.Button3);
    QCOMPARE(presenter_.texts, (QStringList{"SQLQuery : Dataset is read-only." + Advice,
                                            "SQLQuery : Dataset is read-only." + Advice}));
    // Keys that would change the text are discarded.
    ui.DBMemo->setFocus();
    QTest::keyClicks(ui.DBMemo, "x");
    QCOMPARE(ui.DBMemo->Text(), std::string("Ã¡"));
}

void TestDataPage::noTableOpen()
{
    auto &ui = form_->controls();
    ui.PageControl->setCurrentWidget(ui.TabSheet3);
    // The two repair buttons differ with no table open: the whole-table run ends silently, while
    // the repair of a single record raises an error.
    click(ui.Button3); // does nothing, says nothing
    QVERIFY(presenter_.texts.isEmpty());
    click(ui.Button2);
    QCOMPARE(presenter_.texts, QStringList{"Operation cannot be performed on an inactive dataset." + Advice});
    // The loop casts its index to the button type, so it relies on the button values running from
    // 0 to NavigatorButtonCount - 1.
    for (std::size_t i = 0; i < NavigatorButtonCount; ++i)
        QVERIFY(!ui.DBNavigator1->button(static_cast<TDBNavButtonType>(i))->isEnabled());
    // With no table, the memo takes no typing.
    ui.DBMemo->setFocus();
    QTest::keyClicks(ui.DBMemo, "x");
    QCOMPARE(ui.DBMemo->Text(), std::string());
}

void TestDataPage::navigatorEnabling()
{
    // Writes the state of each button as a 1 or 0 in the order of the enumeration, so that one
    // comparison covers the whole navigator.
    const auto enabled = [this] {
        QString states;
        for (std::size_t i = 0; i < NavigatorButtonCount; ++i)
            states += form_->controls().DBNavigator1->button(static_cast<TDBNavButtonType>(i))->isEnabled() ? '1' : '0';
        return states;
    };
    // Order: First Prior Next Last Insert Delete Edit Post Cancel Refresh.
    const std::string db = freshTable("enabling", "id INT PRIMARY KEY, v TEXT", {});
    admin_->exec("CREATE TABLE `" + db + "`.one (id INT PRIMARY KEY, v TEXT)");
    admin_->exec("INSERT INTO `" + db + "`.one VALUES (1, 'x')");
    auto &ui = form_->controls();
    connectAndOpen(db, "t", "v");
    // An empty table: Insert, Edit and Refresh are enabled, while there is nowhere to move and
    // nothing to delete.
    QCOMPARE(enabled(), QStringLiteral("0000101001"));
    ui.PageControl->setCurrentWidget(ui.TabSheet2);
    ui.TablesComboBox->setCurrentIndex(ui.TablesComboBox->findText("one"));
    click(ui.Button1);
    // With a single row Next and Last are still enabled, because the dataset does not know that it
    // is at the end until a move has been tried.
    QCOMPARE(enabled(), QStringLiteral("0011111001"));
    click(nav(TDBNavButtonType::nbNext));
    // That move found the end, so the pairs swap: First and Prior are enabled, Next and Last are
    // not, although the same row is shown.
    QCOMPARE(enabled(), QStringLiteral("1100111001"));
    ui.DBMemo->setFocus();
    QTest::keyClicks(ui.DBMemo, "y");
    // Typing begins an edit: Edit goes off, Post and Cancel come on, and the rest stays as it was.
    QCOMPARE(enabled(), QStringLiteral("1100110111"));
    click(nav(TDBNavButtonType::nbCancel));
    QCOMPARE(enabled(), QStringLiteral("1100111001"));
}

void TestDataPage::deleteAsksFirst()
{
    const std::string db = freshTable("delete", "id INT PRIMARY KEY, v TEXT", {"1, 'a'", "2, 'b'"});
    auto &ui = form_->controls();
    connectAndOpen(db, "t", "v");
    answerDelete_ = false;
    click(nav(TDBNavButtonType::nbDelete));
    // The question was asked once and answered no, so both records are still there.
    QCOMPARE(deleteQuestions_, 1);
    QCOMPARE(form_->SQLQuery.RecordCount(), std::size_t{2});
    answerDelete_ = true;
    click(nav(TDBNavButtonType::nbDelete));
    QCOMPARE(deleteQuestions_, 2);
    QCOMPARE(form_->SQLQuery.RecordCount(), std::size_t{1});
    QCOMPARE(ui.DBMemo->Text(), std::string("b"));
    // The deletion is pending until this applies it. The remaining row holds plain text, so the
    // repair leaves its "b" as it is.
    click(ui.Button3);
    QCOMPARE(value("SELECT GROUP_CONCAT(CONCAT(id, v)) FROM `" + db + "`.t"), std::optional<std::string>("2b"));
}

// Another client changes a column the user did not choose between Open
// table and Fix entire table: that row keeps their change and is named;
// every other row is repaired.
void TestDataPage::rowChangedElsewhereIsLeftAndNamed()
{
    const std::string db = freshTable("elsewhere",
                                      "ID INT PRIMARY KEY, display_name VARCHAR(50), user_email VARCHAR(50),"
                                      " modified TIMESTAMP NOT NULL DEFAULT '2020-01-01' ON UPDATE CURRENT_TIMESTAMP",
                                      {"1, 'JosÃ©', 'jose@example.com', DEFAULT", "2, 'MarÃ­a', 'maria@example.com', DEFAULT",
                                       "3, 'Ã“scar', 'oscar@example.com', DEFAULT"});
    auto &ui = form_->controls();
    connectAndOpen(db, "t", "display_name");
    // Sent over the other connection after the form has read the rows. The update of row 2
    // compares each column with the value read, so it no longer finds its row.
    admin_->exec("UPDATE `" + db + "`.t SET user_email = 'maria@example.org' WHERE ID = 2");

    click(ui.Button3);
    QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join('|')));
    QCOMPARE(value("SELECT GROUP_CONCAT(CONCAT_WS(' ', display_name, user_email) ORDER BY ID) FROM `" + db + "`.t"),
             std::optional<std::string>("José jose@example.com,MarÃ­a maria@example.org,Óscar oscar@example.com"));
    const QString said = QStringLiteral("2 rows written. 1 row changed on the server since it was opened and was not "
                                        "written; open the table again to see it.");
    QCOMPARE(status(), said);
    QCOMPARE(ui.StatusLine->toolTip(), said + QStringLiteral("\nNot written:\n(`ID`=2)"));
    // The row that was not written does not stay pending either, so another apply would not try it
    // again.
    QCOMPARE(form_->SQLQuery.ChangeCount(), std::size_t{0});
    // The row shows what was read; opening the table again shows theirs.
    click(nav(TDBNavButtonType::nbPrior));
    QCOMPARE(ui.DBMemo->Text(), std::string("MarÃ­a"));
    QCOMPARE(form_->SQLQuery.FieldByName("user_email").AsString(), std::string("maria@example.com"));
    ui.PageControl->setCurrentWidget(ui.TabSheet2);
    click(ui.Button1);
    QVERIFY(status().isEmpty());
    // Opening puts the dataset on its first row, so one move reaches row 2, now with the other
    // client's address.
    click(nav(TDBNavButtonType::nbNext));
    QCOMPARE(form_->SQLQuery.FieldByName("user_email").AsString(), std::string("maria@example.org"));

    // The navigator's Delete of a row changed since is left the same way.
    admin_->exec("UPDATE `" + db + "`.t SET user_email = 'm@example.net' WHERE ID = 2");
    answerDelete_ = true;
    click(nav(TDBNavButtonType::nbDelete));
    // Applies the deletion along with a new run over the remaining rows. Rows 1 and 3 are written
    // again although they were already repaired, so the status is word for word the earlier one.
    click(ui.Button3);
    QCOMPARE(value("SELECT GROUP_CONCAT(ID ORDER BY ID) FROM `" + db + "`.t"), std::optional<std::string>("1,2,3"));
    QCOMPARE(status(), said);
    // The record deleted in the window is back in the dataset, because its row still exists on the
    // server.
    QCOMPARE(form_->SQLQuery.RecordCount(), std::size_t{3});
    QVERIFY(presenter_.texts.isEmpty());
}

// Open table and the navigator's Refresh read the rows as the server holds
// them at that moment, not as the transaction first saw them.
void TestDataPage::openAndRefreshShowOtherClientsChanges()
{
    const std::string db = freshTable("fresh", "id INT PRIMARY KEY, v TEXT", {"1, 'before'"});
    auto &ui = form_->controls();
    connectAndOpen(db, "t", "v");
    const unsigned long thread = form_->MySQL57Connection.ThreadId();
    admin_->exec("UPDATE `" + db + "`.t SET v = 'refreshed'");
    // Under MySQL's default isolation a transaction keeps seeing the rows as it first read them.
    // The new value can therefore show only if Refresh ends the transaction and reads in a new
    // one.
    click(nav(TDBNavButtonType::nbRefresh));
    QCOMPARE(ui.DBMemo->Text(), std::string("refreshed"));
    admin_->exec("UPDATE `" + db + "`.t SET v = 'opened'");
    const std::size_t sent = admin_->statementsOf(thread).size();
    ui.PageControl->setCurrentWidget(ui.TabSheet2);
    click(ui.Button1);
    QCOMPARE(ui.DBMemo->Text(), std::string("opened"));
    // The same rule seen in the statements: the COMMIT and START TRANSACTION have to come before
    // the table is read.
    QCOMPARE(after(admin_->statementsOf(thread), sent),
             (std::vector<std::string>{"COMMIT", "START TRANSACTION", "show index from `t`", "show columns from `t`",
                                       "select * from `t`"}));
    QVERIFY(status().isEmpty());
    QVERIFY(presenter_.texts.isEmpty());
}

void TestDataPage::tableCreatedAfterConnectingOpens()
{
    const std::string db = freshTable("created", "id INT PRIMARY KEY, v TEXT", {"1, 'a'"});
    auto &ui = form_->controls();
    connectAndOpen(db, "t", "v");
    admin_->exec("CREATE TABLE `" + db + "`.later (id INT PRIMARY KEY, w TEXT)");
    admin_->exec("INSERT INTO `" + db + "`.later VALUES (1, 'new')");
    ui.PageControl->setCurrentWidget(ui.TabSheet2);
    // Picks from the lists again, because this table did not exist when they were first filled.
    pickTableAndField(ui, "later", "w");
    click(ui.Button1);
    QCOMPARE(ui.OpenTableResultLabel->text(), QStringLiteral("Data loaded Ok!"));
    QCOMPARE(ui.DBMemo->Text(), std::string("new"));
}

// An apply that fails part-way leaves its statements in the transaction,
// which the end of the program commits: Open table and Refresh keep it, and
// say that the rows they show may be old.
void TestDataPage::failedApplyKeepsItsTransaction()
{
    const std::string db = freshTable("failed", "id INT PRIMARY KEY, v TEXT", {"1, 'Ã¡'", "2, 'Ã©'", "3, 'x'"});
    // Makes the server refuse the update of row 2 alone. Row 1 is sent before it and succeeds, and
    // row 3 is never reached, so the transaction is left holding one change.
    admin_->exec("CREATE TRIGGER `" + db + "`.no_two BEFORE UPDATE ON `" + db + "`.t FOR EACH ROW BEGIN IF NEW.id = 2"
                 " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'row two is frozen'; END IF; END");
    auto &ui = form_->controls();
    connectAndOpen(db, "t", "v");
    const unsigned long thread = form_->MySQL57Connection.ThreadId();
    click(ui.Button3);
    QCOMPARE(presenter_.texts, QStringList{"An error occurred while applying the updates in a record: "
                                           "MySQL57Connection : Error executing query: row two is frozen." + Advice});
    QCOMPARE(status(), QStringLiteral("1 row written."));

    // Changes the row that the failed run did not get to. Whether "theirs" or "x" appears later
    // tells a new view of the table from the transaction's old one.
    admin_->exec("UPDATE `" + db + "`.t SET v = 'theirs' WHERE id = 3");
    const std::size_t sent = admin_->statementsOf(thread).size();
    ui.PageControl->setCurrentWidget(ui.TabSheet2);
    click(ui.Button1);
    QCOMPARE(ui.OpenTableResultLabel->text(), QStringLiteral("Data loaded Ok!"));
    // No COMMIT and START TRANSACTION here, unlike an open after a successful run: ending the
    // transaction now would decide the fate of the change to row 1.
    QCOMPARE(after(admin_->statementsOf(thread), sent),
             (std::vector<std::string>{"show index from `t`", "show columns from `t`", "select * from `t`"}));
    QCOMPARE(status(), OldRowsNotice);
    click(nav(TDBNavButtonType::nbLast));
    QCOMPARE(ui.DBMemo->Text(), std::string("x")); // as the transaction first read it
    QCOMPARE(value("SELECT v FROM `" + db + "`.t WHERE id = 1"), std::optional<std::string>("Ã¡")); // uncommitted
    // Emptied so that the notice found after Refresh must have been set by Refresh and not left
    // over from the open.
    form_->controls().StatusLine->clear();
    click(nav(TDBNavButtonType::nbRefresh));
    QCOMPARE(status(), OldRowsNotice);
    // One text in all, from the failed apply: neither the open nor the refresh raised an error of
    // its own.
    QCOMPARE(presenter_.texts.size(), 1);
}

// A PHP-serialized option is repaired string by string with its lengths
// counted again, a JSON document within its strings in their escape style,
// plain text by the list; a value that looks serialized but cannot be read
// is left as it is, and said.
void TestDataPage::serializedAndJsonValuesKeepTheirForm()
{
    // Builds a PHP array with a title and a nested list, its lengths counted from the texts passed
    // in. The same builder gives the stored and the expected value, so the lengths must follow the
    // repair: "EspaÃ±a" counts 9 bytes and "España" 7, "canciÃ³n" 10 and "canción" 8.
    const auto serialized = [](const std::string &title, const std::string &song) {
        return "a:2:{" + phpString("title") + phpString(title) + phpString("list") + "a:1:{i:0;" + phpString(song)
            + "}}";
    };
    const std::string mixedUp = serialized("EspaÃ±a", "canciÃ³n");
    // The second string claims 99 bytes, more than the value has left, so it cannot be read as
    // serialized data. Repairing its text anyway would change a value whose structure is not
    // understood.
    const std::string broken = "a:1:{s:5:\"title\";s:99:\"EspaÃ±a\";}";
    const std::string json = R"({"t":"Espa\u00c3\u00b1a","n":1})";
    const std::string db = freshTable("serialized", "option_id INT PRIMARY KEY, option_value LONGTEXT",
                                      {"1, " + admin_->quote(mixedUp), "2, " + admin_->quote(broken),
                                       "3, " + admin_->quote(json), "4, 'niÃ±o'"});
    auto &ui = form_->controls();
    connectAndOpen(db, "t", "option_value");
    click(ui.Button2);
    QCOMPARE(ui.DBMemo->Text(), serialized("España", "canción"));
    click(nav(TDBNavButtonType::nbCancel));
    click(nav(TDBNavButtonType::nbNext));
    click(ui.Button2);
    QCOMPARE(ui.DBMemo->Text(), broken);
    QCOMPARE(status(), QStringLiteral("The value looks serialized but could not be read before or after the repair; "
                                      "it was left as it is."));
    // Ends the edit that the repair began, so that the unreadable value is not posted from here.
    click(nav(TDBNavButtonType::nbCancel));

    click(ui.Button3);
    QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join('|')));
    const auto rows = admin_->rows("SELECT option_value FROM `" + db + "`.t ORDER BY option_id");
    QCOMPARE(rows[0][0].value(), serialized("España", "canción"));
    // Besides the exact text, the stored value is read back as serialized data, which fails if a
    // length does not match its string.
    QVERIFY(PhpSerialized::parses(rows[0][0].value()));
    QCOMPARE(rows[1][0].value(), broken);
    QCOMPARE(rows[2][0].value(), std::string(R"({"t":"Espa\u00f1a","n":1})"));
    QCOMPARE(rows[3][0].value(), std::string("niño"));
    // The unreadable value counts among the four rows written, because its row is sent with the
    // value unchanged, and it is then mentioned on its own.
    QCOMPARE(status(), QStringLiteral("4 rows written. 1 value looks serialized but could not be read before or after "
                                      "the repair; it was left as it is."));
}

QTEST_MAIN(TestDataPage)
#include "tst_DataPage.moc"
