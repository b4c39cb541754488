#include "settings_kit/multi_select_model.h"

MultiSelectItemModel::MultiSelectItemModel(QObject* parent)
    : QAbstractListModel(parent), selectedIds_(std::make_shared<QStringList>())
{
}

MultiSelectItemModel::Matcher::Matcher(const QString& text) : keyword(text)
{
    if (keyword.isEmpty())
        return;
    pattern = QRegularExpression(
        keyword, QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    usePattern = pattern.isValid();
    if (usePattern)
        pattern.optimize();
}

bool MultiSelectItemModel::Matcher::operator()(const MultiSelectScreenDateItem& item) const
{
    if (keyword.isEmpty())
        return true;
    if (usePattern)
        return pattern.match(item.id).hasMatch() || pattern.match(item.name).hasMatch();
    return item.id.contains(keyword, Qt::CaseInsensitive) || item.name.contains(keyword, Qt::CaseInsensitive);
}

void MultiSelectItemModel::setSelectedIds(std::shared_ptr<QStringList> selectedIds)
{
    beginResetModel();
    selectedIds_ = selectedIds ? std::move(selectedIds) : std::make_shared<QStringList>();
    endResetModel();
}

void MultiSelectItemModel::setItems(QList<MultiSelectScreenDateItem> items)
{
    beginResetModel();
    items_ = std::move(items);
    search_.clear();
    rebuildShown();
    endResetModel();
}

void MultiSelectItemModel::setSearch(const QString& keyword)
{
    const QString cut = keyword.left(kMaxSearchLength);
    if (cut == search_)
        return;
    beginResetModel();
    search_ = cut;
    rebuildShown();
    endResetModel();
}

void MultiSelectItemModel::rebuildShown()
{
    shown_.clear();
    shown_.reserve(items_.size());
    const Matcher matches(search_);
    for (int i = 0; i < items_.size(); ++i)
        if (matches(items_[i]))
            shown_.append(i);
}

void MultiSelectItemModel::toggle(int row)
{
    if (row < 0 || row >= shown_.size())
        return;
    const QString& id = shownItem(row).id;
    if (selectedIds_->contains(id))
        selectedIds_->removeOne(id);
    else
        selectedIds_->append(id);
    const QModelIndex cell = index(row);
    Q_EMIT dataChanged(cell, cell, {CheckedRole});
}

int MultiSelectItemModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(shown_.size());
}

QVariant MultiSelectItemModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= shown_.size())
        return {};
    const MultiSelectScreenDateItem& item = shownItem(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return item.name;
        case IdRole:
            return item.id;
        case ColorRole:
            return item.color ? QVariant(*item.color) : QVariant();
        case CheckedRole:
            return selectedIds_->contains(item.id);
        default:
            return {};
    }
}
