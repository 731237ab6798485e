/*
 * Lists the columns a database scan found damaged, shows sample changes for the chosen one, and
 * writes or converts them through background jobs. A handler passes a worker to start(), which
 * records the stage; the matching finish handler sets it back to Idle and reads the result from
 * job_. Rows of the list hold no data of their own but an index into scan_, so scan_ and the list
 * have to be replaced together, which startScan() and scanFinished() do through fillColumns().
 * Conversion takes two jobs, a plan and then the run, with a confirmation between them. A write or
 * conversion that completes or is cancelled leads to a new scan.
 */
#include "RepairDatabaseDialog.h"

#include "BackupFileChoice.h"
#include "ErrorGuard.h"
#include "Exception.h"
#include "RepairColumnDialog.h"
#include "ui_RepairDatabaseDialog.h"

#include <QDir>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>

#include <algorithm>
#include <exception>
#include <set>

namespace kelmora {

namespace {

// The list's columns; the first holds the check box and the row's place.
enum ListColumn { TableColumn, NameColumn, CharsetColumn, RowsColumn, ChangesColumn, FamilyColumn, ListColumns };

// A row's place: the index of its column in the scan's columns, or, for a
// column to convert first, -1 - its index in toConvert.
constexpr int PlaceRole = Qt::UserRole;

// Groups digits by the default locale, so 12345 reads "12,345" in an English one.
QString number(std::uint64_t n)
{
    // std::uint64_t is a different integer type from one platform to another; the cast settles
    // which toString overload is taken.
    return QLocale().toString(static_cast<qulonglong>(n));
}

// Only exactly 1 takes the singular, so zero gives "0 rows".
QString counted(std::uint64_t n, const QString &one, const QString &many)
{
    return n == 1 ? QStringLiteral("1 ") + one : number(n) + u' ' + many;
}

QString rowsText(std::uint64_t n)
{
    return counted(n, QStringLiteral("row"), QStringLiteral("rows"));
}

QString nameOf(const ColumnScan &column)
{
    return QString::fromStdString(column.table + "." + column.column);
}

// Pairs names with values by position and stops at the shorter list: columns a and b with values 1
// and 2 give "a=1, b=2".
QString keyText(const std::vector<std::string> &keyColumns, const std::vector<std::string> &key)
{
    QStringList parts;
    for (std::size_t i = 0; i < keyColumns.size() && i < key.size(); ++i)
        parts << QString::fromStdString(keyColumns[i] + "=" + key[i]);
    return parts.join(QStringLiteral(", "));
}

// The pointer must not be null, since rethrowing a null exception_ptr is undefined; callers test
// it first. An exception that does not derive from std::exception passes on to the caller.
QString messageOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromStdString(e.what());
    }
}

// Adds up the outcomes of all columns, stopped ones included, so that rows written before an error
// still count.
WriteResult summed(const DatabaseFix &fix)
{
    WriteResult result;
    for (const ColumnFix &column : fix.columns)
        result.add(column.tally.outcome);
    return result;
}

QTableWidgetItem *cell(const QString &text, bool number = false)
{
    auto *item = new QTableWidgetItem(text); // owned by the view it goes to
    // Leaving out the editable flag makes the cell read-only; fillColumns() adds the check box
    // flag where a row may be chosen.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (number)
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

} // namespace

// Builds the path only and creates nothing. Control characters and those reserved in file names
// become underscores, so database "a/b" gives a name starting "a_b.all." and cannot point into
// another folder.
QString defaultDatabaseBackupPath(const QString &folder, const std::string &database, const QDateTime &when)
{
    QString name = QString::fromStdString(database);
    for (QChar &c : name)
        if (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c))
            c = u'_';
    return QDir(folder).filePath(name + QStringLiteral(".all.") + when.toString(QStringLiteral("yyyyMMdd-HHmmss"))
                                 + QStringLiteral(".jsonl"));
}

