/*
 * Runs the repair of one column from the window's side: start() hands a ColumnWorker to the job
 * and sets stage_, and the matching finish method returns stage_ to Idle and collects the result.
 * A plan fills the change list, a write sends the rows checked in it, and a new plan then shows
 * what is left. A conversion takes three steps: its own plan, a confirmation, and the run.
 * updateControls() derives the state of the controls from stage_, the list and the form, while
 * conversionStopped_ holds on to the notice and the request of an unfinished conversion.
 */
#include "RepairColumnDialog.h"

#include "AccessFacts.h"
#include "BackupFileChoice.h"
#include "ColumnWorker.h"
#include "ConvertColumnDialog.h"
#include "ErrorGuard.h"
#include "Exception.h"
#include "RepairMojibake.h"
#include "ui_RepairColumnDialog.h"

#include <QAction>
#include <QDir>
#include <QHeaderView>
#include <QLocale>
#include <QStandardPaths>
#include <QTableWidget>

#include <algorithm>
#include <exception>

namespace kelmora {

namespace {

QString number(std::uint64_t n)
{
    return QLocale().toString(static_cast<qulonglong>(n));
}

QString rowsText(std::uint64_t n)
{
    return n == 1 ? QStringLiteral("1 row") : number(n) + QStringLiteral(" rows");
}

// Replaces UTF-16 units one for one, so the length stays the same: "a/b:c" becomes "a_b_c".
QString fileNamePart(const std::string &name)
{
    QString part = QString::fromStdString(name);
    for (QChar &c : part)
        if (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c))
            c = u'_';
    return part;
}

// What follows the count of written rows: the rows left alone, and those the
// server refused.
QString outcomeText(const WriteResult &result)
{
    // Each sentence begins with a space because it is appended to a caller's text, and a count of
    // zero adds nothing. With conflicts 2 and failed 1, the text names 2 rows left alone, then 1
    // row refused.
    QString text;
    if (result.conflicts == 1)
        text += QStringLiteral(" 1 row was left alone because it had changed on the server.");
    else if (result.conflicts > 1)
        text += QStringLiteral(" %1 rows were left alone because they had changed on the server.")
                    .arg(number(result.conflicts));
    if (result.failed == 1)
        text += QStringLiteral(" 1 row was refused by the server.");
    else if (result.failed > 1)
        text += QStringLiteral(" %1 rows were refused by the server.").arg(number(result.failed));
    if (result.uncertain == 1)
        text += QStringLiteral(" Whether 1 more row was written is not known: the connection was lost while it"
                               " was committed.");
    else if (result.uncertain > 1)
        text += QStringLiteral(" Whether %1 more rows were written is not known: the connection was lost while"
                               " they were committed.")
                    .arg(number(result.uncertain));
    return text;
}

// What stayed of a write that did not end: a table without transactions
// keeps every row it took, and the chunks committed on their own stay.
QString stayedText(const WriteResult &result, bool backup, const QString &how)
{
    // "Nothing was written" may be said only when no commit is in doubt, hence the test of
    // uncertain as well.
    if (result.written == 0 && result.uncertain == 0)
        return QStringLiteral("Nothing was written.") + outcomeText(result);
    // Here some rows are uncertain, so the text makes no claim about written rows and leaves it to
    // outcomeText() to count the doubtful ones.
    if (result.written == 0)
        return how + outcomeText(result);
    // With "Cancelled.", 3 written rows and a backup, this gives "Cancelled. 3 rows stayed
    // written; the backup holds them."
    QString text = how + u' ' + rowsText(result.written) + QStringLiteral(" stayed written");
    if (!backup)
        text += u'.';
    else if (result.written == 1)
        text += QStringLiteral("; the backup holds it.");
    else
        text += QStringLiteral("; the backup holds them.");
    return text + outcomeText(result);
}

// The two lists keep their rows one line high and show the key the same way.
void setRowHeight(QTableView *list)
{
    // A fixed height keeps a value with many lines from stretching its row; the full text is shown
    // elsewhere, in the panes or a tooltip.
    list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 8);
}

