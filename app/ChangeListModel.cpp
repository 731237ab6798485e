/*
 * Presents an unchanging ColumnPlan as a table and keeps the part a user can alter, one check flag
 * a row, beside it. setPlan() swaps the plan, the flags, their count and the span cache within one
 * model reset, so that a row number means the same change in each of them. Texts are made from
 * UTF-8 on demand, and the spans are computed from those same texts.
 */
#include "ChangeListModel.h"

#include <algorithm>

namespace kelmora {

QString shownValue(const std::string &utf8)
{
    QString text = QString::fromStdString(utf8);
    // CR LF has to go first; otherwise the next step would turn each pair into two LFs.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

ChangeListModel::ChangeListModel(QObject *parent, bool checkable)
    : QAbstractTableModel(parent), checkable_(checkable), plan_(std::make_shared<const ColumnPlan>())
{
}

void ChangeListModel::setPlan(ColumnPlan plan)
{
    beginResetModel();
    // A new object replaces the old one, so a holder of sharedPlan() keeps the plan it took.
    plan_ = std::make_shared<const ColumnPlan>(std::move(plan));
    checked_.assign(plan_->changes.size(), 1);
    checkedCount_ = plan_->changes.size();
    // The cache knows spans by row number alone and would give the old plan's spans for the new
    // rows.
    spans_.clear();
    endResetModel();
    emit checkedCountChanged(checkedCount_);
}

void ChangeListModel::clear()
{
    setPlan({});
}

// Rows already in the wanted state are passed over, so a row listed twice counts once and a call
// that changes nothing emits no signal. Each row must lie within the plan.
void ChangeListModel::setChecked(const QList<int> &rows, bool checked)
{
    int first = rowCount();
    int last = -1;
    for (int row : rows) {
        char &flag = checked_[static_cast<std::size_t>(row)];
        if ((flag != 0) == checked)
            continue;
        flag = checked ? 1 : 0;
        checked ? ++checkedCount_ : --checkedCount_;
        first = std::min(first, row);
        last = std::max(last, row);
    }
    if (last < 0)
        return;
    // One signal covers the lowest to the highest changed row: changing rows 3 and 9 reports 3 to
    // 9.
    emit dataChanged(index(first, 0), index(last, 0), {Qt::CheckStateRole});
    emit checkedCountChanged(checkedCount_);
}

QString ChangeListModel::before(int row) const
{
    return shownValue(change(row).before);
}

QString ChangeListModel::after(int row) const
{
    return shownValue(change(row).after);
}

// The reference holds only while the cache keeps the row: a later call for another row may evict
// it, and setPlan() clears it.
const ChangedSpans &ChangeListModel::spans(int row) const
{
    if (ChangedSpans *cached = spans_.object(row))
        return *cached;
    auto *computed = new ChangedSpans(changedSpans(before(row), after(row)));
    spans_.insert(row, computed); // the cache owns it
    return *computed;
}

int ChangeListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(plan_->changes.size());
}

// The key columns come first and set where the others fall: with a key of two columns, Before is
// 2, After 3 and How 4, which makes 5 columns.
int ChangeListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : howColumn() + 1;
}

QVariant ChangeListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const int row = index.row();
    const int column = index.column();
    if (role == Qt::CheckStateRole && column == 0 && checkable_)
        return isChecked(row) ? Qt::Checked : Qt::Unchecked;
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    if (column < beforeColumn())
        return QString::fromStdString(change(row).key[static_cast<std::size_t>(column)]);
    if (column == howColumn())
        return QString::fromStdString(change(row).how);
    const QString value = column == beforeColumn() ? before(row) : after(row);
    // Tool tips show a long value's start; the pane below shows all of it.
    constexpr qsizetype TipLength = 500;
    return role == Qt::ToolTipRole && value.size() > TipLength ? value.left(TipLength) + u'…' : value;
}

bool ChangeListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole || !checkable_)
        return false;
    setChecked({index.row()}, static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked);
    return true;
}

QVariant ChangeListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section < beforeColumn())
        return QString::fromStdString(plan_->keyColumns[static_cast<std::size_t>(section)]);
    if (section == howColumn())
        return tr("How");
    return section == beforeColumn() ? tr("Before") : tr("After");
}

Qt::ItemFlags ChangeListModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 0 && checkable_)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

} // namespace kelmora