QString writeColumnsButtonText(std::uint64_t rows, int columns)
{
    return QStringLiteral("Write %1 in %2")
        .arg(rowsText(rows), counted(static_cast<std::uint64_t>(columns), QStringLiteral("column"),
                                     QStringLiteral("columns")));
}

// The column count is that of all columns attempted, stopped ones included, and a sentence whose
// count is zero is left out. With 5 rows written in 2 columns and 3 conflicts: "Wrote 5 rows in 2
// columns. 3 rows left alone because they had changed on the server."
QString wroteColumnsText(const DatabaseFix &fix)
{
    const WriteResult result = summed(fix);
    // The double negation turns the exception_ptr into a bool, which the lambda would otherwise
    // not return.
    const auto stopped = static_cast<std::uint64_t>(
        std::count_if(fix.columns.begin(), fix.columns.end(), [](const ColumnFix &column) { return !!column.error; }));
    QString text = QStringLiteral("Wrote %1 in %2.")
                       .arg(rowsText(result.written), counted(fix.columns.size(), QStringLiteral("column"),
                                                              QStringLiteral("columns")));
    if (result.conflicts > 0)
        text += QStringLiteral(" %1 left alone because they had changed on the server.").arg(rowsText(result.conflicts));
    if (result.failed > 0)
        text += QStringLiteral(" %1 refused by the server.").arg(rowsText(result.failed));
    if (stopped > 0)
        text += QStringLiteral(" %1 stopped by an error; the others went on.")
                    .arg(counted(stopped, QStringLiteral("column"), QStringLiteral("columns")));
    return text;
}

// Sorts the tables into lists first and joins them afterwards, so that each heading appears once
// and only above a list that has entries.
QString conversionSummaryText(const DatabaseConversion &conversion)
{
    QStringList converted, refused, unclear, failed;
    for (const TableConversion &table : conversion.tables) {
        const QString name = QString::fromStdString(table.table);
        // Collected before the error and planned tests below, so these columns are named even when
        // their table has no plan. Passing all the texts in one arg() call keeps a "%2" inside a
        // table name from being taken for a placeholder.
        for (const UnclearColumn &column : table.unclear)
            unclear << QStringLiteral("  %1.%2: %3 with a byte %4 has no character for")
                           .arg(name, QString::fromStdString(column.column), rowsText(column.unmapped),
                                QString::fromStdString(column.charset));
        if (table.error) {
            failed << QStringLiteral("  %1: %2").arg(name, messageOf(table.error));
            continue;
        }
        // A table with neither a plan nor an error shows up through its unclear columns alone.
        if (!table.planned)
            continue;
        QStringList columns;
        for (const ColumnConversionPlan &column : table.plan.columns)
            columns << QString::fromStdString(column.column.original.name);
        if (table.plan.refused()) {
            // Just the first refusing check is quoted. The lookup relies on refused() being true
            // only when checks holds at least one of them.
            const auto refusal = std::find_if(table.plan.checks.begin(), table.plan.checks.end(),
                                              [](const ConversionCheck &check) { return check.refusal; });
            refused << QStringLiteral("  %1: %2").arg(name, QString::fromStdString(refusal->message));
        } else {
            converted << QStringLiteral("  %1: %2").arg(name, columns.join(QStringLiteral(", ")));
        }
    }
    // The first section is there in either case, so the later ones can start with a blank line.
    QString text;
    if (!converted.isEmpty())
        text += QStringLiteral("Convert to utf8mb4, each table with one pair of ALTERs that makes utf8mb4 its "
                               "default too:\n")
                + converted.join(u'\n')
                + QStringLiteral("\nEach ALTER copies its table and blocks writes to it while it runs.");
    else
        text += QStringLiteral("No table can be converted.");
    if (!refused.isEmpty())
        text += QStringLiteral("\n\nRefused by their checks, left as they are:\n") + refused.join(u'\n');
    if (!unclear.isEmpty())
        text += QStringLiteral("\n\nHolding values that are neither UTF-8 nor text of their set, left as they are "
                               "(convert each alone once its rows are looked at):\n")
                + unclear.join(u'\n');
    if (!failed.isEmpty())
        text += QStringLiteral("\n\nNot planned:\n") + failed.join(u'\n');
    return text;
}

