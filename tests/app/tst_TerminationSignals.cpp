#include "TerminationSignals.h"

#include <QtTest>

#include <QProcess>

#include <csignal>

#include <signal.h>

using namespace kelmora;

namespace {
void (*currentHandler(int signal))(int)
{
    struct sigaction action = {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

void addSignalRows()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}
} // namespace

class TestTerminationSignals : public QObject {
    Q_OBJECT
private slots:
    void reportsOnTheEventLoop_data() { addSignalRows(); }
    void reportsOnTheEventLoop();
    void ignoredSignalStaysIgnored();
    void programEndsCleanly_data() { addSignalRows(); }
    void programEndsCleanly();
};

void TestTerminationSignals::reportsOnTheEventLoop()
{
    QFETCH(int, signal);
    const auto found = currentHandler(signal);
    {
        TerminationSignals watcher;
        QSignalSpy spy(&watcher, &TerminationSignals::received);
        std::raise(signal);
        QCOMPARE(spy.count(), 0); // nothing runs inside the signal handler
        QTRY_COMPARE(spy.count(), 1);
    }
    QVERIFY(currentHandler(signal) == found);
}

void TestTerminationSignals::ignoredSignalStaysIgnored()
{
    const auto found = std::signal(SIGINT, SIG_IGN);
    {
        TerminationSignals watcher;
        QVERIFY(currentHandler(SIGINT) == SIG_IGN);
    }
    QVERIFY(currentHandler(SIGINT) == SIG_IGN);
    std::signal(SIGINT, found);
}

// The window, started as a user starts it, stays up until it is told to end and
// then leaves through its normal teardown with exit code 0.
void TestTerminationSignals::programEndsCleanly()
{
    QFETCH(int, signal);
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    // As from a terminal: a background job of a script would have SIGINT ignored.
    program.setChildProcessModifier([] { std::signal(SIGINT, SIG_DFL); });
    program.start(QStringLiteral(KELMORA_PROGRAM), {});
    QVERIFY(program.waitForStarted());
    QVERIFY(!program.waitForFinished(2000));

    QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signal), 0);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_TerminationSignals.moc"