int keyColumnWidth(const QHeaderView *header, const QString &heading)
{
    // A heading 20 pixels wide gives max(60, 72) = 72, one of 100 pixels gives 140.
    return std::max(header->fontMetrics().horizontalAdvance(heading) + 40, 72);
}

// What the entries of the Method list stand for (any double encoding, the
// fixed list), with the family chosen under "Mixed up through" ("Detect",
// the first entry: every one).
RepairMethod methodOf(const QComboBox &method, const QComboBox &family)
{
    if (method.currentIndex() == 1)
        return RepairMethod::List;
    // Index -1, when nothing is picked, counts as "Detect" too.
    if (family.currentIndex() <= 0)
        return RepairMethod::Any;
    return RepairMethod::AnyThrough(family.currentText().toStdString());
}

} // namespace

// Database shop, table a/b and column name give "shop.a_b.name.", then the time and ".jsonl". The
// time goes down to the second, so calls for the same column within one second return the same
// path.
QString defaultBackupPath(const QString &folder, const ColumnRef &column, const QDateTime &when)
{
    const QString name = fileNamePart(column.database) + u'.' + fileNamePart(column.table) + u'.'
        + fileNamePart(column.column) + u'.' + when.toString(QStringLiteral("yyyyMMdd-HHmmss"))
        + QStringLiteral(".jsonl");
    return QDir(folder).filePath(name);
}

// The total alone decides between "row" and "rows": 3 changes in 20 rows read "3 of 20 rows would
// change", 1 in 1 reads "1 of 1 row would change".
QString wouldChangeText(std::uint64_t changes, std::uint64_t rows)
{
    return QStringLiteral("%1 of %2 would change").arg(number(changes), rowsText(rows));
}

QString serializedLeftText(std::uint64_t values)
{
    if (values == 1)
        return QStringLiteral("1 serialized value cannot be repaired and stay valid: it is left as it is.");
    return QStringLiteral("%1 serialized values cannot be repaired and stay valid: they are left as they are.")
        .arg(number(values));
}

QString writeButtonText(std::uint64_t rows)
{
    return QStringLiteral("Write ") + rowsText(rows);
}

QString wroteText(const WriteResult &result)
{
    return QStringLiteral("Wrote %1.").arg(rowsText(result.written)) + outcomeText(result);
}

QString cancelledText(const WriteResult &result, bool backup)
{
    return stayedText(result, backup, QStringLiteral("Cancelled."));
}

QString failedText(const WriteResult &result, bool backup)
{
    return stayedText(result, backup, QStringLiteral("Stopped by an error."));
}

QString refusedCaption(const WriteResult &result)
{
    const QString caption = QStringLiteral("Refused by the server");
    // The result may keep fewer failures than it counts. With 100 kept of 250, the caption ends in
    // ": the first 100 of 250".
    if (result.failures.size() >= result.failed)
        return caption;
    return caption + QStringLiteral(": the first %1 of %2").arg(number(result.failures.size()), number(result.failed));
}

QString storedBytesText(const StoredBytesCount &count)
{
    // One arg() call with three strings fills the markers in a single pass, so a "%2" inside an
    // inserted text would not be taken for a marker.
    return QStringLiteral("This %1 column holds UTF-8 bytes in %2 of %3. Convert it to utf8mb4 before you repair it.")
        .arg(QString::fromStdString(count.charset), number(count.utf8Bytes), rowsText(count.rows));
}

// "a.jsonl" becomes "a.convert.jsonl". A path with another ending keeps it, so "a.bak" becomes
// "a.bak.convert.jsonl"; the comparison is case-sensitive.
QString conversionBackupPath(const QString &backup)
{
    const QString extension = QStringLiteral(".jsonl");
    const QString stem = backup.endsWith(extension) ? backup.chopped(extension.size()) : backup;
    return stem + QStringLiteral(".convert") + extension;
}