// Fills and wires the widgets first and starts the scan last, because starting it already clears
// the list and updates the controls.
RepairDatabaseDialog::RepairDatabaseDialog(const ConnectionSettings &settings, ErrorGuard &errors, QWidget *parent)
    : QDialog(parent), errors_(errors), settings_(settings), ui_(std::make_unique<Ui::RepairDatabaseDialog>()),
      model_(nullptr, false), job_(*this)
{
    ui_->setupUi(this);
    ui_->DatabaseLabel->setText(QString::fromStdString(settings_.database));

    QTableWidget *list = ui_->ColumnsView;
    list->setColumnCount(ListColumns);
    list->setHorizontalHeaderLabels({QStringLiteral("Table"), QStringLiteral("Column"), QStringLiteral("Character set"),
                                     QStringLiteral("Rows"), QStringLiteral("Changes"),
                                     QStringLiteral("Mixed up through")});
    // The casts give the two QTableWidgets and the QTableView one pointer type for the loop. Row
    // heights are fixed from the font, so no row has to be measured by its content.
    for (QTableView *view : {static_cast<QTableView *>(list), ui_->ChangesView, static_cast<QTableView *>(ui_->FailuresView)}) {
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 8);
    }
    connect(list, &QTableWidget::currentCellChanged, this, [this] { showSelectedColumn(); });
    // Ticking a check box changes its item, and this brings the counts on the write button up to
    // date.
    connect(list, &QTableWidget::itemChanged, this, [this] { updateControls(); });

    QTableView *view = ui_->ChangesView;
    view->setModel(&model_);
    view->setItemDelegate(&delegate_);
    // A resize mode can be given only to a section that exists, and the positions come from the
    // model, so the modes are set at each reset rather than once here. Before and After share the
    // spare width.
    connect(&model_, &QAbstractItemModel::modelReset, this, [this] {
        QHeaderView *header = ui_->ChangesView->horizontalHeader();
        for (int c = 0; c < model_.beforeColumn(); ++c)
            header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
        header->setSectionResizeMode(model_.beforeColumn(), QHeaderView::Stretch);
        header->setSectionResizeMode(model_.afterColumn(), QHeaderView::Stretch);
        header->setSectionResizeMode(model_.howColumn(), QHeaderView::ResizeToContents);
    });

    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                               .filePath(QStringLiteral("backups"));
    // The time in the proposed name is that of opening the dialog, not of writing; a write uses
    // whatever the edit holds by then.
    ui_->BackupPathEdit->setText(
        QDir::toNativeSeparators(defaultDatabaseBackupPath(folder, settings_.database, QDateTime::currentDateTime())));
    connect(ui_->BackupCheckBox, &QCheckBox::toggled, this, &RepairDatabaseDialog::updateControls);

    bindClick(ui_->WriteButton, &RepairDatabaseDialog::write);
    bindClick(ui_->ConvertButton, &RepairDatabaseDialog::convert);
    bindClick(ui_->CancelButton, &RepairDatabaseDialog::cancel);
    connect(ui_->BrowseButton, &QPushButton::clicked, this, [this] { ChooseBackupFile(this, *ui_->BackupPathEdit); });
    connect(ui_->CloseButton, &QPushButton::clicked, this, &RepairDatabaseDialog::reject);

    errors_.run([this] { startScan(); });
}

// Defined here, where the generated Ui class is complete: the header only declares it, and
// unique_ptr needs the full type to delete it.
RepairDatabaseDialog::~RepairDatabaseDialog() = default;

// Runs the handler inside the error guard, so a handler such as convert() can report a problem by
// throwing.
void RepairDatabaseDialog::bindClick(QAbstractButton *button, void (RepairDatabaseDialog::*handler)())
{
    connect(button, &QAbstractButton::clicked, this,
            [this, handler] { errors_.run([this, handler] { (this->*handler)(); }); });
}

