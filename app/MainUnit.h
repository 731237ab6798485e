#pragma once

#include "TDataSource.h"
#include "TMySQL57Connection.h"
#include "TSQLQuery.h"
#include "TSQLTransaction.h"

#include <QWidget>

class QAbstractButton;
class QComboBox;
class QLabel;

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class MainForm;
}

namespace kelmora {

class DataSetActiveLink;
class ErrorGuard;
class PasswordCharStyle;
class TlsChoice;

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
    void RepairColumnButtonClick();
    void RepairDatabaseButtonClick();

    // Tells the user why a command does nothing. The default shows a modal
    // information box; tests record the text instead.
    using Notice = std::function<void(const QString &title, const QString &text)>;
    void SetNotice(Notice notice) { notice_ = std::move(notice); }

private:
    // Runs `handler` on every click of `button`, through the error guard.
    void bindClick(QAbstractButton *button, void (TMainForm::*handler)());
    // Opens `table` again after a column job wrote to it, so that the Data
    // page shows what the server holds.
    void showServerRows(const std::string &table, const std::string &column);
    // Shows `text` in the status bar below the pages, as a line the user can
    // select and copy, and `details` (or the text) when the pointer rests on
    // it.
    void say(const std::string &text, const std::string &details = {});
    // Sets a status label's caption (see setCaption); a caption that the page
    // cuts off shows whole as the label's tooltip and in the status bar.
    void showCaption(QLabel *label, const std::string &utf8);
    // Says so when the rows just read may be older than the server's.
    void noteOldRows();

    ErrorGuard &errors_;
    std::unique_ptr<Ui::MainForm> ui;
    std::unique_ptr<PasswordCharStyle> passwordStyle_;
    std::unique_ptr<DataSetActiveLink> repairColumnEnabler_;
    TlsChoice *tls_ = nullptr; // a child of the form
    Notice notice_;
    // The table "Open table" opened, by the name chosen for it.
    std::string openTable_;
};

// The About page's text.
QString aboutText();

// Sets a status label's caption; the label takes the width of its text.
// Returns whether the text fits inside the label's page.
bool setCaption(QLabel *label, const std::string &utf8);
// Replaces a drop-down list's items (nothing is picked afterwards) and opens it.
void fillAndDropDown(QComboBox *list, const std::vector<std::string> &items);

} // namespace kelmora
