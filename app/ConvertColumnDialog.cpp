/*
 * Turns a finished conversion plan into the plain texts of a confirmation dialog and shows them.
 * Each text comes from a free function that reads the plan, and for some the request too, so it
 * can be built without the dialog. The constructor calls these functions once and nothing is
 * refreshed afterwards. The dialog converts nothing itself: its result is the accept or reject of
 * its two buttons, and a refused plan leaves Convert disabled.
 */
#include "ConvertColumnDialog.h"

#include "ColumnConversion.h"
#include "ui_ConvertColumnDialog.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLocale>
#include <QPushButton>

namespace kelmora {

namespace {

// Groups digits as the default locale does, so 1234567 reads 1,234,567 in English. The cast
// settles the overload of toString whatever type std::uint64_t is on the platform.
QString number(std::uint64_t n)
{
    return QLocale().toString(static_cast<qulonglong>(n));
}

QString text(const std::string &utf8)
{
    return QString::fromStdString(utf8);
}

QString keyText(const std::vector<std::string> &keyColumns, const std::vector<std::string> &key)
{
    QStringList parts;
    // Stops at the shorter of the two lists, so a key with fewer values than columns is never read
    // past its end. Columns a, b with values 1, 2 give "a=1, b=2".
    for (std::size_t i = 0; i < keyColumns.size() && i < key.size(); ++i)
        parts << text(keyColumns[i]) + u'=' + text(key[i]);
    return parts.join(QStringLiteral(", "));
}

QString keyIndexText(const ConversionPlan &plan)
{
    QStringList columns;
    for (const std::string &column : plan.keyColumns)
        columns << text(column);
    // Only the name "PRIMARY" goes without the UNIQUE prefix: "PRIMARY (id)", but "UNIQUE uq (a,
    // b)" for a key uq.
    return (plan.keyName == "PRIMARY" ? QString() : QStringLiteral("UNIQUE ")) + text(plan.keyName)
        + QStringLiteral(" (") + columns.join(QStringLiteral(", ")) + u')';
}

QString sized(std::uint64_t bytes)
{
    return QLocale().formattedDataSize(static_cast<qint64>(bytes));
}

// A statement of several lines keeps its indent on each.
void addIndented(QStringList &lines, const std::string &statement, const QString &indent)
{
    // Splitting an empty text yields one empty line, so without this return a check that has no
    // statement would add a line of bare indent.
    if (statement.empty())
        return;
    for (const QString &line : text(statement).split(u'\n'))
        lines << indent + line;
}

} // namespace

QString conversionSummaryText(const ConversionPlan &plan)
{
    // One arg() call with all the values fills the markers in a single pass. Chained calls would
    // also replace a marker such as %2 that happens to stand in a table's name.
    return QStringLiteral("%1: %2 rows, %3 of data and indexes (%4). Key: %5")
        .arg(text(plan.table), number(plan.rows), sized(plan.tableBytes), text(plan.engine), keyIndexText(plan));
}

QString conversionColumnsText(const ConversionPlan &plan)
{
    QStringList lines;
    for (const ColumnConversionPlan &column : plan.columns) {
        const ColumnDefinition &original = column.column.original;
        const QString charset = text(original.charset);
        if (!lines.isEmpty())
            lines << QString();
        // A collation without a utf8mb4 counterpart takes the server's default, said so.
        const bool byDefault = TargetCollation(original.collation, "").empty();
        lines << QStringLiteral("%1 %2 %3 (%4) → utf8mb4 (%5%6)")
                     .arg(text(original.name), text(original.type), charset, text(original.collation),
                          text(column.column.collation),
                          byDefault ? QStringLiteral(", the server's default for utf8mb4") : QString());
        if (column.resumed)
            lines << QStringLiteral("Found in its binary type (%1) from a conversion that stopped: this run "
                                    "finishes it.")
                         .arg(text(column.column.binaryType));
        // The two non-ASCII counts are treated in opposite ways: UTF-8 bytes stay and only their
        // reading changes, while the other text keeps its reading and gets new bytes. The examples
        // below follow from that.
        lines << QStringLiteral("UTF-8 bytes %1 (kept as they are), %2 text %3 (rewritten as UTF-8), ASCII %4, "
                                "NULL %5.")
                     .arg(number(column.utf8Bytes), charset, number(column.singleByte), number(column.ascii),
                          number(column.nulls));
        if (!column.utf8Examples.empty())
            lines << QStringLiteral("UTF-8 bytes, as they read now and once converted:");
        // Both readings are shown because they differ: the bytes C3 A9 read as "Ã©" in latin1 and
        // as "é" in UTF-8.
        for (const PlannedChange &row : column.utf8Examples)
            lines << QStringLiteral("  %1: %2  →  %3")
                         .arg(keyText(plan.keyColumns, row.key), text(row.before), text(row.after));
        if (!column.singleByteExamples.empty())
            lines << QStringLiteral("%1 text, the same before and after:").arg(charset);
        // One reading is enough here, since the rewrite changes the bytes and not the text.
        for (const PlannedChange &row : column.singleByteExamples)
            lines << QStringLiteral("  %1: %2").arg(keyText(plan.keyColumns, row.key), text(row.after));
    }
    return lines.join(u'\n');
}

QString conversionChecksText(const ConversionPlan &plan)
{
    if (plan.checks.empty())
        return QStringLiteral("None.");
    QStringList lines;
    for (const ConversionCheck &check : plan.checks) {
        lines << (check.refusal ? QStringLiteral("REFUSED: ") : QStringLiteral("Warning: ")) + text(check.message);
        addIndented(lines, check.statement, QStringLiteral("    "));
    }
    return lines.join(u'\n');
}

QString conversionStatementsText(const ConversionPlan &plan, const ConvertRequest &request)
{
    // Adds up the planned changes of all columns: 2 in one and 3 in another give 5.
    std::uint64_t rewrite = 0;
    for (const ColumnConversionPlan &column : plan.columns)
        rewrite += column.changes.size();
    // The lines follow the order of the run: lock wait, ALTER to binary, rewriting of rows, ALTER
    // to text. What is not a single statement to run, the rewriting or an ALTER already done,
    // appears as an SQL comment.
    QStringList lines{text(plan.lockWaitStatement) + u';'};
    if (plan.resumed())
        lines << QStringLiteral("-- (the first ALTER ran before: the columns are binary)");
    else
        lines << text(plan.toBinary) + u';';
    lines << QStringLiteral("-- %1 rewritten as UTF-8 in chunks of about %2 s, each guarded by its old bytes "
                            "and backed up before it commits")
                 .arg(rewrite == 1 ? QStringLiteral("1 row") : number(rewrite) + QStringLiteral(" rows"),
                      QLocale().toString(request.chunkTime));
    lines << text(plan.toText) + u';';
    return lines.join(u'\n');
}

QString tableCopyText(const ConversionPlan &plan, const ConvertRequest &request)
{
    // The timeout goes through QString::number, which adds no group separators: 3600 stays 3600.
    // The size is formatted for the locale.
    return QStringLiteral("Each ALTER copies the table (%1) and blocks writes to it while it runs; a replica applies "
                          "it as one long statement. Each waits at most %2 s for the table's metadata lock.")
        .arg(sized(plan.tableBytes), QString::number(request.lockWaitTimeout));
}

ConvertColumnDialog::ConvertColumnDialog(const ConversionPlan &plan, const ConvertRequest &request, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ConvertColumnDialog>())
{
    // Creates the widgets, so it must come before any use of ui_'s members.
    ui_->setupUi(this);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (QPlainTextEdit *pane : {ui_->ColumnText, ui_->ChecksText, ui_->StatementsText})
        pane->setFont(fixed);
    ui_->SummaryLabel->setText(conversionSummaryText(plan));
    ui_->ColumnText->setPlainText(conversionColumnsText(plan));
    ui_->ChecksText->setPlainText(conversionChecksText(plan));
    ui_->StatementsText->setPlainText(conversionStatementsText(plan, request));
    ui_->TableCopyLabel->setText(tableCopyText(plan, request));
    // The path is held as bytes in the encoding of file names, hence decodeName rather than the
    // UTF-8 conversion used for the other texts.
    ui_->BackupLabel->setText(
        QStringLiteral("Backup: %1 (the columns' old definitions and every rewritten row's old bytes; "
                       "kelmora-cli restore puts them back)")
            .arg(QDir::toNativeSeparators(QFile::decodeName(QByteArray::fromStdString(request.backupPath)))));
    // The label and the button follow the same refused(), so a disabled Convert always comes with
    // its explanation.
    ui_->RefusalLabel->setVisible(plan.refused());
    ui_->ConvertButton->setEnabled(!plan.refused());
    connect(ui_->ConvertButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here because the header only declares Ui::ConvertColumnDialog, and the unique_ptr needs
// the complete type to delete it.
ConvertColumnDialog::~ConvertColumnDialog() = default;

} // namespace kelmora
