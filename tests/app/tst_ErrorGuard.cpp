/*
 * Checks how ErrorGuard::run turns exceptions thrown by its body into error texts, and how
 * ErrorDialog maps each way of closing the real box to a choice. The guard tests use a
 * RecordingPresenter, which keeps the texts it is given and supplies the answer itself, so they
 * need no user. Tests that end the program go through runInEventLoop, because a Qt exit request
 * takes effect only while an event loop runs. The dialog test instead opens a real modal box and
 * drives it from a timer.
 */
#include "ErrorDialog.h"
#include "ErrorGuard.h"
#include "Exception.h"
#include "support/RecordingPresenter.h"

#include <QtTest>

#include <QMessageBox>
#include <QPushButton>

#include <stdexcept>

using namespace kelmora;

namespace {
const QString Advice = QStringLiteral("Press OK to ignore and risk data corruption.\nPress Abort to kill the program.");

// Runs `body` inside a running event loop; returns whether something asked the
// application to exit (the loop would otherwise end by the timer) and the exit code.
std::pair<bool, int> runInEventLoop(const std::function<void()> &body)
{
    bool timedOut = false;
    QTimer start;
    start.setSingleShot(true);
    // The body runs from a zero timer so that it starts inside exec() below; an exit() called
    // before the loop runs would be lost.
    QObject::connect(&start, &QTimer::timeout, body);
    QTimer limit; // stopped with this frame, unlike a single-shot lambda
    limit.setSingleShot(true);
    // The flag tells a timeout from a real exit: a body that exits with 0 yields {true, 0}, while
    // one that never exits yields {false, 99} after two seconds.
    QObject::connect(&limit, &QTimer::timeout, [&timedOut] {
        timedOut = true;
        QCoreApplication::exit(99);
    });
    start.start(0);
    limit.start(2000);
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
    void dialogAnswers_data();
    void dialogAnswers();
};

void TestErrorGuard::dialogText_data()
{
    // The expected text is the message, a period unless it already ends in one, a blank line and
    // the advice. An empty message gets no period, so its text starts directly with the two line
    // breaks.
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("expected");
    QTest::newRow("period added") << QByteArray("Field not found") << QStringLiteral("Field not found.\n\n") + Advice;
    QTest::newRow("period kept") << QByteArray("Done.") << QStringLiteral("Done.\n\n") + Advice;
    QTest::newRow("empty message") << QByteArray() << QStringLiteral("\n\n") + Advice;
    QTest::newRow("UTF-8 kept") << QByteArray("Canción rota") << QStringLiteral("Canción rota.\n\n") + Advice;
    // Byte E9 lacks the continuation bytes UTF-8 requires after it, so it alone becomes U+FFFD and
    // the rest survives. The space after the escape matters: a hex digit there would be read as
    // part of the escape.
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
    // The expected title is this test's own program name, so renaming the executable means
    // changing this string.
    QCOMPARE(ErrorGuard::dialogTitle(), QStringLiteral("tst_ErrorGuard"));
}

void TestErrorGuard::abortIsSilent()
{
    RecordingPresenter presenter;
    ErrorGuard guard(presenter);
    bool after = false;
    guard.run([] { throw EAbort("never shown"); });
    // A second run shows that the guard swallowed EAbort and still executes bodies afterwards.
    guard.run([&after] { after = true; });
    QVERIFY(after);
    QVERIFY(presenter.texts.isEmpty());
    QVERIFY(!guard.ending());
}

void TestErrorGuard::okContinuesAndShowsEveryError()
{
    RecordingPresenter presenter;
    ErrorGuard guard(presenter);
    // The presenter's answer is left at its default here, which has to mean "continue" for both
    // errors to be recorded. One kelmora exception and one plain standard exception show that both
    // kinds are caught.
    guard.run([] { throw EDatabaseError("SQLQuery : Field not found : \"x\""); });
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
    // Choosing Abort has to end the loop with code 0, even though an error caused the exit.
    const auto [exited, code] = runInEventLoop([&guard] { guard.run([] { throw EInOutError("disk"); }); });
    QVERIFY(exited);
    QCOMPARE(code, 0);
    QVERIFY(guard.ending());
    // Once the guard is ending, a further error is still caught but no longer presented, so the
    // count stays at 1.
    guard.run([] { throw EInOutError("after abort"); });
    QCOMPARE(presenter.texts.size(), 1);
}

void TestErrorGuard::errorWhileDialogOpenEndsProgram()
{
    RecordingPresenter presenter;
    ErrorGuard guard(presenter);
    // This callback stands for an error raised while the first box is still open. The answer is
    // not Abort here, so the exit comes from the nested error, and only the first text is
    // recorded.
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
    // Unlike the Abort path, this silences the guard without any error having been shown first.
    guard.stopPresenting();
    guard.run([] { throw EDatabaseError("while closing"); });
    QVERIFY(presenter.texts.isEmpty());
}

// The real box: how each way of closing it is read.
void TestErrorGuard::dialogAnswers_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("expected");
    QTest::newRow("Enter") << "enter" << int(ErrorChoice::Ok);
    QTest::newRow("Escape") << "escape" << int(ErrorChoice::Ok);
    QTest::newRow("close box") << "close" << int(ErrorChoice::Ok);
    QTest::newRow("OK clicked") << "ok" << int(ErrorChoice::Ok);
    QTest::newRow("Abort clicked") << "abort" << int(ErrorChoice::Abort);
}

void TestErrorGuard::dialogAnswers()
{
    QFETCH(QString, action);
    QFETCH(int, expected);
    bool inspected = false;
    // present() blocks until the box closes, so the code that operates the box is queued
    // beforehand and runs in the box's own event loop.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        // Whatever fails below, never leave the box waiting.
        const auto closeBox = qScopeGuard([box] {
            // After a successful action the box is already hidden and nothing is done. If a check
            // returned early, the box is still visible, and closing it lets present() return.
            if (box->isVisible())
                box->done(-1);
        });
        // A failed check inside the lambda leaves only the lambda, so this flag lets the outer
        // function confirm that the box was found.
        inspected = true;
        QCOMPARE(box->windowTitle(), QStringLiteral("title"));
        // The tags must appear literally: with automatic format detection, Qt could render a
        // message containing markup as rich text.
        QCOMPARE(box->text(), QStringLiteral("text <b>plain</b>"));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->icon(), QMessageBox::Critical);
        const auto buttons = box->findChildren<QPushButton *>();
        QPushButton *ok = nullptr;
        QPushButton *abort = nullptr;
        for (QPushButton *b : buttons) {
            // Buttons are told apart by caption, and the ampersand marking the shortcut letter is
            // part of text().
            if (b->text() == QStringLiteral("&OK"))
                ok = b;
            else if (b->text() == QStringLiteral("Abort"))
                abort = b;
        }
        QVERIFY(ok && abort);
        QCOMPARE(box->defaultButton(), ok);
        // Any action name not listed here falls through to clicking Abort, so a new data row needs
        // its own branch.
        if (action == u"enter")
            QTest::keyClick(box, Qt::Key_Return);
        else if (action == u"escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else if (action == u"close")
            box->close();
        else if (action == u"ok")
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            QTest::mouseClick(abort, Qt::LeftButton);
    });
    ErrorDialog dialog;
    const ErrorChoice choice = dialog.present(QStringLiteral("title"), QStringLiteral("text <b>plain</b>"));
    QVERIFY(inspected);
    QCOMPARE(int(choice), expected);
}

// The class is declared in a source file, so its generated meta-object code has to be included
// below it.
QTEST_MAIN(TestErrorGuard)
#include "tst_ErrorGuard.moc"
