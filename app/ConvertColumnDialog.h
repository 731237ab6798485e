#pragma once

#include "ConvertJob.h"

#include <QDialog>

#include <memory>

namespace Ui {
class ConvertColumnDialog;
}

namespace kelmora {

// Asks before a column is converted to utf8mb4, showing what the command
// line's dry run shows: the counts and examples of each kind of stored bytes,
// the checks (a refusal disables Convert and gives the statement to run
// instead), the exact statements, and that each ALTER copies the table and
// blocks writes to it. Accepted: the conversion is to run.
class ConvertColumnDialog : public QDialog {
    Q_OBJECT

public:
    ConvertColumnDialog(const ConversionPlan &plan, const ConvertRequest &request, QWidget *parent = nullptr);
    ~ConvertColumnDialog() override;

    Ui::ConvertColumnDialog &controls() const { return *ui_; }

private:
    std::unique_ptr<Ui::ConvertColumnDialog> ui_;
};

// The texts the dialog shows.
// "t: 6 rows, 16 KiB of data and indexes (InnoDB). Key: PRIMARY (id)"
QString conversionSummaryText(const ConversionPlan &plan);
// Each column's definition before and after, its counts and examples.
QString conversionColumnsText(const ConversionPlan &plan);
// "REFUSED: …" or "Warning: …", each with its statement indented below.
QString conversionChecksText(const ConversionPlan &plan);
QString conversionStatementsText(const ConversionPlan &plan, const ConvertRequest &request);
QString tableCopyText(const ConversionPlan &plan, const ConvertRequest &request);

} // namespace kelmora