QString convertedText(const ConversionTally &tally)
{
    const QString rewritten = QStringLiteral("%1 rewritten as UTF-8.").arg(rowsText(tally.outcome.written));
    // A run can reach its end without converting: when rows were refused, the column is left
    // binary and the text says how to finish.
    if (tally.converted)
        return QStringLiteral("Converted to utf8mb4: ") + rewritten + outcomeText(tally.outcome);
    return rewritten + outcomeText(tally.outcome)
        + QStringLiteral(" The column stays in its binary type: correct the refused rows, then convert again to "
                         "finish.");
}

QString conversionStoppedText(const ConversionTally &tally, bool cancelled)
{
    // The flags are tested in the order the conversion sets out: binary tells that the first ALTER
    // ran, rewritten that the rows are done. A cancel with binary set, rewritten unset and 40 rows
    // written reads "Cancelled while rewriting rows: the column stays in its binary type; 40 rows
    // rewritten as UTF-8 stay, and the backup holds them."
    const QString how = cancelled ? QStringLiteral("Cancelled") : QStringLiteral("Stopped by an error");
    if (!tally.binary)
        return how + QStringLiteral(" before the first ALTER: the column is as it was.");
    QString text = how
        + (tally.rewritten ? QStringLiteral(" at the second ALTER") : QStringLiteral(" while rewriting rows"))
        + QStringLiteral(": the column stays in its binary type");
    if (tally.outcome.written > 0)
        text += QStringLiteral("; %1 rewritten as UTF-8 stay, and the backup holds them")
                    .arg(rowsText(tally.outcome.written));
    return text + u'.' + outcomeText(tally.outcome);
}

// Connects everything first and starts the first plan as the last step, because that plan already
// resets the model and relies on the handlers below.
RepairColumnDialog::RepairColumnDialog(const ConnectionSettings &settings, const ColumnRef &column,
                                       ErrorGuard &errors, QWidget *parent)
    : QDialog(parent), errors_(errors), settings_(settings), column_(column),
      ui_(std::make_unique<Ui::RepairColumnDialog>()), job_(*this)
{
    ui_->setupUi(this);
    ui_->TableLabel->setText(QString::fromStdString(column_.database + "." + column_.table));
    ui_->ColumnLabel->setText(QString::fromStdString(column_.column));

    QTableView *view = ui_->ChangesView;
    // setModel() gives the view a new selection model, so the connection to selectionModel() has
    // to come after it.
    view->setModel(&model_);
    view->setItemDelegate(&delegate_);
    setRowHeight(view);
    setRowHeight(ui_->FailuresView);
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &RepairColumnDialog::showSelectedRow);
    // The number of key columns comes with each plan, so the widths and resize modes are set again
    // on every reset.
    connect(&model_, &QAbstractItemModel::modelReset, this, [this] {
        // Key columns fit their heading; before and after share the rest.
        QHeaderView *header = ui_->ChangesView->horizontalHeader();
        for (int c = 0; c < model_.beforeColumn(); ++c) {
            header->setSectionResizeMode(c, QHeaderView::Interactive);
            const QString heading = model_.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            header->resizeSection(c, keyColumnWidth(header, heading));
        }
        header->setSectionResizeMode(model_.beforeColumn(), QHeaderView::Stretch);
        header->setSectionResizeMode(model_.afterColumn(), QHeaderView::Stretch);
        header->setSectionResizeMode(model_.howColumn(), QHeaderView::ResizeToContents);
        // A reset drops the current row without a signal from the selection model, so the text
        // panes must be refreshed by hand.
        showSelectedRow();
    });
    // The Write button shows the number of checked rows and is enabled by it, so it follows each
    // change of the count.
    connect(&model_, &ChangeListModel::checkedCountChanged, this, &RepairColumnDialog::updateControls);

    auto *check = new QAction(QStringLiteral("Check selected rows"), view); // owned by the view
    auto *uncheck = new QAction(QStringLiteral("Uncheck selected rows"), view);
    auto *toggle = new QAction(QStringLiteral("Check or uncheck selected rows"), view);
    toggle->setShortcut(Qt::Key_Space);
    // Space toggles rows only while the list itself has the focus; elsewhere in the dialog it
    // keeps its usual meaning.
    toggle->setShortcutContext(Qt::WidgetShortcut);
    connect(check, &QAction::triggered, this, [this] { checkSelectedRows(true); });
    connect(uncheck, &QAction::triggered, this, [this] { checkSelectedRows(false); });
    connect(toggle, &QAction::triggered, this, &RepairColumnDialog::toggleSelectedRows);
    // The shortcut works only once its action belongs to a widget, here the list.
    view->addActions({check, uncheck, toggle});

    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                               .filePath(QStringLiteral("backups"));
    // The time in the name is that of opening the dialog, not of the write; the path then stays
    // until the user edits it.
    const QString backup = defaultBackupPath(folder, column_, QDateTime::currentDateTime());
    // The edit shows the system's separators; write() and convert() turn them back before they use
    // the path.
    ui_->BackupPathEdit->setText(QDir::toNativeSeparators(backup));
    connect(ui_->BackupCheckBox, &QCheckBox::toggled, this, &RepairColumnDialog::updateControls);

    // The families go after the entries the form already has, so "Detect" keeps index 0, on which
    // methodOf() depends. A string_view need not end in a null character, hence the explicit size.
    for (const std::string_view family : MojibakeFamilies())
        ui_->FamilyComboBox->addItem(QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size())));
    // activated comes only from the user's choice, not from changes made in code, and also when
    // the same entry is picked again, which then reads the column afresh.
    connect(ui_->MethodComboBox, &QComboBox::activated, this, [this] { errors_.run([this] { plan(); }); });
    connect(ui_->FamilyComboBox, &QComboBox::activated, this, [this] { errors_.run([this] { plan(); }); });
    bindClick(ui_->WriteButton, &RepairColumnDialog::write);
    bindClick(ui_->ConvertButton, &RepairColumnDialog::convert);
    bindClick(ui_->CancelButton, &RepairColumnDialog::cancel);
    connect(ui_->BrowseButton, &QPushButton::clicked, this, [this] { ChooseBackupFile(this, *ui_->BackupPathEdit); });
    connect(ui_->CloseButton, &QPushButton::clicked, this, &RepairColumnDialog::reject);

    errors_.run([this] { plan(); });
}

