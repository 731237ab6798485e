// Renders the real main window, one PNG per page, on Qt's offscreen
// platform: kelmora_screenshot OUTPUT_DIR
#include "ErrorGuard.h"
#include "ErrorPresenter.h"
#include "MainUnit.h"
#include "ui_MainForm.h"

#include <QApplication>
#include <QDir>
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
    if (argc != 2) {
        QTextStream(stderr) << "usage: kelmora_screenshot OUTPUT_DIR\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    StderrPresenter presenter;
    kelmora::ErrorGuard errors(presenter);
    kelmora::TMainForm form(errors);
    form.show();
    const QStringList names{"window-connection", "window-table-selection", "window-data", "window-about"};
    for (int page = 0; page < names.size(); ++page) {
        form.controls().PageControl->setCurrentIndex(page);
        QApplication::processEvents();
        const QString file = out.filePath(names[page] + QStringLiteral(".png"));
        if (!form.grab().save(file)) {
            QTextStream(stderr) << "cannot write " << file << '\n';
            return 1;
        }
    }
    return 0;
}
