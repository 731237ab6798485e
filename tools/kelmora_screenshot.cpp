// Renders the real main window, one PNG per page, on Qt's offscreen
// platform:
//   kelmora_screenshot OUTPUT_DIR [DATABASE TABLE FIELD]
// With a database, the window first connects with its default settings,
// loads the tables and the fields and picks TABLE and FIELD, as a user would.
#include "ErrorGuard.h"
#include "ErrorPresenter.h"
#include "MainUnit.h"
#include "ui_MainForm.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextStream>

namespace {

// Nothing fails while taking pictures; if it did, say so on stderr.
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
    if (argc == 5) {
        ui.DatabaseNameLabeledEdit->setText(QString::fromLocal8Bit(argv[2]));
        ui.DbConnectButton->click();
        ui.LoadTablesButton->click();
        ui.TablesComboBox->hidePopup();
        ui.TablesComboBox->setCurrentIndex(ui.TablesComboBox->findText(QString::fromLocal8Bit(argv[3])));
        ui.LoadFieldsButton->click();
        ui.FieldsComboBox->hidePopup();
        ui.FieldsComboBox->setCurrentIndex(ui.FieldsComboBox->findText(QString::fromLocal8Bit(argv[4])));
        QTextStream(stderr) << ui.ConnectResultLabel->text() << '\n';
    }
    const QStringList names{"window-connection", "window-table-selection", "window-data", "window-about"};
    for (int page = 0; page < names.size(); ++page) {
        ui.PageControl->setCurrentIndex(page);
        QApplication::processEvents();
        const QString file = out.filePath(names[page] + QStringLiteral(".png"));
        if (!form.grab().save(file)) {
            QTextStream(stderr) << "cannot write " << file << '\n';
            return 1;
        }
    }
    return 0;
}
