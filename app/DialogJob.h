#pragma once

#include "ColumnWorker.h"

#include <QString>

#include <functional>
#include <memory>

class QObject;
class QProgressBar;

namespace kelmora {

// The background job of a dialog: owns the ColumnWorker that runs it, and
// keeps the dialog's progress bar saying what the job does, how far it has
// come, why it waits for the server, and that it is being cancelled. One job
// at a time: starting the next retires the one before.
class DialogJob {
public:
    // `owner`: the dialog the worker's signals reach; a retired worker goes
    // with it at the latest.
    explicit DialogJob(QObject &owner) : owner_(owner) {}
    DialogJob(const DialogJob &) = delete;
    DialogJob &operator=(const DialogJob &) = delete;
    // Cancels the job and waits for it.
    ~DialogJob() = default;

    // Runs `worker` and shows it on `bar` as `activity`; `onFinished` runs
    // when it ends, the job no longer running.
    void start(std::unique_ptr<ColumnWorker> worker, QProgressBar &bar, const QString &activity,
               std::function<void()> onFinished);
    // Asks the running job to stop and says so on the bar; false when no job
    // runs.
    bool cancel();
    // Asks the worker, if any, to stop, and shows nothing: the dialog closes.
    void cancelQuietly();

    bool running() const noexcept { return running_; }
    bool cancelling() const noexcept { return cancelling_; }
    // The worker of the last job, for what it found; only once one started.
    ColumnWorker &worker() const { return *worker_; }

private:
    void retireWorker();
    void showProgress(quint64 done, quint64 total);
    void showPause(const QString &reason);
    QString progressText() const;

    QObject &owner_;
    QProgressBar *bar_ = nullptr;
    QString activity_; // what the progress bar says the job does
    QString pause_;    // why the job waits for the server; empty while it does not
    quint64 done_ = 0, total_ = 0;
    bool running_ = false;
    bool cancelling_ = false;
    std::unique_ptr<ColumnWorker> worker_;
};

} // namespace kelmora
