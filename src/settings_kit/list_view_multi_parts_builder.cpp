/*
 * Shows a list whose rows are measured and painted by a builder carried in each item. New items or
 * a new filter go through the view to the model, which measures the shown rows once and stores
 * their heights; the delegate then answers size requests from that store and calls the builder to
 * paint. After either change the view also has to take over whether all heights are equal.
 */
#include "settings_kit/list_view_multi_parts_builder.h"

#include <QPainter>

namespace {

// A row without a builder still has its divider below it.
constexpr int kMultiPartsDividerHeight = 1;

// A builder height of 40 gives 41; a negative height or a missing builder gives 1, the divider
// alone.
int multiPartsRowHeight(const ListViewMultiPartsItem& item, int index)
{
    const int own = item.builder ? item.builder->height(item.data, index, item.number) : 0;
    return std::max(0, own) + kMultiPartsDividerHeight;
}

}  // namespace

ListViewMultiPartsModel::ListViewMultiPartsModel(QObject* parent)
    : KeyedRowModel([](const ListViewMultiPartsItem& item) { return item.key; },
                    [](const ListViewMultiPartsItem& item) { return item.data.toString(); }, parent)
{
}

void ListViewMultiPartsModel::setItems(QList<ListViewMultiPartsItem> items)
{
    // An item without a key gets its position, so the third becomes "2"; such a key changes when
    // items are inserted before it.
    for (int i = 0; i < items.size(); ++i)
        if (items[i].key.isEmpty())
            items[i].key = QString::number(i);
    setRows(std::move(items));
    measure();
}

void ListViewMultiPartsModel::setFilter(Filter filter)
{
    KeyedRowModel::setFilter(std::move(filter));
    measure();
}

// Has to run after the rows or the filter change, since `heights_` is indexed by shown row, not by
// position in the full list.
void ListViewMultiPartsModel::measure()
{
    heights_.clear();
    heights_.reserve(rowCount());
    uniform_ = true;
    for (int row = 0; row < rowCount(); ++row) {
        // Heights are taken once per pass: the view asks for them often while it scrolls, and when
        // all are equal it may skip measuring the rows at all.
        const int height = multiPartsRowHeight(shownItem(row), row);
        // Comparing with the first height is enough: 41, 41, 31 turns the flag off at the third
        // row. An empty list stays uniform.
        if (!heights_.isEmpty() && height != heights_.first())
            uniform_ = false;
        heights_.append(height);
    }
}

QVariant ListViewMultiPartsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ListViewMultiPartsItem& item = shownItem(index.row());
    switch (role) {
        case Qt::UserRole:
            return item.data;
        case NumberRole:
            return item.number ? QVariant(*item.number) : QVariant();
        default:
            return KeyedRowModel::data(index, role);
    }
}

ListViewMultiPartsDelegate::ListViewMultiPartsDelegate(const ListViewMultiPartsModel* model, QObject* parent)
    : RowDelegate(parent), model_(model)
{
}

int ListViewMultiPartsDelegate::rowHeight(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= model_->rowCount())
        return kMultiPartsDividerHeight;
    return model_->shownHeight(index.row());
}

void ListViewMultiPartsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= model_->rowCount())
        return;
    const ListViewMultiPartsItem& item = model_->shownItem(index.row());
    QStyleOptionViewItem rowOption = option;
    // The builder sees its row without the divider: of a 41 pixel row it gets the upper 40, and
    // the line below fills the last one.
    rowOption.rect.setHeight(option.rect.height() - kMultiPartsDividerHeight);
    if (item.builder && rowOption.rect.height() > 0) {
        painter->save();
        // Clipping keeps a builder from painting over the divider or neighbouring rows; the save
        // and restore undo the clip and any painter state it changed.
        painter->setClipRect(rowOption.rect);
        item.builder->paint(painter, rowOption, item.data, index.row(), item.number);
        painter->restore();
    }
    // The last shown row draws no line, though its height still includes the divider pixel.
    if (index.row() + 1 < model_->rowCount()) {
        QColor line = option.palette.color(QPalette::Text);
        line.setAlphaF(0.3);
        painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1), line);
    }
}

ListViewMultiPartsView::ListViewMultiPartsView(QWidget* parent) : RowListView(parent)
{
    setObjectName(QStringLiteral("multiPartsList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSelectionMode(QAbstractItemView::NoSelection);
    setMouseTracking(true);
    // Rows of several heights are measured in batches, so a long list never holds up the window.
    setLayoutMode(QListView::Batched);
    setBatchSize(500);
    setRowDelegate(new ListViewMultiPartsDelegate(&model_));
    setModel(&model_);
    connect(this, &RowListView::tapped, this, &ListViewMultiPartsView::rowTapped);
}

// With uniform sizes Qt takes the first row's size for all rows, so a flag left on for mixed
// heights would lay them out wrongly.
void ListViewMultiPartsView::followHeights()
{
    const bool uniform = model_.uniformHeights();
    if (uniformItemSizes() != uniform)
        setUniformItemSizes(uniform);
}

void ListViewMultiPartsView::setItems(QList<ListViewMultiPartsItem> items)
{
    model_.setItems(std::move(items));
    followHeights();
}

void ListViewMultiPartsView::setFilter(ListViewMultiPartsModel::Filter filter)
{
    model_.setFilter(std::move(filter));
    followHeights();
}

ListViewMultiPartsView* ListViewMultiPartsBuilder::build(QList<ListViewMultiPartsItem> items, QWidget* parent)
{
    auto* view = new ListViewMultiPartsView(parent);
    view->setItems(std::move(items));
    return view;
}
