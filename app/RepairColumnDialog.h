#pragma once

#include "BatchConnection.h"
#include "ChangeDelegate.h"
#include "ChangeListModel.h"
#include "ColumnJob.h"
#include "ColumnWorker.h"
#include "ConvertJob.h"
#include "DialogJob.h"

#include <QDateTime>
#include <QDialog>

#include <memory>

class QAbstractButton;

namespace Ui {
class RepairColumnDialog;
}

namespace kelmora {

class ErrorGuard;

// "Repair column": shows the rows of one column that a repair method would
// change (any double encoding may be held to the one client character set
// the column's text went through), each with how it was repaired, lets the
// user leave rows out, and writes the kept ones, only where the server
// still holds the value that was read, keeping a backup. Reading
// and writing run on a worker with a connection of its own; the window stays
// responsive and the job can be cancelled. After a write it says what the
// server did: the rows written, those left alone, and those it refused, each
// listed with its key and the server's message; after a cancelled or failed
// write, the rows that stayed written (a table without transactions keeps
// every row it took).
// A column of a single-byte character set whose stored bytes hold UTF-8 in
// some rows gets a notice and "Convert column to utf8mb4…": the conversion is
// planned afresh, shown for confirmation (ConvertColumnDialog), and run on
// the worker with a backup of its own beside the write's; then the column is
// read again, now in utf8mb4.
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

    // Escape and the title bar's close button: while writing or converting,
    // they cancel the job instead, and the dialog stays to say how it ended.
    void reject() override;

signals:
    // A write or a conversion has ended other than by a Cancel that left
    // nothing written: the server may hold new values, or a new definition.
    void writeEnded();
    // A conversion is about to ALTER the table. The ALTER waits for the
    // metadata lock of every transaction that has read the table: whoever
    // holds one open ends it now.
    void tableAltering();

private:
    // Checking: the conversion's plan, before its confirmation.
    enum class Stage { Idle, Planning, Writing, Checking, Converting };

    void bindClick(QAbstractButton *button, void (RepairColumnDialog::*handler)());
    void plan();
    void startPlan();
    void write();
    void cancel();
    void planFinished();
    void writeFinished();
    void convert();
    void conversionPlanned();
    void startConversion();
    void conversionFinished();
    void conversionEnded(const ConversionTally &tally);
    // The notice above the list and its Convert button; hidden when `text` is empty.
    void showConversion(const QString &text);
    // Writing or converting: the job changes the table.
    bool changing() const noexcept { return stage_ == Stage::Writing || stage_ == Stage::Converting; }
    void clearOutcome();
    void showFailures(const WriteResult &result, const std::vector<std::string> &keyColumns);
    void start(std::unique_ptr<ColumnWorker> worker, Stage stage, void (RepairColumnDialog::*onFinished)(),
               const QString &activity);
    void showSelectedRow();
    void checkSelectedRows(bool checked);
    void toggleSelectedRows();
    void updateControls();

    ErrorGuard &errors_;
    ConnectionSettings settings_;
    ColumnRef column_;
    std::unique_ptr<Ui::RepairColumnDialog> ui_;
    ChangeListModel model_;
    ChangeDelegate delegate_;
    Stage stage_ = Stage::Idle;
    bool backedUp_ = false; // whether the last write kept a backup
    ConvertRequest conversionRequest_;
    std::shared_ptr<const ConversionPlan> conversion_; // the last one planned: confirmed, then run
    // A conversion stopped with the column in its binary type: only a
    // conversion from the same backup finishes it.
    bool conversionStopped_ = false;
    // Last, so that it goes first: cancels the job and waits for it.
    DialogJob job_;
};

// Where a backup goes unless the user chooses: `folder`, then a file named
// after the column and the time, characters that a file name cannot hold
// replaced by "_".
QString defaultBackupPath(const QString &folder, const ColumnRef &column, const QDateTime &when);

// The texts the dialog shows.
QString wouldChangeText(std::uint64_t changes, std::uint64_t rows);
// What a plan says of the PHP-serialized values it leaves alone.
QString serializedLeftText(std::uint64_t values);
QString writeButtonText(std::uint64_t rows);
QString wroteText(const WriteResult &result);
// After a write that was cancelled or failed: what stayed written, and
// whether `backup` holds it.
QString cancelledText(const WriteResult &result, bool backup);
QString failedText(const WriteResult &result, bool backup);
// The caption of the list of refused rows.
QString refusedCaption(const WriteResult &result);

// The notice for a column whose stored bytes hold UTF-8.
QString storedBytesText(const StoredBytesCount &count);
// A conversion's backup: beside the write's, a file of its own (a backup
// holds a fix's rows or a conversion's, so that each can be restored).
QString conversionBackupPath(const QString &backup);
// After a conversion that ran to its end, and one that stopped.
QString convertedText(const ConversionTally &tally);
QString conversionStoppedText(const ConversionTally &tally, bool cancelled);

} // namespace kelmora
