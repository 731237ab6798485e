#include "MainUnit.h"

#include "AboutText.h"
#include "ErrorGuard.h"
#include "PasswordCharStyle.h"
#include "ui_MainForm.h"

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
    DataSource.DataSet = &SQLQuery;

    errors_.run([this] { FormCreate(); });
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate()
{
    ui->PageControl->setCurrentWidget(ui->DatabaseTabSheet);
}

} // namespace kelmora