// A scan or a conversion check changes no values, so it is dropped and the dialog closes. A write
// or conversion is asked to stop, and the dialog stays open until its finish handler can tell what
// was done.
void RepairDatabaseDialog::reject()
{
    if (changing()) {
        cancel();
        return;
    }
    job_.cancelQuietly();
    QDialog::reject();
}

void RepairDatabaseDialog::start(std::unique_ptr<ColumnWorker> worker, Stage stage,
                                 void (RepairDatabaseDialog::*onFinished)(), const QString &activity)
{
    // Set before the job starts, so that the Idle a finish handler stores cannot be overwritten by
    // this line.
    stage_ = stage;
    // The finish handler runs inside the guard too; the handlers that end with a rethrow depend on
    // it.
    job_.start(std::move(worker), *ui_->ProgressBar, activity,
               [this, onFinished] { errors_.run([this, onFinished] { (this->*onFinished)(); }); });
    updateControls();
}

// Empties the list before the worker starts, so old rows cannot be chosen while new ones are being
// found. The status text stays, which keeps the result of a write readable during the scan that
// follows it.
void RepairDatabaseDialog::startScan()
{
    scan_ = {};
    fillColumns();
    start(ColumnWorker::scanDatabase(settings_, RepairMethod::Any, ChangesShown), Stage::Scanning,
          &RepairDatabaseDialog::scanFinished, QStringLiteral("Scanning"));
}

void RepairDatabaseDialog::scanFinished()
{
    // Back to Idle before the result is taken, because taking it can throw and the controls must
    // be usable then too.
    stage_ = Stage::Idle;
    updateControls();
    try {
        scan_ = job_.worker().takeDatabaseFix();
    } catch (const EAbort &) {
        // After a cancel scan_ is still the empty one from startScan(). A status left by a write
        // or conversion is worth more than this word, so it is kept.
        if (ui_->StatusLabel->text().isEmpty())
            ui_->StatusLabel->setText(QStringLiteral("Cancelled."));
    }
    fillColumns();
    // Making a row current shows its changes through currentCellChanged.
    if (ui_->ColumnsView->rowCount() > 0)
        ui_->ColumnsView->selectRow(0);
    updateControls();
}

