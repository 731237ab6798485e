#pragma once

#include "TDataSource.h"
#include "TMySQL57Connection.h"
#include "TSQLQuery.h"
#include "TSQLTransaction.h"

#include <QWidget>

class QAbstractButton;
class QComboBox;
class QLabel;

#include <memory>
#include <string>
#include <vector>

namespace Ui {
class MainForm;
}

namespace kelmora {

class ErrorGuard;
class PasswordCharStyle;

// The one window: four pages of controls (laid out in MainForm.ui) and the
// four database components it owns. Handlers are thin; the work lives in the
// layers below.
class TMainForm : public QWidget {
    Q_OBJECT

public:
    explicit TMainForm(ErrorGuard &errors, QWidget *parent = nullptr);
    ~TMainForm() override;

    Ui::MainForm &controls() const { return *ui; }

    // Declared in creation order; destroyed in reverse, so the data source
    // goes first and the connection last.
    TMySQL57Connection MySQL57Connection;
    TSQLTransaction SQLTransaction;
    TSQLQuery SQLQuery;
    TDataSource DataSource;

    // Event handlers.
    void FormCreate();
    void DbConnectButtonClick();
    void LoadTablesButtonClick();
    void LoadFieldsButtonClick();
    void Button1Click();
    void Button2Click();
    void Button3Click();

private:
    // Runs `handler` on every click of `button`, through the error guard.
    void bindClick(QAbstractButton *button, void (TMainForm::*handler)());

    ErrorGuard &errors_;
    std::unique_ptr<Ui::MainForm> ui;
    std::unique_ptr<PasswordCharStyle> passwordStyle_;
};

// The About page's text.
QString aboutText();

// Sets a status label's caption; the label takes the width of its text.
void setCaption(QLabel *label, const std::string &utf8);
// Replaces a drop-down list's items (nothing is picked afterwards) and opens it.
void fillAndDropDown(QComboBox *list, const std::vector<std::string> &items);

} // namespace kelmora
