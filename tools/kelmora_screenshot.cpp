// Renders the real main window on Qt's offscreen platform.
//   kelmora_screenshot OUTPUT_DIR
//       the four pages as the program starts: window-*.png
//   kelmora_screenshot OUTPUT_DIR DATABASE TABLE FIELD [LATIN1_TABLE LATIN1_FIELD]
//       a tour, clicking as a user would: connect with the default settings,
//       load and pick TABLE and FIELD, open the table, repair the column in
//       the "Repair column" dialog (one row left out); then open the
//       single-byte column LATIN1_TABLE.LATIN1_FIELD that holds UTF-8 bytes
//       (the demo's clientes.nombre unless given) and convert it to utf8mb4;
//       last, the demo's mensajes.texto, text mixed up through many client
//       character sets, first with every family detected, then with the
//       repair restricted to cp1251 ("Mixed up through"): tour-*.png
//   kelmora_screenshot OUTPUT_DIR --repair-database DATABASE
//       connect, and the "Repair database" dialog once its scan has listed
//       the columns, the first one chosen: tour-12-repair-database.png
// KELMORA_SCREENSHOT_HOST, _PORT, _USER, _PASSWORD and _CA (which checks "Use
// TLS") log the tour in otherwise than with the page's defaults.
#include "ConvertColumnDialog.h"
#include "ErrorGuard.h"
#include "ErrorPresenter.h"
#include "MainUnit.h"
#include "RepairColumnDialog.h"
#include "RepairDatabaseDialog.h"
#include "ui_ConvertColumnDialog.h"
#include "ui_MainForm.h"
#include "ui_RepairColumnDialog.h"
#include "ui_RepairDatabaseDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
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
    const bool database = argc == 4 && QByteArray(argv[2]) == "--repair-database";
    if (!database && argc != 2 && argc != 5 && argc != 7) {
        QTextStream(stderr)
            << "usage: kelmora_screenshot OUTPUT_DIR [DATABASE TABLE FIELD [LATIN1_TABLE LATIN1_FIELD]]\n"
               "       kelmora_screenshot OUTPUT_DIR --repair-database DATABASE\n";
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

    const auto openTable = [&](const char *table, const char *field) {
        ui.PageControl->setCurrentWidget(ui.TabSheet2);
        ui.LoadTablesButton->click();
        ui.TablesComboBox->hidePopup();
        ui.TablesComboBox->setCurrentIndex(ui.TablesComboBox->findText(QString::fromLocal8Bit(table)));
        ui.LoadFieldsButton->click();
        ui.FieldsComboBox->hidePopup();
        ui.FieldsComboBox->setCurrentIndex(ui.FieldsComboBox->findText(QString::fromLocal8Bit(field)));
        ui.Button1->click();
    };
    kelmora::RepairColumnDialog *dialog = nullptr;
    const auto waitForDialog = [&] {
        while (dialog->busy() && !errors.ending())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    const auto openDialog = [&] {
        ui.RepairColumnButton->click();
        const auto dialogs = form.findChildren<kelmora::RepairColumnDialog *>();
        dialog = dialogs.isEmpty() ? nullptr : dialogs.back();
        if (!dialog || !dialog->isVisible()) {
            QTextStream(stderr) << "the Repair column dialog did not open\n";
            std::exit(1);
        }
        waitForDialog();
    };

    const auto login = [](const char *name, QLineEdit *edit) {
        if (const QByteArray value = qgetenv(name); !value.isEmpty())
            edit->setText(QString::fromLocal8Bit(value));
    };
    login("KELMORA_SCREENSHOT_HOST", ui.HostLabeledEdit);
    login("KELMORA_SCREENSHOT_PORT", ui.HostPortLabeledEdit);
    login("KELMORA_SCREENSHOT_USER", ui.DbUserLabeledEdit);
    login("KELMORA_SCREENSHOT_PASSWORD", ui.DbPasswordLabeledEdit);
    if (qEnvironmentVariableIsSet("KELMORA_SCREENSHOT_CA")) {
        ui.UseTlsCheckBox->setChecked(true);
        login("KELMORA_SCREENSHOT_CA", ui.CaFileEdit);
    }
    if (database) {
        ui.DatabaseNameLabeledEdit->setText(QString::fromLocal8Bit(argv[3]));
        ui.DbConnectButton->click();
        ui.PageControl->setCurrentWidget(ui.TabSheet2);
        ui.RepairDatabaseButton->click();
        auto *repair = form.findChild<kelmora::RepairDatabaseDialog *>();
        if (!repair || !repair->isVisible()) {
            QTextStream(stderr) << "the Repair database dialog did not open\n";
            return 1;
        }
        while (repair->busy() && !errors.ending())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (repair->controls().ColumnsView->rowCount() < 2) {
            QTextStream(stderr) << "the scan found no columns to repair\n";
            return 1;
        }
        repair->controls().ColumnsView->selectRow(0);
        repair->controls().ChangesView->selectRow(0);
        save(repair, QStringLiteral("tour-12-repair-database"));
        return errors.ending() ? 1 : 0;
    }

    ui.DatabaseNameLabeledEdit->setText(QString::fromLocal8Bit(argv[2]));
    ui.DbConnectButton->click();
    shoot(ui.DatabaseTabSheet, QStringLiteral("tour-1-connect"));
    openTable(argv[3], argv[4]);
    shoot(ui.TabSheet2, QStringLiteral("tour-2-table-selection"));
    shoot(ui.TabSheet3, QStringLiteral("tour-3-data-before"));

    openDialog();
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

    // The latin1 column whose bytes are UTF-8: the notice, the confirmation
    // with the dry run, and the column read again once it is utf8mb4.
    openTable(argc == 7 ? argv[5] : "clientes", argc == 7 ? argv[6] : "nombre");
    openDialog();
    if (dialog->controls().ConversionPanel->isHidden()) {
        QTextStream(stderr) << "the column holds no UTF-8 bytes to convert\n";
        return 1;
    }
    save(dialog, QStringLiteral("tour-7-utf8-bytes-notice"));
    dialog->controls().ConvertButton->click();
    waitForDialog();
    auto *confirmation = dialog->findChild<kelmora::ConvertColumnDialog *>();
    if (!confirmation) {
        QTextStream(stderr) << "the conversion was not offered for confirmation\n";
        return 1;
    }
    save(confirmation, QStringLiteral("tour-8-convert-column"));
    confirmation->controls().ConvertButton->click();
    waitForDialog();
    save(dialog, QStringLiteral("tour-9-converted"));
    dialog->close();

    // Text mixed up through many client character sets: how each value was
    // repaired, then only what went through cp1251, chosen from the keyboard
    // as a user would.
    openTable("mensajes", "texto");
    openDialog();
    auto &mixedUi = dialog->controls();
    if (dialog->changes().rowCount() < 3) {
        QTextStream(stderr) << "the mixed-up messages are not in the demo database\n";
        return 1;
    }
    mixedUi.ChangesView->selectRow(2);
    save(dialog, QStringLiteral("tour-10-mixed-up-families"));
    QComboBox *family = mixedUi.FamilyComboBox;
    family->setFocus();
    for (int i = family->currentIndex(); i < family->findText(QStringLiteral("cp1251")); ++i) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(family, &down);
    }
    waitForDialog();
    mixedUi.ChangesView->setFocus();
    save(dialog, QStringLiteral("tour-11-mixed-up-through"));
    dialog->close();
    return errors.ending() ? 1 : 0;
}