void RepairDatabaseDialog::fillColumns()
{
    QTableWidget *list = ui_->ColumnsView;
    // Without this, each item set would emit itemChanged and recount the checked rows over a
    // half-filled list.
    const QSignalBlocker quiet(list);
    list->setRowCount(0);
    list->setRowCount(static_cast<int>(scan_.columns.size() + scan_.toConvert.size()));
    int row = 0;
    const auto fill = [&](const ColumnScan &column, int place, const QString &family, bool checkable) {
        QTableWidgetItem *table = cell(QString::fromStdString(column.table));
        table->setData(PlaceRole, place);
        if (checkable) {
            // Each scan starts with all repairable columns checked, so earlier choices are not
            // carried over. A row without a check box reports itself as unchecked.
            table->setFlags(table->flags() | Qt::ItemIsUserCheckable);
            table->setCheckState(Qt::Checked);
        }
        list->setItem(row, TableColumn, table);
        list->setItem(row, NameColumn, cell(QString::fromStdString(column.column)));
        list->setItem(row, CharsetColumn, cell(QString::fromStdString(column.charset) + (checkable ? "" : " *")));
        list->setItem(row, RowsColumn, cell(number(column.rows), true));
        list->setItem(row, ChangesColumn, cell(number(column.changed), true));
        list->setItem(row, FamilyColumn, cell(family));
        ++row;
    };
    for (std::size_t i = 0; i < scan_.columns.size(); ++i) {
        const ColumnScan &column = scan_.columns[i].scan;
        // Just the first family is shown, and an empty text when there is none.
        fill(column, static_cast<int>(i),
             column.families.empty() ? QString() : QString::fromStdString(column.families.front().layers), true);
    }
    std::set<std::string> tables;
    for (std::size_t i = 0; i < scan_.toConvert.size(); ++i) {
        // Columns in toConvert must have stored set: it is read here and in showSelectedColumn()
        // without a test.
        const ColumnScan &column = scan_.toConvert[i];
        tables.insert(column.table);
        // Index 0 becomes -1 and index 1 becomes -2; the shift by one keeps the first of these
        // apart from place 0 of the other list.
        fill(column, -1 - static_cast<int>(i),
             QStringLiteral("UTF-8 bytes in %1: convert first").arg(rowsText(column.stored->utf8Bytes)), false);
    }
    list->resizeColumnsToContents();
    ui_->ConversionPanel->setVisible(!tables.empty());
    // The wording follows both counts. Three columns in two tables give "3 columns ... hold UTF-8
    // bytes: convert their tables ... before they are repaired"; two columns in one table give
    // "their table".
    if (!tables.empty())
        ui_->ConversionLabel->setText(
            QStringLiteral("* %1 of a single-byte character set %2 UTF-8 bytes: convert %3 to utf8mb4 before %4 "
                           "repaired.")
                .arg(counted(scan_.toConvert.size(), QStringLiteral("column"), QStringLiteral("columns")),
                     scan_.toConvert.size() == 1 ? QStringLiteral("holds") : QStringLiteral("hold"),
                     tables.size() > 1             ? QStringLiteral("their tables")
                     : scan_.toConvert.size() == 1 ? QStringLiteral("its table")
                                                   : QStringLiteral("their table"),
                     scan_.toConvert.size() == 1 ? QStringLiteral("it is") : QStringLiteral("they are")));
    // The list's signals are still blocked, so the change view is refreshed by hand. No row is
    // current after the refill, which clears it.
    showSelectedColumn();
}

// The chosen column's first changes; for a column to convert first, its
// UTF-8 values as they read now and once converted.
void RepairDatabaseDialog::showSelectedColumn()
{
    // Without a current cell the row is -1 and item() returns null, which is the case right after
    // a refill.
    const QTableWidgetItem *item = ui_->ColumnsView->item(ui_->ColumnsView->currentRow(), TableColumn);
    if (item == nullptr) {
        model_.clear();
        ui_->ChangesCaption->clear();
        ui_->CountLabel->clear();
        return;
    }
    const int place = item->data(PlaceRole).toInt();
    ColumnPlan plan;
    if (place >= 0) {
        const ColumnScan &column = scan_.columns[static_cast<std::size_t>(place)].scan;
        plan = {column.keyColumns, column.keyName, column.rows, column.examples, column.serialized, column.lostBytes};
        ui_->ChangesCaption->setText(QStringLiteral("Changes in %1").arg(nameOf(column)));
        QString count = wouldChangeText(column.changed, column.rows);
        // The scan keeps a limited number of examples: with 1500 changes and 200 kept, the text
        // adds that the first 200 are shown.
        if (column.examples.size() < column.changed)
            count += QStringLiteral("; the first %1 are shown").arg(number(column.examples.size()));
        if (column.serialized.count > 0)
            count += QStringLiteral(". ") + serializedLeftText(column.serialized.count);
        ui_->CountLabel->setText(count);
    } else {
        // Undoes the encoding of fillColumns(): place -1 is index 0 and place -3 is index 2.
        const ColumnScan &column = scan_.toConvert[static_cast<std::size_t>(-1 - place)];
        plan = {column.keyColumns, column.keyName, column.rows, column.stored->utf8Examples, {}, {}};
        ui_->ChangesCaption->setText(
            QStringLiteral("UTF-8 bytes in %1, as the column reads now and once converted").arg(nameOf(column)));
        ui_->CountLabel->setText(storedBytesText({column.charset, column.rows, column.stored->utf8Bytes}));
    }
    model_.setPlan(std::move(plan));
}

