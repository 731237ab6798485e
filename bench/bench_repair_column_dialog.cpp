// How long the GUI thread goes without handling events while the "Repair
// column" dialog plans and writes 200,000 rows (every row changing) on its
// worker: the lateness of a short timer on the GUI thread, against the same
// timer's lateness with nothing running, measured in the same run.

#include "BenchSupport.h"
#include "ErrorGuard.h"
#include "FailingPresenter.h"
#include "RepairColumnDialog.h"
#include "support/Sandbox.h"
#include "ui_RepairColumnDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int Rows = 200000;

// The longest time between two ticks of a timer on the GUI thread, beyond its
// interval: how long the thread went without handling events.
class StallMeter {
public:
    StallMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(Interval);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }

    void start()
    {
        worst_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    double stopMs()
    {
        timer_.stop();
        tick();
        return static_cast<double>(worst_) / 1e6;
    }

private:
    static constexpr int Interval = 5; // ms

    void tick()
    {
        const qint64 now = clock_.nsecsElapsed();
        worst_ = std::max(worst_, now - last_ - qint64{Interval} * 1000000);
        last_ = now;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
};

void runUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    sandbox::Admin admin;
    const std::string db = admin.freshDatabase("benchdialog");
    admin.exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, v VARCHAR(200)) ENGINE=InnoDB");
    admin.exec("INSERT INTO `" + db + "`.t SELECT seq, CONCAT('EspaÃ±a ', seq, ' canciÃ³n de la maÃ±ana') FROM `" + db
               + "`.seq_1_to_" + std::to_string(Rows));

    bench::FailingPresenter presenter;
    kelmora::ErrorGuard guard(presenter);
    StallMeter meter;

    // Nothing running: the timer's own lateness on this machine.
    meter.start();
    QElapsedTimer idle;
    idle.start();
    runUntil([&] { return idle.elapsed() >= 2000; });
    const double idleMs = meter.stopMs();

    kelmora::ConnectionSettings settings;
    settings.host = sandbox::host();
    settings.port = sandbox::port();
    settings.user = "root";
    settings.database = db;
    QElapsedTimer job;
    job.start();
    meter.start();
    kelmora::RepairColumnDialog dialog(settings, {db, "t", "v"}, guard);
    dialog.controls().BackupCheckBox->setChecked(false);
    dialog.show();
    runUntil([&] { return !dialog.busy(); });
    const double planSeconds = static_cast<double>(job.restart()) / 1000;
    const auto planned = dialog.changes().rowCount();
    dialog.controls().WriteButton->click();
    runUntil([&] { return !dialog.busy(); });
    const double writeSeconds = static_cast<double>(job.elapsed()) / 1000;
    const double jobMs = meter.stopMs();

    const auto repaired = admin.value("SELECT COUNT(*) FROM `" + db + "`.t WHERE v LIKE 'España %'");
    std::printf("repair column dialog: planned %d changes in %.2f s, wrote them and read the column again in %.2f s"
                " (%s of %d rows repaired): %s\n",
                planned, planSeconds, writeSeconds, repaired.value_or("?").c_str(), Rows,
                dialog.controls().StatusLabel->text().toUtf8().constData());
    std::printf("longest GUI-thread stall: %.1f ms during the job, %.1f ms with nothing running\n", jobMs, idleMs);
    const bool met = bench::report("Longest GUI stall while the dialog plans and writes", jobMs, 100, " ms")
        && planned == Rows && repaired == std::to_string(Rows);
    admin.exec("DROP DATABASE `" + db + "`");
    std::printf("dialog goal: %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
