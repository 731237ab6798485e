#pragma once

#include "ChangedSpans.h"
#include "ColumnJob.h"

#include <QAbstractTableModel>
#include <QCache>

#include <cstdint>
#include <memory>
#include <vector>

namespace kelmora {

// The rows a repair would change, one line each: a check box (on: write this
// row) on the first column, the values of the primary key, then the value
// before and after the repair, and how the repair came about. Before and after are shown with every line
// break as one LF, as the detail panes and the spans use them.
class ChangeListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // Without `checkable`, the rows have no check box: a list of what a job
    // would change, every row of which it writes.
    explicit ChangeListModel(QObject *parent = nullptr, bool checkable = true);

    // Shows a new plan, every row checked.
    void setPlan(ColumnPlan plan);
    void clear();

    const ColumnPlan &plan() const noexcept { return *plan_; }
    // The plan as a worker may keep it while the list shows another.
    std::shared_ptr<const ColumnPlan> sharedPlan() const noexcept { return plan_; }
    int beforeColumn() const noexcept { return static_cast<int>(plan_->keyColumns.size()); }
    int afterColumn() const noexcept { return beforeColumn() + 1; }
    int howColumn() const noexcept { return afterColumn() + 1; }

    std::uint64_t checkedCount() const noexcept { return checkedCount_; }
    bool isChecked(int row) const { return checked_[static_cast<std::size_t>(row)] != 0; }
    void setChecked(const QList<int> &rows, bool checked);
    // One flag a change, in the plan's order: non-zero where it is checked.
    const std::vector<char> &checkedFlags() const noexcept { return checked_; }

    // A row's values as shown, and where they differ.
    QString before(int row) const;
    QString after(int row) const;
    const ChangedSpans &spans(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void checkedCountChanged(quint64 count);

private:
    const PlannedChange &change(int row) const { return plan_->changes[static_cast<std::size_t>(row)]; }

    bool checkable_;
    std::shared_ptr<const ColumnPlan> plan_;
    std::vector<char> checked_;
    std::uint64_t checkedCount_ = 0;
    // Spans of the rows painted lately; a long list is never diffed whole.
    mutable QCache<int, ChangedSpans> spans_{4096};
};

// A value as the list and the panes show it: UTF-8 made text, each CR LF or
// lone CR turned into LF.
QString shownValue(const std::string &utf8);

} // namespace kelmora