// Sums the changed rows, not all rows, of the checked columns. The test has to match those in
// checkedColumns() and write(), or the button would promise something other than what is written.
std::uint64_t RepairDatabaseDialog::checkedRows() const
{
    std::uint64_t rows = 0;
    for (int row = 0; row < ui_->ColumnsView->rowCount(); ++row) {
        const QTableWidgetItem *item = ui_->ColumnsView->item(row, TableColumn);
        if (item != nullptr && item->checkState() == Qt::Checked && item->data(PlaceRole).toInt() >= 0)
            rows += scan_.columns[static_cast<std::size_t>(item->data(PlaceRole).toInt())].scan.changed;
    }
    return rows;
}

int RepairDatabaseDialog::checkedColumns() const
{
    int columns = 0;
    for (int row = 0; row < ui_->ColumnsView->rowCount(); ++row) {
        const QTableWidgetItem *item = ui_->ColumnsView->item(row, TableColumn);
        // The condition adds 1 when it holds and 0 otherwise.
        columns += item != nullptr && item->checkState() == Qt::Checked && item->data(PlaceRole).toInt() >= 0;
    }
    return columns;
}

void RepairDatabaseDialog::write()
{
    if (stage_ != Stage::Idle || checkedColumns() == 0)
        return;
    WriteOptions options;
    // With the box unchecked the path stays empty, which further down means no backup. The file is
    // prepared before any state changes, so an exception here leaves the dialog as it was.
    if (ui_->BackupCheckBox->isChecked())
        options.backupPath = PreparedBackupFile(QDir::fromNativeSeparators(ui_->BackupPathEdit->text().trimmed()));
    // The checked columns, without the changes kept to show: each column is
    // read again as it is written.
    DatabaseFix chosen;
    chosen.database = scan_.database;
    for (int row = 0; row < ui_->ColumnsView->rowCount(); ++row) {
        const QTableWidgetItem *item = ui_->ColumnsView->item(row, TableColumn);
        const int place = item->data(PlaceRole).toInt();
        if (place < 0 || item->checkState() != Qt::Checked)
            continue;
        // A copy, because the list goes on pointing into scan_ during the write and
        // updateControls() counts from it.
        ColumnFix column = scan_.columns[static_cast<std::size_t>(place)];
        column.scan.examples.clear();
        chosen.columns.push_back(std::move(column));
    }
    ui_->StatusLabel->clear();
    // An empty fix hides the failures of the previous write.
    showFailures({});
    // Kept for writeFinished(), which words its cancelled and failed texts by it when these
    // options are gone.
    backedUp_ = !options.backupPath.empty();
    start(ColumnWorker::fixDatabase(settings_, RepairMethod::Any, std::move(chosen), options), Stage::Writing,
          &RepairDatabaseDialog::writeFinished, QStringLiteral("Writing"));
}

void RepairDatabaseDialog::writeFinished()
{
    stage_ = Stage::Idle;
    updateControls();
    // Read before the error is rethrown, so the rows written and refused up to a cancel or failure
    // are still reported. It is a copy because startScan() gives job_ another worker.
    const DatabaseFix result = job_.worker().databaseFix();
    showFailures(result);
    try {
        // Three endings: a cancel is reported and followed by a scan; another error is reported
        // and thrown on to the guard, without a scan; success falls through. Each emits
        // writeEnded(), as rows may have been written in any of them.
        job_.worker().rethrowError();
    } catch (const EAbort &) {
        ui_->StatusLabel->setText(cancelledText(summed(result), backedUp_));
        emit writeEnded();
        startScan();
        return;
    } catch (...) {
        ui_->StatusLabel->setText(failedText(summed(result), backedUp_));
        emit writeEnded();
        throw;
    }
    ui_->StatusLabel->setText(wroteColumnsText(result));
    emit writeEnded();
    // What is left: the columns left out, and the rows changed meanwhile or refused.
    startScan();
}

