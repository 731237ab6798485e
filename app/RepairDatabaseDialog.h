#pragma once

#include "BatchConnection.h"
#include "ChangeDelegate.h"
#include "ChangeListModel.h"
#include "ColumnWorker.h"
#include "DialogJob.h"

#include <QDateTime>
#include <QDialog>

#include <memory>

class QAbstractButton;
class QMessageBox;

namespace Ui {
class RepairDatabaseDialog;
}

namespace kelmora {

class ErrorGuard;

// "Repair database": scans every text column of the database on a worker with
// a connection of its own and lists those a repair would change, with their
// counts and the family most of their values went through, each with a check
// box. The column chosen in the list shows its first changes as the Repair
// column dialog shows a column's (Before, After, How). "Write N rows in M
// columns" fixes the checked columns one after another, each as a fix of the
// column alone (the same chunks, guards and throttle), into one backup, and
// then scans again for what is left; a column that fails is named and the
// others go on. Columns of a single-byte character set holding UTF-8 bytes
// are marked and not written: "Convert first…" plans the conversion of their
// tables, asks for confirmation, and converts them, with a backup of its own.
class RepairDatabaseDialog : public QDialog {
    Q_OBJECT

public:
    // The changes of each column kept to show.
    static constexpr std::size_t ChangesShown = 200;

    RepairDatabaseDialog(const ConnectionSettings &settings, ErrorGuard &errors, QWidget *parent = nullptr);
    ~RepairDatabaseDialog() override;

    Ui::RepairDatabaseDialog &controls() const { return *ui_; }
    ChangeListModel &changes() { return model_; }
    const DatabaseFix &scan() const noexcept { return scan_; }
    bool busy() const noexcept { return stage_ != Stage::Idle; }

    // Escape and the title bar's close button: while writing or converting,
    // they cancel the job instead, and the dialog stays to say how it ended.
    void reject() override;

signals:
    // A write or a conversion has ended: the server may hold new values.
    void writeEnded();
    // A conversion is about to ALTER tables: whoever holds a transaction
    // that read them ends it now, or the ALTER waits for its lock.
    void tableAltering();

private:
    enum class Stage { Idle, Scanning, Writing, Checking, Converting };

    void bindClick(QAbstractButton *button, void (RepairDatabaseDialog::*handler)());
    void startScan();
    void scanFinished();
    void write();
    void writeFinished();
    void convert();
    void conversionPlanned();
    void startConversion();
    void conversionFinished();
    void cancel();
    void start(std::unique_ptr<ColumnWorker> worker, Stage stage, void (RepairDatabaseDialog::*onFinished)(),
               const QString &activity);
    void fillColumns();
    void showSelectedColumn();
    void showFailures(const DatabaseFix &fix);
    // The checked columns' rows, and how many columns.
    std::uint64_t checkedRows() const;
    int checkedColumns() const;
    bool changing() const noexcept { return stage_ == Stage::Writing || stage_ == Stage::Converting; }
    void updateControls();

    ErrorGuard &errors_;
    ConnectionSettings settings_;
    std::unique_ptr<Ui::RepairDatabaseDialog> ui_;
    ChangeListModel model_;
    ChangeDelegate delegate_;
    DatabaseFix scan_;
    Stage stage_ = Stage::Idle;
    bool backedUp_ = false;
    ConvertRequest conversionRequest_;
    DatabaseConversion conversion_; // the last one planned: confirmed, then run
    // Last, so that it goes first: cancels the job and waits for it.
    DialogJob job_;
};

// Where a database's backup goes unless the user chooses: `folder`, then a
// file named after the database and the time.
QString defaultDatabaseBackupPath(const QString &folder, const std::string &database, const QDateTime &when);

// The texts the dialog shows.
QString writeColumnsButtonText(std::uint64_t rows, int columns);
QString wroteColumnsText(const DatabaseFix &fix);
// What the confirmation of a conversion says: the tables it converts, those
// its checks refuse and the columns it leaves alone.
QString conversionSummaryText(const DatabaseConversion &conversion);

} // namespace kelmora
