/*
 * Checks how ErrorGuard turns exceptions thrown by a callable into dialogs, and when it ends the
 * program. A RecordingPresenter takes the place of the dialog: it keeps each text it is given and
 * returns a preset answer. Tests that expect the program to end run the guard inside a real event
 * loop and look at its exit code, as QCoreApplication::exit has no effect before the loop starts.
 */
#include "ErrorGuard.h"
#include "Exception.h"
#include "support/RecordingPresenter.h"

#include <QtTest>

#include <stdexcept>

using namespace kelmora;

namespace {
// Follows every message after an empty line, whatever the exception's type.
const QString Advice = QStringLiteral("Press OK to ignore and risk data corruption.\nPress Abort to kill the program.");

// Runs `body` inside a running event loop; returns whether something asked the
// application to exit (the loop would otherwise end by the timer) and the exit code.
std::pair<bool, int> runInEventLoop(const std::function<void()> &body)
{
    bool timedOut = false;
    // A zero timer fires only once exec() is running, so an exit requested by the body reaches a
    // live loop.
    QTimer::singleShot(0, body);
    // Ends the loop if the body does not, so that a missing exit fails the test instead of hanging
    // it.
    QTimer::singleShot(2000, [&timedOut] {
        timedOut = true;
        QCoreApplication::exit(99);
    });
    const int code = QCoreApplication::exec();
    return {!timedOut, code};
}
} // namespace

class TestErrorGuard : public QObject {
    Q_OBJECT

private slots:
    void dialogText_data();
    void dialogText();
    void titleIsProgramName();
    void abortIsSilent();
    void okContinuesAndShowsEveryError();
    void abortEndsProgramWithZero();
    void errorWhileDialogOpenEndsProgram();
    void nothingShownWhenEnding();
};

// A period is added unless the message is empty or already ends in one.
void TestErrorGuard::dialogText_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("expected");
    QTest::newRow("period added") << QByteArray("Field not found") << QStringLiteral("Field not found.\n\n") + Advice;
    QTest::newRow("period kept") << QByteArray("Done.") << QStringLiteral("Done.\n\n") + Advice;
    QTest::newRow("empty message") << QByteArray() << QStringLiteral("\n\n") + Advice;
    QTest::newRow("UTF-8 kept") << QByteArray("Canción rota") << QStringLiteral("Canción rota.\n\n") + Advice;
    // E9 opens a three-byte UTF-8 sequence, but a space follows, so that byte alone becomes U+FFFD
    // and the rest of the text survives.
    QTest::newRow("invalid UTF-8 replaced")
        << QByteArray("caf\xE9 ok") << QStringLiteral("caf\uFFFD ok.\n\n") + Advice;
    QTest::newRow("ends in a dot after a line break")
        << QByteArray("line\n.") << QStringLiteral("line\n.\n\n") + Advice;
}

void TestErrorGuard::dialogText()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, expected);
    QCOMPARE(ErrorGuard::dialogText(message.toStdString()), expected);
}

void TestErrorGuard::titleIsProgramName()
{
    // Qt uses the executable's name when no application name is set, so renaming the test program
    // breaks this check.
    QCOMPARE(ErrorGuard::dialogTitle(), QStringLiteral("tst_ErrorGuard"));
}

// EAbort ends the action without a dialog, and the guard goes on running later actions.
void TestErrorGuard::abortIsSilent()
{
    RecordingPresenter presenter;
    ErrorGuard guard(presenter);
    bool after = false;
    guard.run([] { throw EAbort("never shown"); });
    guard.run([&after] { after = true; });
    QVERIFY(after);
    QVERIFY(presenter.texts.isEmpty());
    QVERIFY(!guard.ending());
}

void TestErrorGuard::okContinuesAndShowsEveryError()
{
    RecordingPresenter presenter;
    ErrorGuard guard(presenter);
    // The message ends in a quotation mark, not a period, so one is added after the quote.
    guard.run([] { throw EDatabaseError("SQLQuery : Field not found : \"x\""); });
    // Exceptions from the standard library are caught and shown like the project's own.
    guard.run([] { throw std::runtime_error("plain"); });
    QCOMPARE(presenter.texts.size(), 2);
    QCOMPARE(presenter.texts[0], QStringLiteral("SQLQuery : Field not found : \"x\".\n\n") + Advice);
    QCOMPARE(presenter.texts[1], QStringLiteral("plain.\n\n") + Advice);
    QVERIFY(!guard.ending());
}

void TestErrorGuard::abortEndsProgramWithZero()
{
    RecordingPresenter presenter;
    presenter.answer = ErrorChoice::Abort;
    ErrorGuard guard(presenter);
    const auto [exited, code] = runInEventLoop([&guard] { guard.run([] { throw EInOutError("disk"); }); });
    QVERIFY(exited);
    QCOMPARE(code, 0);
    QVERIFY(guard.ending());
    // Once the program is ending, a further error is swallowed: the count of shown texts stays at
    // 1.
    guard.run([] { throw EInOutError("after abort"); });
    QCOMPARE(presenter.texts.size(), 1);
}

void TestErrorGuard::errorWhileDialogOpenEndsProgram()
{
    RecordingPresenter presenter;
    ErrorGuard guard(presenter);
    // Raises a second error while the first is being presented. The guard must not open a dialog
    // on top of another, so it ends the program with code 0 and shows only the first text.
    presenter.during = [&guard] { guard.run([] { throw EConvertError("second"); }); };
    const auto [exited, code] = runInEventLoop([&guard] { guard.run([] { throw EConvertError("first"); }); });
    QVERIFY(exited);
    QCOMPARE(code, 0);
    QCOMPARE(presenter.texts.size(), 1);
    QVERIFY(presenter.texts[0].startsWith(QStringLiteral("first.")));
}

void TestErrorGuard::nothingShownWhenEnding()
{
    RecordingPresenter presenter;
    ErrorGuard guard(presenter);
    // After this call an error is still caught, but nothing is shown for it.
    guard.stopPresenting();
    guard.run([] { throw EDatabaseError("while closing"); });
    QVERIFY(presenter.texts.isEmpty());
}

// The event loop, the timers and the application name need a QCoreApplication, but no windows are
// opened.
QTEST_GUILESS_MAIN(TestErrorGuard)
#include "tst_ErrorGuard.moc"
