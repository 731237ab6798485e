/*
 * Runs one worker at a time and mirrors its signals on a progress bar. start() swaps the worker,
 * resets the state and connects the signals; progress and pauses then meet in progressText().
 * Progress after the end is dropped, and during a cancel the bar still moves but keeps its
 * cancelling text.
 */
#include "DialogJob.h"

#include <QLocale>
#include <QProgressBar>

namespace kelmora {

namespace {

QString number(quint64 n)
{
    return QLocale().toString(static_cast<qulonglong>(n));
}

QString rowsText(quint64 n)
{
    return n == 1 ? QStringLiteral("1 row") : number(n) + QStringLiteral(" rows");
}

} // namespace

void DialogJob::start(std::unique_ptr<ColumnWorker> worker, QProgressBar &bar, const QString &activity,
                      std::function<void()> onFinished)
{
    // Must precede the assignment to worker_, which would otherwise destroy the old worker on the
    // spot.
    retireWorker();
    worker_ = std::move(worker);
    bar_ = &bar;
    activity_ = activity;
    running_ = true;
    cancelling_ = false;
    pause_.clear();
    done_ = total_ = 0;
    QObject::connect(worker_.get(), &ColumnWorker::progress, &owner_,
                     [this](quint64 done, quint64 total) { showProgress(done, total); });
    QObject::connect(worker_.get(), &ColumnWorker::paused, &owner_,
                     [this](const QString &reason) { showPause(reason); });
    QObject::connect(worker_.get(), &ColumnWorker::finished, &owner_, [this, onFinished = std::move(onFinished)] {
        // Cleared first, so the callback already finds the job over.
        running_ = false;
        onFinished();
    });
    // A range of 0 to 0 would show Qt's busy indicator; this one shows an empty bar.
    bar_->setRange(0, 1);
    bar_->setValue(0);
    bar_->setFormat(activity_ + QStringLiteral("…"));
}

// The previous job goes once control is back in the event loop: this may run
// inside its own signal. Cancelled and disconnected, it reports nothing more.
void DialogJob::retireWorker()
{
    if (!worker_)
        return;
    QObject::disconnect(worker_.get(), nullptr, &owner_, nullptr);
    worker_->cancel();
    ColumnWorker *retired = worker_.release();
    retired->setParent(&owner_); // so that it goes with the dialog at the latest
    retired->deleteLater();
}

bool DialogJob::cancel()
{
    if (!running_)
        return false;
    // running_ stays true until the worker's finished signal arrives.
    worker_->cancel();
    cancelling_ = true;
    bar_->setFormat(QStringLiteral("Cancelling…"));
    return true;
}

void DialogJob::cancelQuietly()
{
    if (worker_)
        worker_->cancel();
}

void DialogJob::showPause(const QString &reason)
{
    // An empty reason ends the pause.
    pause_ = reason;
    if (running_ && !cancelling_)
        bar_->setFormat(progressText());
}

QString DialogJob::progressText() const
{
    QString text = QStringLiteral("%1: %2 of %3").arg(activity_, number(done_), rowsText(total_));
    if (!pause_.isEmpty())
        text += QStringLiteral(" (paused: %1)").arg(pause_);
    return text;
}

void DialogJob::showProgress(quint64 done, quint64 total)
{
    if (!running_)
        return;
    done_ = done;
    total_ = total;
    constexpr int Steps = 1000;
    bar_->setRange(0, Steps);
    // No rows at all counts as complete. The fixed scale keeps 64-bit counts out of the bar's int
    // range: 1 of 3 gives 333.
    const double share = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    bar_->setValue(static_cast<int>(share * Steps));
    if (!cancelling_)
        bar_->setFormat(progressText());
}

} // namespace kelmora