// The columns that stopped, with the error, and the rows the server refused,
// with their key and its message; the list shows only when there are some.
void RepairDatabaseDialog::showFailures(const DatabaseFix &fix)
{
    QTableWidget *view = ui_->FailuresView;
    view->clear();
    view->setRowCount(0);
    view->setColumnCount(3);
    view->setHorizontalHeaderLabels({QStringLiteral("Column"), QStringLiteral("Row"), QStringLiteral("Reason")});
    const auto add = [view](const QString &column, const QString &row, const QString &reason) {
        const int at = view->rowCount();
        view->insertRow(at);
        view->setItem(at, 0, cell(column));
        view->setItem(at, 1, cell(row));
        QTableWidgetItem *why = cell(reason);
        // The full reason stays readable when the column is too narrow for it.
        why->setToolTip(reason);
        view->setItem(at, 2, why);
    };
    for (const ColumnFix &column : fix.columns) {
        // A column can add both this line and one for each row refused before it stopped.
        if (column.error)
            add(nameOf(column.scan), QStringLiteral("(the column stopped)"), messageOf(column.error));
        for (const FailedRow &failure : column.tally.outcome.failures)
            add(nameOf(column.scan), keyText(column.scan.keyColumns, failure.key),
                QString::fromStdString(failure.message));
    }
    ui_->FailuresCaption->setText(QStringLiteral("Stopped or refused by the server"));
    ui_->FailuresPanel->setVisible(view->rowCount() > 0);
    view->resizeColumnsToContents();
}

// Plans the conversion of the tables that hold the marked columns, every
// single-byte column of each in one pair of ALTERs, then asks.
void RepairDatabaseDialog::convert()
{
    if (stage_ != Stage::Idle || scan_.toConvert.empty())
        return;
    const QString backup = QDir::fromNativeSeparators(ui_->BackupPathEdit->text().trimmed());
    // Unlike a write, a conversion does not go ahead without a backup; the exception reaches the
    // guard set up by bindClick().
    if (!ui_->BackupCheckBox->isChecked() || backup.isEmpty())
        throw EInOutError("A conversion keeps a backup: check \"Keep a backup\" and choose its file.");
    // Kept as a member because the plan and the run must use the same request, backup path
    // included, even if the path edit changes in between.
    conversionRequest_ = ConvertRequest{};
    conversionRequest_.backupPath = PreparedBackupFile(conversionBackupPath(backup));
    TableChoice choice;
    // Several marked columns may share a table; each table is added once, in the order of the
    // scan.
    for (const ColumnScan &column : scan_.toConvert)
        if (std::find(choice.tables.begin(), choice.tables.end(), column.table) == choice.tables.end())
            choice.tables.push_back(column.table);
    ui_->StatusLabel->clear();
    start(ColumnWorker::planDatabaseConversion(settings_, std::move(choice), conversionRequest_), Stage::Checking,
          &RepairDatabaseDialog::conversionPlanned, QStringLiteral("Checking"));
}

void RepairDatabaseDialog::conversionPlanned()
{
    stage_ = Stage::Idle;
    updateControls();
    try {
        conversion_ = job_.worker().takeDatabaseConversion();
    } catch (const EAbort &) {
        ui_->StatusLabel->setText(QStringLiteral("Cancelled."));
        return;
    }
    // One table that was planned, has no error and is not refused is enough to offer the
    // conversion; otherwise the box only informs.
    const bool any = std::any_of(conversion_.tables.begin(), conversion_.tables.end(), [](const TableConversion &t) {
        return t.planned && !t.error && !t.plan.refused();
    });
    // open() returns at once, so the box has to outlive this method; it lives on the heap and
    // deletes itself when closed.
    auto *confirmation = new QMessageBox(QMessageBox::Question, QStringLiteral("Convert to utf8mb4"),
                                         conversionSummaryText(conversion_), QMessageBox::NoButton, this);
    confirmation->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *convertButton = any ? confirmation->addButton(QStringLiteral("Convert"), QMessageBox::AcceptRole)
                                     : nullptr;
    confirmation->addButton(any ? QMessageBox::Cancel : QMessageBox::Close);
    connect(confirmation, &QMessageBox::buttonClicked, this, [this, convertButton](QAbstractButton *clicked) {
        // convertButton is null when nothing can be converted, so the null test keeps a null click
        // from matching it and starting the job.
        if (clicked != nullptr && clicked == convertButton)
            errors_.run([this] { startConversion(); });
    });
    confirmation->open();
}

