#include "MainUnit.h"

#include "AboutText.h"
#include "ConnectCommand.h"
#include "ErrorGuard.h"
#include "PasswordCharStyle.h"
#include "RepairCommands.h"
#include "ui_MainForm.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace kelmora {

namespace {

// A labeled edit's caption sits left of its edit, 3 pixels away, centred
// vertically, and is as wide as its text.
void placeCaption(QLabel *caption, const QLineEdit *edit)
{
    constexpr int Spacing = 3;
    caption->adjustSize();
    const QRect e = edit->geometry();
    caption->move(e.left() - Spacing - caption->width(), e.top() + (e.height() - caption->height()) / 2);
}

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

void setCaption(QLabel *label, const std::string &utf8)
{
    label->setText(QString::fromStdString(utf8));
    label->adjustSize();
}

void fillAndDropDown(QComboBox *list, const std::vector<std::string> &items)
{
    list->clear();
    for (const std::string &item : items)
        list->addItem(QString::fromStdString(item));
    list->setCurrentIndex(-1);
    list->showPopup();
}

TMainForm::TMainForm(ErrorGuard &errors, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint),
      errors_(errors), ui(std::make_unique<Ui::MainForm>())
{
    ui->setupUi(this);
    setFixedSize(size());

    passwordStyle_ = std::make_unique<PasswordCharStyle>();
    ui->DbPasswordLabeledEdit->setStyle(passwordStyle_.get());

    // Plain labels take the size of their text, as status lines must.
    for (QLabel *label : {ui->ConnectResultLabel, ui->OpenTableResultLabel, ui->Label1, ui->Label2})
        label->adjustSize();
    placeCaption(ui->HostLabeledEditLabel, ui->HostLabeledEdit);
    placeCaption(ui->HostPortLabeledEditLabel, ui->HostPortLabeledEdit);
    placeCaption(ui->DatabaseNameLabeledEditLabel, ui->DatabaseNameLabeledEdit);
    placeCaption(ui->DbUserLabeledEditLabel, ui->DbUserLabeledEdit);
    placeCaption(ui->DbPasswordLabeledEditLabel, ui->DbPasswordLabeledEdit);

    ui->Memo1->setPlainText(aboutText());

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
    ui->DBNavigator1->SetActionRunner(guarded);
    ui->DBMemo->SetDataSource(&DataSource);
    ui->DBMemo->SetActionRunner(guarded);

    errors_.run([this] { FormCreate(); });
}

void TMainForm::bindClick(QAbstractButton *button, void (TMainForm::*handler)())
{
    connect(button, &QAbstractButton::clicked, this, [this, handler] { errors_.run([this, handler] { (this->*handler)(); }); });
}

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
                                   ui->DbPasswordLabeledEdit->text().toStdString()};
    setCaption(ui->ConnectResultLabel, ConnectCommand(MySQL57Connection, settings));
}

void TMainForm::LoadTablesButtonClick()
{
    std::vector<std::string> tables;
    MySQL57Connection.GetTableNames(tables);
    fillAndDropDown(ui->TablesComboBox, tables);
}

void TMainForm::Button1Click()
{
    setCaption(ui->OpenTableResultLabel,
               OpenTableCommand(SQLQuery, *ui->DBMemo, ui->TablesComboBox->currentText().toStdString(),
                                ui->FieldsComboBox->currentText().toStdString()));
}

void TMainForm::Button2Click()
{
    FixSelectedCommand(SQLQuery, *ui->DBMemo);
}

void TMainForm::Button3Click()
{
    FixEntireTableCommand(SQLQuery, ui->FieldsComboBox->currentText().toStdString());
}

void TMainForm::LoadFieldsButtonClick()
{
    std::vector<std::string> fields;
    MySQL57Connection.GetFieldNames(ui->TablesComboBox->currentText().toStdString(), fields);
    fillAndDropDown(ui->FieldsComboBox, fields);
}

} // namespace kelmora
