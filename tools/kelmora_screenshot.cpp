// Renders the real main window on Qt's offscreen platform.
//   kelmora_screenshot OUTPUT_DIR
//       the four pages as the program starts: window-*.png
//   kelmora_screenshot OUTPUT_DIR DATABASE TABLE FIELD
//       a tour, clicking as a user would: connect with the default settings,
//       load and pick TABLE and FIELD, open the table, repair the column in
//       the "Repair column" dialog (one row left out): tour-*.png
#include "ErrorGuard.h"
#include "ErrorPresenter.h"
#include "MainUnit.h"
#include "RepairColumnDialog.h"
#include "ui_MainForm.h"
#include "ui_RepairColumnDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextStream>

namespace {

// Nothing should fail while taking pictures; if it does, say so and stop.
class StderrPresenter final : public kelmora::ErrorPresenter {
public:
    kelmora::ErrorChoice present(const QString &, const QString &text) override
    {
        QTextStream(stderr) << text << '\n';
        return kelmora::ErrorChoice::Abort;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kelmora")); // the program's data folder in the pictures
    if (argc != 2 && argc != 5) {
        QTextStream(stderr) << "usage: kelmora_screenshot OUTPUT_DIR [DATABASE TABLE FIELD]\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    StderrPresenter presenter;
    kelmora::ErrorGuard errors(presenter);
    kelmora::TMainForm form(errors);
    form.show();
    auto &ui = form.controls();
    const auto save = [&](QWidget *window, const QString &name) {
        QApplication::processEvents();
        const QString file = out.filePath(name + QStringLiteral(".png"));
        if (!window->grab().save(file)) {
            QTextStream(stderr) << "cannot write " << file << '\n';
            std::exit(1);
        }
    };
    const auto shoot = [&](QWidget *page, const QString &name) {
        ui.PageControl->setCurrentWidget(page);
        save(&form, name);
    };

    if (argc == 2) {
        shoot(ui.DatabaseTabSheet, QStringLiteral("window-connection"));
        shoot(ui.TabSheet2, QStringLiteral("window-table-selection"));
        shoot(ui.TabSheet3, QStringLiteral("window-data"));
        shoot(ui.TabSheet1, QStringLiteral("window-about"));
        return 0;
    }

    ui.DatabaseNameLabeledEdit->setText(QString::fromLocal8Bit(argv[2]));
    ui.DbConnectButton->click();
    shoot(ui.DatabaseTabSheet, QStringLiteral("tour-1-connect"));
    ui.LoadTablesButton->click();
    ui.TablesComboBox->hidePopup();
    ui.TablesComboBox->setCurrentIndex(ui.TablesComboBox->findText(QString::fromLocal8Bit(argv[3])));
    ui.LoadFieldsButton->click();
    ui.FieldsComboBox->hidePopup();
    ui.FieldsComboBox->setCurrentIndex(ui.FieldsComboBox->findText(QString::fromLocal8Bit(argv[4])));
    ui.Button1->click();
    shoot(ui.TabSheet2, QStringLiteral("tour-2-table-selection"));
    shoot(ui.TabSheet3, QStringLiteral("tour-3-data-before"));

    ui.RepairColumnButton->click();
    auto *dialog = form.findChild<kelmora::RepairColumnDialog *>();
    if (!dialog) {
        QTextStream(stderr) << "the Repair column dialog did not open\n";
        return 1;
    }
    const auto waitForDialog = [&] {
        while (dialog->busy() && !errors.ending())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    waitForDialog();
    // Leave one row out (not the first, which the Data page shows after),
    // and show a row with several changes.
    auto &changes = dialog->changes();
    changes.setChecked({2}, false);
    int shown = 0;
    for (int row = 0; row < changes.rowCount(); ++row)
        if (changes.spans(row).before.size() > changes.spans(shown).before.size())
            shown = row;
    auto &dialogUi = dialog->controls();
    dialogUi.ChangesView->selectRow(shown);
    save(dialog, QStringLiteral("tour-4-repair-column"));
    dialogUi.WriteButton->click();
    waitForDialog();
    save(dialog, QStringLiteral("tour-5-repair-column-written"));
    dialog->close();
    shoot(ui.TabSheet3, QStringLiteral("tour-6-data-after"));
    return errors.ending() ? 1 : 0;
}
