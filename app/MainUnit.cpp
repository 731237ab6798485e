/*
 * Wires the main window to one connection, one transaction and one query, and turns its clicks
 * into commands on them. The usual path is connect, load tables, load fields, open table; the memo
 * then shows the chosen column and openTable_ remembers its table for later repairs. The handlers
 * bound here run through the error guard, so a failure ends in its dialog and not in Qt's event
 * loop. The repair dialogs receive a copy of the connection's settings, and signal back when the
 * window must end its transaction or read its rows again.
 */
#include "MainUnit.h"

#include "AboutText.h"
#include "ConnectCommand.h"
#include "DataSetActiveLink.h"
#include "ErrorGuard.h"
#include "PasswordCharStyle.h"
#include "RepairColumnDialog.h"
#include "RepairCommands.h"
#include "RepairDatabaseDialog.h"
#include "TlsChoice.h"
#include "ui_MainForm.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>
#include <QToolButton>

namespace kelmora {

namespace {

// A labeled edit's caption sits left of its edit, 3 pixels away, centred
// vertically, and is as wide as its text.
void placeCaption(QLabel *caption, const QLineEdit *edit)
{
    constexpr int Spacing = 3;
    // The caption must have its final size before the move, which uses its width and height. An
    // edit at left 100, top 10, height 21 puts a caption of 40 by 15 at 57, 13. Both positions
    // count from the parent, so the two must share one.
    caption->adjustSize();
    const QRect e = edit->geometry();
    caption->move(e.left() - Spacing - caption->width(), e.top() + (e.height() - caption->height()) / 2);
}

// Said where rows were read in a transaction that could not start afresh.
constexpr const char *OldRowsNotice =
    "The rows shown may be old: the transaction still holds the statements of an apply that failed, "
    "which are committed when the program ends.";

} // namespace

QString aboutText()
{
    return QStringLiteral("Kelmora, by Trassiv.\n"
                          "\n"
                          "%1\n"
                          "\n"
                          "Connects to a MySQL database to reapply UTF-8 encoding to UTF-8 encoded text on ANSI on UTF-8 fields.\n"
                          "Program works, but it'll have LOTS of bugs.\n"
                          "\n"
                          "Contact Trassiv on %2\n"
                          "\n")
        .arg(QLatin1String(MakerWebAddress), QLatin1String(AuthorEmail));
}

bool setCaption(QLabel *label, const std::string &utf8)
{
    label->setText(QString::fromStdString(utf8));
    label->adjustSize();
    // True when the whole label lies inside its parent, or when it has none. QRect::right() is the
    // last pixel within the label, hence the strict comparison: left 10 and width 90 give 99,
    // which fits a parent 100 wide.
    return label->parentWidget() == nullptr || label->geometry().right() < label->parentWidget()->width();
}

void fillAndDropDown(QComboBox *list, const std::vector<std::string> &items)
{
    list->clear();
    for (const std::string &item : items)
        list->addItem(QString::fromStdString(item));
    // Adding to an empty combo box selects its first item; this takes the selection back, so the
    // user has to choose.
    list->setCurrentIndex(-1);
    list->showPopup();
}

TMainForm::TMainForm(ErrorGuard &errors, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint),
      errors_(errors), ui(std::make_unique<Ui::MainForm>())
{
    ui->setupUi(this);
    // Fixes the size that setupUi has just given the window.
    setFixedSize(size());
    // The status line fills the bar; the layout of a status bar holds only
    // the widgets given to it here.
    ui->StatusBar->addWidget(ui->StatusLine, 1);

    passwordStyle_ = std::make_unique<PasswordCharStyle>();
    // setStyle() does not take ownership, so passwordStyle_ keeps the style alive.
    ui->DbPasswordLabeledEdit->setStyle(passwordStyle_.get());

    // Plain labels take the size of their text, as status lines must.
    for (QLabel *label : {ui->ConnectResultLabel, ui->OpenTableResultLabel, ui->Label1, ui->Label2})
        label->adjustSize();
    placeCaption(ui->HostLabeledEditLabel, ui->HostLabeledEdit);
    placeCaption(ui->HostPortLabeledEditLabel, ui->HostPortLabeledEdit);
    placeCaption(ui->DatabaseNameLabeledEditLabel, ui->DatabaseNameLabeledEdit);
    placeCaption(ui->DbUserLabeledEditLabel, ui->DbUserLabeledEdit);
    placeCaption(ui->DbPasswordLabeledEditLabel, ui->DbPasswordLabeledEdit);
    tls_ = new TlsChoice(ui->UseTlsCheckBox, ui->CaFileEditLabel, ui->CaFileEdit, ui->CaFileBrowseButton,
                         ui->VerifyServerCertCheckBox, this);

    ui->Memo1->setPlainText(aboutText());

    // The three objects are members that point at one another. They are linked before the data
    // source gets the query, and so before a widget is attached to it.
    SQLTransaction.Database = &MySQL57Connection;
    MySQL57Connection.Transaction = &SQLTransaction;
    SQLQuery.Database = &MySQL57Connection;
    SQLQuery.Transaction = &SQLTransaction;
    SQLQuery.Options = {TSQLQueryOption::sqoKeepOpenOnCommit, TSQLQueryOption::sqoAutoCommit};
    DataSource.SetDataSet(&SQLQuery);

    bindClick(ui->DbConnectButton, &TMainForm::DbConnectButtonClick);
    bindClick(ui->LoadTablesButton, &TMainForm::LoadTablesButtonClick);
    bindClick(ui->LoadFieldsButton, &TMainForm::LoadFieldsButtonClick);
    bindClick(ui->Button1, &TMainForm::Button1Click);
    bindClick(ui->Button2, &TMainForm::Button2Click);
    bindClick(ui->Button3, &TMainForm::Button3Click);

    // The navigator binds first, so it hears every event before the memo.
    const ActionRunner guarded = [this](const std::function<void()> &action) { errors_.run(action); };
    ui->DBNavigator1->SetDataSource(&DataSource);
    // Actions that start inside the data widgets get the same guard as the clicks bound above.
    ui->DBNavigator1->SetActionRunner(guarded);
    ui->DBMemo->SetDataSource(&DataSource);
    ui->DBMemo->SetActionRunner(guarded);
    // After the navigator's own handler, which reads the rows again.
    connect(ui->DBNavigator1->button(TDBNavButtonType::nbRefresh), &QToolButton::clicked, this,
            [this] { errors_.run([this] { noteOldRows(); }); });

    bindClick(ui->RepairColumnButton, &TMainForm::RepairColumnButtonClick);
    repairColumnEnabler_ = std::make_unique<DataSetActiveLink>(*ui->RepairColumnButton);
    repairColumnEnabler_->SetDataSource(&DataSource);
    bindClick(ui->RepairDatabaseButton, &TMainForm::RepairDatabaseButtonClick);
    notice_ = [this](const QString &title, const QString &text) { QMessageBox::information(this, title, text); };

    // Guarded like an event, so an error here is shown and does not leave the constructor.
    errors_.run([this] { FormCreate(); });
}

void TMainForm::bindClick(QAbstractButton *button, void (TMainForm::*handler)())
{
    // The handler is captured by value because the click comes long after this call returns. With
    // this as context, Qt drops the connection when the window goes.
    connect(button, &QAbstractButton::clicked, this, [this, handler] { errors_.run([this, handler] { (this->*handler)(); }); });
}

// Defined here, where Ui::MainForm is complete, as the unique_ptr needs for deleting it.
TMainForm::~TMainForm() = default;

void TMainForm::FormCreate()
{
    ui->PageControl->setCurrentWidget(ui->DatabaseTabSheet);
}

void TMainForm::DbConnectButtonClick()
{
    const ConnectSettings settings{ui->HostLabeledEdit->text().toStdString(),
                                   ui->HostPortLabeledEdit->text().toStdString(),
                                   ui->DatabaseNameLabeledEdit->text().toStdString(),
                                   ui->DbUserLabeledEdit->text().toStdString(),
                                   ui->DbPasswordLabeledEdit->text().toStdString(), tls_->settings()};
    showCaption(ui->ConnectResultLabel, ConnectCommand(MySQL57Connection, settings));
    // Comes after the caption on purpose: showCaption() may use the status line for a text too
    // long for its label, and the place connected to then replaces it.
    if (const std::string where = WhereConnected(MySQL57Connection, settings); !where.empty())
        say(where);
}

void TMainForm::LoadTablesButtonClick()
{
    std::vector<std::string> tables;
    MySQL57Connection.GetTableNames(tables);
    fillAndDropDown(ui->TablesComboBox, tables);
}

void TMainForm::Button1Click()
{
    const std::string table = ui->TablesComboBox->currentText().toStdString();
    // Clears the previous message first, so that whatever stands in the status line afterwards
    // belongs to this opening.
    say({});
    showCaption(ui->OpenTableResultLabel,
               OpenTableCommand(SQLQuery, *ui->DBMemo, table, ui->FieldsComboBox->currentText().toStdString()));
    // Remembers the table only if the query really opened. The repairs rely on this and not on the
    // combo box, whose text may have changed since.
    openTable_ = SQLQuery.Active() ? table : std::string();
    noteOldRows();
}

void TMainForm::Button2Click()
{
    // An empty notice leaves the status line as it was.
    if (const std::string notice = FixSelectedCommand(SQLQuery, *ui->DBMemo); !notice.empty())
        say(notice);
}

void TMainForm::Button3Click()
{
    // The command reports through the callback: text goes to the status line, details to its
    // tooltip.
    FixEntireTableCommand(SQLQuery, ui->FieldsComboBox->currentText().toStdString(),
                          [this](const std::string &text, const std::string &details) { say(text, details); });
}

void TMainForm::say(const std::string &text, const std::string &details)
{
    ui->StatusLine->setText(QString::fromStdString(text));
    // The start of a long text, where it says what happened.
    ui->StatusLine->setCursorPosition(0);
    // Without details the tooltip repeats the text, so one too long for the line can still be read
    // in full.
    ui->StatusLine->setToolTip(QString::fromStdString(details.empty() ? text : details));
}

void TMainForm::showCaption(QLabel *label, const std::string &utf8)
{
    const bool fits = setCaption(label, utf8);
    // A caption that fits also clears the tooltip left by an earlier one that did not.
    label->setToolTip(fits ? QString() : QString::fromStdString(utf8));
    if (!fits)
        say(utf8);
}

void TMainForm::noteOldRows()
{
    // Both conditions are needed: without an open query there are no rows to warn about, and
    // without held writes the notice would be untrue.
    if (SQLQuery.Active() && SQLTransaction.HoldsWrites())
        say(OldRowsNotice);
}

void TMainForm::LoadFieldsButtonClick()
{
    std::vector<std::string> fields;
    MySQL57Connection.GetFieldNames(ui->TablesComboBox->currentText().toStdString(), fields);
    fillAndDropDown(ui->FieldsComboBox, fields);
}

void TMainForm::RepairColumnButtonClick()
{
    // Must come before the dialog: once it has written, the table is opened again, and that
    // discards edits not yet on the server.
    if (HasPendingChanges(SQLQuery, *ui->DBMemo)) {
        notice_(QStringLiteral("Repair column"),
                QStringLiteral("The open table has changes that are not on the server yet. "
                               "\"Fix entire table\" writes them; \"Open table\" discards them. "
                               "Then repair the column."));
        return;
    }
    // Column and table are taken from what is open, the memo's field and openTable_, and not from
    // the combo boxes.
    const std::string column = ui->DBMemo->DataField();
    SQLQuery.FieldByName(column); // the column shown must be one of the table's

    // Read from the connection and not from the edits, which may have been changed since
    // connecting.
    ConnectionSettings settings;
    settings.host = MySQL57Connection.HostName;
    settings.port = MySQL57Connection.Port();
    settings.user = MySQL57Connection.UserName;
    settings.password = MySQL57Connection.Password;
    settings.database = MySQL57Connection.DatabaseName;
    settings.tls = MySQL57Connection.Tls; // the dialog's connections encrypt as the window's
    const ColumnRef ref{settings.database, openTable_, column};

    auto *dialog = new RepairColumnDialog(settings, ref, errors_, this); // owned by the window
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Captures ref by value because the signal arrives after this handler has returned. The inner
    // lambda may take it by reference, since run() calls it before returning.
    connect(dialog, &RepairColumnDialog::writeEnded, this, [this, ref] {
        errors_.run([this, &ref] { showServerRows(ref.table, ref.column); });
    });
    // The window's read of the table would keep a conversion's ALTER waiting.
    connect(dialog, &RepairColumnDialog::tableAltering, this,
            [this] { errors_.run([this] { SQLTransaction.Commit(); }); });
    // Returns at once, unlike exec(): the dialog lives on after this handler and is deleted when
    // it closes.
    dialog->open();
}

void TMainForm::RepairDatabaseButtonClick()
{
    // This repair needs only a connection and no open table, so the connection is what it asks for
    // first.
    if (!MySQL57Connection.Connected()) {
        notice_(QStringLiteral("Repair database"), QStringLiteral("Connect to the database first."));
        return;
    }
    // Same rule as for a single column: the open table may be read again afterwards, at the cost
    // of unwritten edits.
    if (HasPendingChanges(SQLQuery, *ui->DBMemo)) {
        notice_(QStringLiteral("Repair database"),
                QStringLiteral("The open table has changes that are not on the server yet. "
                               "\"Fix entire table\" writes them; \"Open table\" discards them. "
                               "Then repair the database."));
        return;
    }
    ConnectionSettings settings;
    settings.host = MySQL57Connection.HostName;
    settings.port = MySQL57Connection.Port();
    settings.user = MySQL57Connection.UserName;
    settings.password = MySQL57Connection.Password;
    settings.database = MySQL57Connection.DatabaseName;

    auto *dialog = new RepairDatabaseDialog(settings, errors_, this); // owned by the window
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &RepairDatabaseDialog::writeEnded, this, [this] {
        errors_.run([this] {
            // openTable_ is read when the signal arrives and not captured beforehand. With no
            // table open there is nothing to show again.
            if (!openTable_.empty())
                showServerRows(openTable_, ui->DBMemo->DataField());
        });
    });
    // The window's read of a table would keep a conversion's ALTER waiting.
    connect(dialog, &RepairDatabaseDialog::tableAltering, this,
            [this] { errors_.run([this] { SQLTransaction.Commit(); }); });
    dialog->open();
}

void TMainForm::showServerRows(const std::string &table, const std::string &column)
{
    // Opens the table again the way Button1Click does, but leaves openTable_ and any earlier
    // status message alone. noteOldRows() must follow, since it judges the state after the
    // reading.
    showCaption(ui->OpenTableResultLabel, OpenTableCommand(SQLQuery, *ui->DBMemo, table, column));
    noteOldRows();
}

} // namespace kelmora
