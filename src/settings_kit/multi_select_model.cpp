/*
 * Keeps the searchable choices and derives each tick from a shared list of chosen ids. A search
 * becomes a Matcher given to the base class as its filter, while toggling edits the id list and
 * refreshes the row by its id. Ids that match no item are left alone in the list.
 */
#include "settings_kit/multi_select_model.h"

MultiSelectItemModel::MultiSelectItemModel(QObject* parent)
    : KeyedRowModel([](const MultiSelectScreenDateItem& item) { return item.id; },
                    [](const MultiSelectScreenDateItem& item) { return item.name; }, parent),
      selectedIds_(std::make_shared<QStringList>())
{
}

MultiSelectItemModel::Matcher::Matcher(const QString& text) : keyword(text)
{
    if (keyword.isEmpty())
        return;
    pattern = QRegularExpression(
        keyword, QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    // An unfinished pattern such as "[" is invalid and falls back to plain text search, so typing
    // one never empties the list through a pattern error.
    usePattern = pattern.isValid();
    // Compiles the pattern up front, since it is then run against item after item.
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
    // Never left null, as toggle and data dereference it unchecked.
    selectedIds_ = selectedIds ? std::move(selectedIds) : std::make_shared<QStringList>();
    refreshAll();
}

void MultiSelectItemModel::setItems(QList<MultiSelectScreenDateItem> items)
{
    // The old search goes first, so new rows never meet the old filter. Clearing search_ also lets
    // the same keyword be applied again, which setSearch would otherwise skip as unchanged.
    search_.clear();
    setFilter({});
    setRows(std::move(items));
}

void MultiSelectItemModel::setSearch(const QString& keyword)
{
    const QString cut = keyword.left(kMaxSearchLength);
    if (cut == search_)
        return;
    search_ = cut;
    if (cut.isEmpty())
        setFilter({});
    else
        setFilter(Matcher(cut));
}

void MultiSelectItemModel::toggle(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    const QString id = shownItem(row).id;
    if (selectedIds_->contains(id))
        selectedIds_->removeOne(id);
    else
        selectedIds_->append(id);
    // The tick is not stored in the row, so the change must be announced by hand.
    refresh(id);
}

QVariant MultiSelectItemModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const MultiSelectScreenDateItem& item = shownItem(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return item.name;
        case IdRole:
            return item.id;
        case ColorRole:
            // An invalid value tells the delegate to use the palette's text colour.
            return item.color ? QVariant(*item.color) : QVariant();
        case CheckedRole:
            return selectedIds_->contains(item.id);
        default:
            return KeyedRowModel::data(index, role);
    }
}