// Defined here, where the Ui class is complete: the header only declares it, and the unique_ptr
// needs the whole type to delete it.
RepairColumnDialog::~RepairColumnDialog() = default;

// Each click goes through the guard, so an exception from a handler, such as the missing backup
// file in convert(), ends up there and not in Qt's event loop.
void RepairColumnDialog::bindClick(QAbstractButton *button, void (RepairColumnDialog::*handler)())
{
    connect(button, &QAbstractButton::clicked, this,
            [this, handler] { errors_.run([this, handler] { (this->*handler)(); }); });
}

void RepairColumnDialog::reject()
{
    // Closing now would hide how the change to the table ended. The finish method reports it, and
    // the user can then close the dialog.
    if (changing()) {
        cancel();
        return;
    }
    // A plan or a check changes nothing in the table, so its job is given up and the dialog
    // closes.
    job_.cancelQuietly();
    QDialog::reject();
}

// The common way into every job. onFinished runs through the guard, so a finish method may rethrow
// the worker's error. The controls are updated after job_.start(), because the Cancel button also
// depends on the job's own state.
void RepairColumnDialog::start(std::unique_ptr<ColumnWorker> worker, Stage stage,
                               void (RepairColumnDialog::*onFinished)(), const QString &activity)
{
    stage_ = stage;
    job_.start(std::move(worker), *ui_->ProgressBar, activity,
               [this, onFinished] { errors_.run([this, onFinished] { (this->*onFinished)(); }); });
    updateControls();
}

// For a method or family picked by the user: the last outcome no longer belongs to what is shown.
// These lists stay enabled while planning, so a call may come while an earlier plan still runs.
void RepairColumnDialog::plan()
{
    clearOutcome();
    startPlan();
}

