#include "AppIcon.h"
#include "ErrorDialog.h"
#include "ErrorGuard.h"
#include "MainUnit.h"

#include <QApplication>

#ifdef Q_OS_UNIX
#include "TerminationSignals.h"
#endif

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(kelmora::appIcon());
    QApplication::setApplicationVersion(QStringLiteral(KELMORA_PRODUCT_VERSION));

    kelmora::ErrorDialog dialog;
    kelmora::ErrorGuard errors(dialog);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&errors] { errors.stopPresenting(); });

#ifdef Q_OS_UNIX
    // `kill` and Ctrl+C end the program as closing the window does.
    kelmora::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &kelmora::TerminationSignals::received, &app, &QCoreApplication::quit);
#endif

    kelmora::TMainForm form(errors);
    form.show();
    QApplication::exec();
    // Every ending, a close or Abort in the error box, leaves with 0.
    return 0;
}