void RepairDatabaseDialog::startConversion()
{
    // The answer arrives later through the event loop, so the stage is tested again.
    if (stage_ != Stage::Idle)
        return;
    // Emitted before the worker starts, so that directly connected listeners have let go of their
    // transactions by the time an ALTER needs its lock.
    emit tableAltering();
    start(ColumnWorker::convertDatabase(settings_, conversionRequest_, conversion_), Stage::Converting,
          &RepairDatabaseDialog::conversionFinished, QStringLiteral("Converting"));
}

void RepairDatabaseDialog::conversionFinished()
{
    stage_ = Stage::Idle;
    updateControls();
    const DatabaseConversion result = job_.worker().databaseConversion();
    std::uint64_t converted = 0, stopped = 0;
    // The two counts are independent: three tables, two converted and one with an error, give
    // "Converted 2 tables to utf8mb4. 1 table stopped by an error" and the advice to convert
    // again.
    for (const TableConversion &table : result.tables) {
        converted += table.tally.converted ? 1U : 0U;
        stopped += table.error ? 1U : 0U;
    }
    QString text = QStringLiteral("Converted %1 to utf8mb4.")
                       .arg(counted(converted, QStringLiteral("table"), QStringLiteral("tables")));
    if (stopped > 0)
        text += QStringLiteral(" %1 stopped by an error: converting again finishes it from its backup.")
                    .arg(counted(stopped, QStringLiteral("table"), QStringLiteral("tables")));
    try {
        // The text is complete by now, so all three endings can use it, the first two with a
        // prefix. As after a write, an error other than a cancel is thrown on without a new scan.
        job_.worker().rethrowError();
    } catch (const EAbort &) {
        ui_->StatusLabel->setText(QStringLiteral("Cancelled. ") + text);
        emit writeEnded();
        startScan();
        return;
    } catch (...) {
        ui_->StatusLabel->setText(QStringLiteral("Stopped by an error. ") + text);
        emit writeEnded();
        throw;
    }
    ui_->StatusLabel->setText(text);
    emit writeEnded();
    startScan();
}

// Only asks the job to stop: the stage stays until the finish handler runs, and the update greys
// out the Cancel button meanwhile.
void RepairDatabaseDialog::cancel()
{
    if (job_.cancel())
        updateControls();
}

// Derives all the controls from the stage, the check boxes and the job, so it has to be called
// after any of them changes. Scanning and checking block new jobs but leave the list and backup
// fields usable; writing and converting lock those too.
void RepairDatabaseDialog::updateControls()
{
    const bool writing = changing();
    const bool running = stage_ != Stage::Idle;
    ui_->ColumnsView->setEnabled(!writing);
    ui_->ChangesView->setEnabled(!writing);
    ui_->BackupCheckBox->setEnabled(!writing);
    ui_->BackupPathEdit->setEnabled(!writing && ui_->BackupCheckBox->isChecked());
    ui_->BrowseButton->setEnabled(!writing && ui_->BackupCheckBox->isChecked());
    const int columns = checkedColumns();
    ui_->WriteButton->setText(writeColumnsButtonText(checkedRows(), columns));
    ui_->WriteButton->setEnabled(!running && columns > 0);
    // Does not look at whether there is anything to convert; convert() returns at once if not.
    ui_->ConvertButton->setEnabled(!running);
    // Escape still works while this is disabled, and reject() turns it into a cancel.
    ui_->CloseButton->setEnabled(!writing);
    ui_->ProgressBar->setVisible(running);
    ui_->CancelButton->setVisible(running);
    ui_->CancelButton->setEnabled(running && !job_.cancelling());
}

} // namespace kelmora