// Reads the column afresh with the chosen method; the outcome of a write (the
// status line and the refused rows) stays.
void RepairColumnDialog::startPlan()
{
    // Emptying the list at once leaves no checked rows of the old plan to write while the new one
    // is read.
    model_.clear();
    ui_->CountLabel->clear();
    // The notice of a stopped conversion has to outlast new plans, since it tells how to finish
    // the column.
    if (!conversionStopped_)
        showConversion({});
    start(ColumnWorker::plan(settings_, column_, methodOf(*ui_->MethodComboBox, *ui_->FamilyComboBox)), Stage::Planning,
          &RepairColumnDialog::planFinished, QStringLiteral("Reading"));
}

void RepairColumnDialog::planFinished()
{
    // Set before anything can throw, so the controls come back however the job ended. The other
    // finish methods do the same.
    stage_ = Stage::Idle;
    updateControls();
    try {
        // A cancelled job surfaces here as EAbort, handled below; other errors leave through the
        // guard that start() wrapped around this method.
        ColumnPlan plan = job_.worker().takePlan();
        if (const auto stored = job_.worker().storedBytes(); stored && stored->utf8Bytes > 0 && !conversionStopped_)
            showConversion(storedBytesText(*stored));
        // The texts are built before the plan is moved into the model, as its fields cannot be
        // relied on afterwards.
        QString count = wouldChangeText(plan.changes.size(), plan.rows);
        // The family that decided the values two families repair alike.
        if (!plan.columnFamily.empty())
            count += QStringLiteral(". Column's family: ") + QString::fromStdString(plan.columnFamily);
        if (plan.serialized.count > 0)
            count += QStringLiteral(". ") + serializedLeftText(plan.serialized.count);
        ui_->CountLabel->setText(count);
        model_.setPlan(std::move(plan));
        // Selecting the first row makes it current, which fills the before and after panes.
        if (model_.rowCount() > 0)
            ui_->ChangesView->selectRow(0);
    } catch (const EAbort &) {
        // When this plan followed a write, the status line already tells that write's outcome,
        // which matters more than the cancelled reading.
        if (ui_->StatusLabel->text().isEmpty())
            ui_->StatusLabel->setText(QStringLiteral("Cancelled."));
    }
    // The first call saw the emptied list; this one counts the checked rows of the new plan.
    updateControls();
}

void RepairColumnDialog::write()
{
    if (stage_ != Stage::Idle || model_.checkedCount() == 0)
        return;
    WriteOptions options;
    // The file is prepared before clearOutcome(): if that throws, no job starts and the last
    // outcome stays on the screen. An unchecked box leaves the path empty, which stands for no
    // backup.
    if (ui_->BackupCheckBox->isChecked())
        options.backupPath = PreparedBackupFile(QDir::fromNativeSeparators(ui_->BackupPathEdit->text().trimmed()));
    clearOutcome();
    // Kept for writeFinished(), whose texts say whether the backup holds the rows that stayed.
    backedUp_ = !options.backupPath.empty();
    // The worker gets the plan on the screen together with the flags of its checked rows, so what
    // is written is what the user saw.
    start(ColumnWorker::write(settings_, column_, model_.sharedPlan(), model_.checkedFlags(), options),
          Stage::Writing, &RepairColumnDialog::writeFinished, QStringLiteral("Writing"));
}

void RepairColumnDialog::writeFinished()
{
    stage_ = Stage::Idle;
    updateControls();
    // Taken before rethrowError(), because a cancelled or failed write has counts and refused rows
    // to show as well. The key names come from the model's plan, which startPlan() would clear.
    const WriteResult result = job_.worker().writeResult();
    showFailures(result, model_.plan().keyColumns);
    try {
        job_.worker().rethrowError();
    } catch (const EMissingPrivilege &e) {
        // Refused before the first write: nothing to read again, and no
        // fault of the program's.
        ui_->StatusLabel->setText(QString::fromStdString(e.message()));
        return;
    } catch (const EAbort &) {
        ui_->StatusLabel->setText(cancelledText(result, backedUp_));
        // With no row written, the list still matches what was read, so neither writeEnded() nor a
        // new plan follows.
        if (result.written == 0)
            return; // the plan stays, to write later
        emit writeEnded();
        // startPlan() rather than plan(), which would wipe the status line just set.
        startPlan();
        return;
    } catch (...) {
        ui_->StatusLabel->setText(failedText(result, backedUp_));
        // The server may have taken the commit before the connection broke:
        // whatever happened, the window shows what it holds now. The plan
        // stays: reading the column again could fail in turn while the error
        // is still on the screen.
        emit writeEnded();
        // Rethrown for the guard once the status line and the listeners are up to date.
        throw;
    }
    ui_->StatusLabel->setText(wroteText(result));
    emit writeEnded();
    // What is left: the rows left out, those changed on the server, and
    // those it refused.
    startPlan();
}

