#pragma once

#include "BatchConnection.h"
#include "ChangeDelegate.h"
#include "ChangeListModel.h"
#include "ColumnJob.h"

#include <QDateTime>
#include <QDialog>

#include <memory>

class QAbstractButton;

namespace Ui {
class RepairColumnDialog;
}

namespace kelmora {

class ColumnWorker;
class ErrorGuard;

// "Repair column": shows the rows of one column that a repair method would
// change, lets the user leave rows out, and writes the kept ones, only where
// the server still holds the value that was read, keeping a backup. Reading
// and writing run on a worker with a connection of its own; the window stays
// responsive and the job can be cancelled. After a write it says what the
// server did: the rows written, those left alone, and those it refused, each
// listed with its key and the server's message; after a cancelled or failed
// write, the rows that stayed written (a table without transactions keeps
// every row it took).
class RepairColumnDialog : public QDialog {
    Q_OBJECT

public:
    RepairColumnDialog(const ConnectionSettings &settings, const ColumnRef &column, ErrorGuard &errors,
                       QWidget *parent = nullptr);
    ~RepairColumnDialog() override;

    Ui::RepairColumnDialog &controls() const { return *ui_; }
    ChangeListModel &changes() { return model_; }
    const ColumnRef &column() const noexcept { return column_; }
    bool busy() const noexcept { return stage_ != Stage::Idle; }

    // Escape and the title bar's close button: while writing, they cancel the
    // write instead, and the dialog stays to say how it ended.
    void reject() override;

signals:
    // A write has ended other than by a Cancel that left nothing written: the
    // server may hold new values.
    void writeEnded();

private:
    enum class Stage { Idle, Planning, Writing };

    void bindClick(QAbstractButton *button, void (RepairColumnDialog::*handler)());
    void plan();
    void startPlan();
    void write();
    void cancel();
    void planFinished();
    void writeFinished();
    void clearOutcome();
    void showFailures(const WriteResult &result, const std::vector<std::string> &keyColumns);
    void start(std::unique_ptr<ColumnWorker> worker, Stage stage, void (RepairColumnDialog::*onFinished)(),
               const QString &activity);
    void retireWorker();
    void showProgress(quint64 done, quint64 total);
    void showPause(const QString &reason);
    QString progressText() const;
    void showSelectedRow();
    void checkSelectedRows(bool checked);
    void toggleSelectedRows();
    void chooseBackupFile();
    void updateControls();

    ErrorGuard &errors_;
    ConnectionSettings settings_;
    ColumnRef column_;
    std::unique_ptr<Ui::RepairColumnDialog> ui_;
    ChangeListModel model_;
    ChangeDelegate delegate_;
    Stage stage_ = Stage::Idle;
    QString activity_; // what the progress bar says the job does
    QString pause_;    // why the job waits for the server; empty while it does not
    quint64 done_ = 0, total_ = 0;
    bool cancelling_ = false;
    bool backedUp_ = false; // whether the last write kept a backup
    // Last, so that it goes first: cancels the job and waits for it.
    std::unique_ptr<ColumnWorker> worker_;
};

// Where a backup goes unless the user chooses: `folder`, then a file named
// after the column and the time, characters that a file name cannot hold
// replaced by "_".
QString defaultBackupPath(const QString &folder, const ColumnRef &column, const QDateTime &when);

// The texts the dialog shows.
QString wouldChangeText(std::uint64_t changes, std::uint64_t rows);
QString writeButtonText(std::uint64_t rows);
QString wroteText(const WriteResult &result);
// After a write that was cancelled or failed: what stayed written, and
// whether `backup` holds it.
QString cancelledText(const WriteResult &result, bool backup);
QString failedText(const WriteResult &result, bool backup);
// The caption of the list of refused rows.
QString refusedCaption(const WriteResult &result);

} // namespace kelmora
