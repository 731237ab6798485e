#pragma once

#include "TDataSource.h"
#include "TMySQL57Connection.h"
#include "TSQLQuery.h"
#include "TSQLTransaction.h"

#include <QWidget>

#include <memory>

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

private:
    void FormCreate();

    ErrorGuard &errors_;
    std::unique_ptr<Ui::MainForm> ui;
    std::unique_ptr<PasswordCharStyle> passwordStyle_;
};

// The About page's text.
QString aboutText();

} // namespace kelmora