// Plans the conversion afresh: the notice's counts may be old by now, and the
// checks must hold when it runs. A conversion that stopped is found again in
// its own backup, whatever the backup setting says now.
void RepairColumnDialog::convert()
{
    if (stage_ != Stage::Idle)
        return;
    if (!conversionStopped_) {
        const QString backup = QDir::fromNativeSeparators(ui_->BackupPathEdit->text().trimmed());
        // A write may go without a backup, a conversion may not: an unfinished one can only be
        // completed or undone from that file.
        if (!ui_->BackupCheckBox->isChecked() || backup.isEmpty())
            throw EInOutError("A conversion keeps a backup: check \"Keep a backup\" and choose its file.");
        // A fresh request drops whatever the previous one held. It stays in a member because the
        // plan, the confirmation, the run and a later resumption all use it.
        conversionRequest_ = ConvertRequest{};
        conversionRequest_.table = column_.table;
        conversionRequest_.columns = {column_.column};
        // The path is derived from the write's, so the two backups never share a file.
        conversionRequest_.backupPath = PreparedBackupFile(conversionBackupPath(backup));
    }
    clearOutcome();
    start(ColumnWorker::planConversion(settings_, conversionRequest_), Stage::Checking,
          &RepairColumnDialog::conversionPlanned, QStringLiteral("Checking"));
}

void RepairColumnDialog::conversionPlanned()
{
    stage_ = Stage::Idle;
    updateControls();
    ConversionPlan plan;
    try {
        plan = job_.worker().takeConversionPlan();
    } catch (const EAbort &) {
        ui_->StatusLabel->setText(QStringLiteral("Cancelled."));
        return;
    }
    // The confirmation shows this plan and the worker receives the same one, so what the user
    // accepts is what runs. It is const because both may hold it.
    conversion_ = std::make_shared<const ConversionPlan>(std::move(plan));
    auto *confirmation = new ConvertColumnDialog(*conversion_, conversionRequest_, this); // owned by the dialog
    confirmation->setAttribute(Qt::WA_DeleteOnClose);
    connect(confirmation, &QDialog::accepted, this, [this] { errors_.run([this] { startConversion(); }); });
    // open() returns at once and blocks only this window, so the run starts from the accepted
    // signal. Rejecting it leaves the table untouched.
    confirmation->open();
}

void RepairColumnDialog::startConversion()
{
    // The confirmation cannot accept a refused plan; the worker would refuse it too.
    if (stage_ != Stage::Idle || !conversion_ || conversion_->refused())
        return;
    // Comes before the worker starts, so that directly connected listeners have ended their
    // transactions by the time the ALTER needs its lock.
    emit tableAltering();
    start(ColumnWorker::convert(settings_, conversionRequest_, conversion_), Stage::Converting,
          &RepairColumnDialog::conversionFinished, QStringLiteral("Converting"));
}

void RepairColumnDialog::conversionFinished()
{
    stage_ = Stage::Idle;
    updateControls();
    const ConversionTally tally = job_.worker().conversionTally();
    // The key names are those of the conversion's plan, not of the repair plan in the model.
    showFailures(tally.outcome, conversion_->keyColumns);
    try {
        job_.worker().rethrowError();
    } catch (const EMissingPrivilege &e) {
        ui_->StatusLabel->setText(QString::fromStdString(e.message()));
        // Every way out passes through conversionEnded(), even this one: it decides from the tally
        // whether the table was touched.
        conversionEnded(tally);
        return;
    } catch (const EAbort &) {
        ui_->StatusLabel->setText(conversionStoppedText(tally, true));
        conversionEnded(tally);
        return;
    } catch (...) {
        // The status and the stopped state are settled before the rethrow, so the window is
        // already right when the guard handles the error.
        ui_->StatusLabel->setText(conversionStoppedText(tally, false));
        conversionEnded(tally);
        throw;
    }
    ui_->StatusLabel->setText(convertedText(tally));
    conversionEnded(tally);
}

// Once the first ALTER ran the table is no longer what the window read. A
// converted column is read again, now utf8mb4, for what a repair still
// changes; one left in its binary type is no text to repair until a
// conversion from the same backup finishes it.
void RepairColumnDialog::conversionEnded(const ConversionTally &tally)
{
    if (!tally.binary)
        return;
    // This must precede startPlan(), which hides the notice only when no conversion is stopped.
    // With binary set and converted unset it becomes true, and the next convert() reuses the
    // stored request.
    conversionStopped_ = !tally.converted;
    emit writeEnded();
    if (!conversionStopped_) {
        startPlan();
        return;
    }
    // The rows listed were read before the ALTER; clearing them also disables the Write button.
    model_.clear();
    ui_->CountLabel->clear();
    showConversion(QStringLiteral("The column is in its binary type until its conversion finishes: converting it "
                                  "again finishes it from its backup; kelmora-cli restore of that backup puts it "
                                  "back."));
}

void RepairColumnDialog::showConversion(const QString &text)
{
    ui_->ConversionLabel->setText(text);
    ui_->ConversionPanel->setVisible(!text.isEmpty());
}

void RepairColumnDialog::clearOutcome()
{
    ui_->StatusLabel->clear();
    // An empty result hides the panel of refused rows.
    showFailures({}, {});
}

// The refused rows the write kept, with their key and the server's message;
// the list shows only when there are some.
void RepairColumnDialog::showFailures(const WriteResult &result, const std::vector<std::string> &keyColumns)
{
    QTableWidget *view = ui_->FailuresView;
    view->clear();
    // clear() removes items and headings but keeps the table's size, so the rows are dropped
    // separately.
    view->setRowCount(0);
    ui_->FailuresPanel->setVisible(!result.failures.empty());
    if (result.failures.empty())
        return;
    ui_->FailuresCaption->setText(refusedCaption(result));
    QStringList headings;
    for (const std::string &name : keyColumns)
        headings << QString::fromStdString(name);
    headings << QStringLiteral("Reason");
    // The reason follows the keys: with two key columns, they take columns 0 and 1 and the reason
    // takes 2.
    const int reasonColumn = static_cast<int>(keyColumns.size());
    // The column count is set first because labels beyond it would be ignored.
    view->setColumnCount(static_cast<int>(headings.size()));
    view->setHorizontalHeaderLabels(headings);
    view->setRowCount(static_cast<int>(result.failures.size()));
    for (int row = 0; row < view->rowCount(); ++row) {
        const FailedRow &failure = result.failures[static_cast<std::size_t>(row)];
        // Both limits count: a key with fewer parts than there are key columns leaves its last
        // cells empty.
        for (int column = 0; column < reasonColumn && column < static_cast<int>(failure.key.size()); ++column)
            view->setItem(row, column,
                          new QTableWidgetItem(QString::fromStdString(failure.key[static_cast<std::size_t>(column)])));
        const QString message = QString::fromStdString(failure.message);
        auto *reason = new QTableWidgetItem(message); // owned by the view, as the keys
        // The tooltip shows the whole message where the cell cuts it off.
        reason->setToolTip(message);
        view->setItem(row, reasonColumn, reason);
    }
    QHeaderView *header = view->horizontalHeader();
    for (int column = 0; column < reasonColumn; ++column) {
        view->resizeColumnToContents(column);
        // The wider of content and heading wins: content of 30 pixels under a short heading still
        // gets 72.
        header->resizeSection(column, std::max(header->sectionSize(column), keyColumnWidth(header, headings[column])));
    }
}

void RepairColumnDialog::cancel()
{
    // The stage stays as it is until the finish method runs; the update only disables the Cancel
    // button while the job winds down.
    if (job_.cancel())
        updateControls();
}

void RepairColumnDialog::showSelectedRow()
{
    const QModelIndex current = ui_->ChangesView->selectionModel()->currentIndex();
    const auto show = [](QPlainTextEdit *pane, const QString &text, const QList<TextSpan> &spans, const QColor &tint) {
        pane->setPlainText(text);
        QList<QTextEdit::ExtraSelection> marks;
        // Extra selections tint the text without changing the document. A span with start 4 and
        // length 2 covers positions 4 to 6, the fifth and sixth characters.
        for (const TextSpan &span : spans) {
            QTextEdit::ExtraSelection mark;
            mark.cursor = QTextCursor(pane->document());
            mark.cursor.setPosition(static_cast<int>(span.start));
            mark.cursor.setPosition(static_cast<int>(span.start + span.length), QTextCursor::KeepAnchor);
            mark.format.setBackground(tint);
            marks.push_back(mark);
        }
        // Replaces the former list as a whole, so an empty one removes the old marks.
        pane->setExtraSelections(marks);
    };
    // Without a current row, as after a reset, both panes are emptied so that no text of the old
    // plan remains.
    if (!current.isValid()) {
        show(ui_->BeforeText, {}, {}, {});
        show(ui_->AfterText, {}, {}, {});
        return;
    }
    const int row = current.row();
    const ChangedSpans &spans = model_.spans(row);
    show(ui_->BeforeText, model_.before(row), spans.before, removedTint());
    show(ui_->AfterText, model_.after(row), spans.after, addedTint());
}

void RepairColumnDialog::checkSelectedRows(bool checked)
{
    QList<int> rows;
    for (const QModelIndex &index : ui_->ChangesView->selectionModel()->selectedRows())
        rows.push_back(index.row());
    model_.setChecked(rows, checked);
}

void RepairColumnDialog::toggleSelectedRows()
{
    const QModelIndexList selected = ui_->ChangesView->selectionModel()->selectedRows();
    // A mixed selection is checked first: with 2 of 3 rows checked, one press checks all three and
    // the next unchecks them. An empty selection passes the test, but then there is no row to
    // change.
    const bool allChecked = std::all_of(selected.begin(), selected.end(),
                                        [this](const QModelIndex &index) { return model_.isChecked(index.row()); });
    checkSelectedRows(!allChecked);
}

// Works everything out afresh from the current state, so call it after any change to the stage,
// the checked rows or the job.
void RepairColumnDialog::updateControls()
{
    // A plan or check locks only the buttons that start a job; a write or conversion also freezes
    // the method, the list and the backup settings.
    const bool writing = changing();
    const bool running = stage_ != Stage::Idle;
    ui_->MethodComboBox->setEnabled(!writing);
    // The families are those of any double encoding, not of the fixed list.
    ui_->FamilyComboBox->setEnabled(!writing && ui_->MethodComboBox->currentIndex() == 0);
    ui_->ChangesView->setEnabled(!writing);
    ui_->BackupCheckBox->setEnabled(!writing);
    ui_->BackupPathEdit->setEnabled(!writing && ui_->BackupCheckBox->isChecked());
    ui_->BrowseButton->setEnabled(!writing && ui_->BackupCheckBox->isChecked());
    ui_->WriteButton->setText(writeButtonText(model_.checkedCount()));
    ui_->WriteButton->setEnabled(!running && model_.checkedCount() > 0);
    ui_->ConvertButton->setEnabled(!running);
    ui_->CloseButton->setEnabled(!writing);
    ui_->ProgressBar->setVisible(running);
    ui_->CancelButton->setVisible(running);
    // One cancel is enough: the button stays visible but disabled until the job has ended.
    ui_->CancelButton->setEnabled(running && !job_.cancelling());
}

} // namespace kelmora
