#include "settings_kit/list_view_multi_parts_builder.h"

#include <QKeyEvent>
#include <QPainter>

namespace {

// A row without a builder still has its divider below it.
constexpr int kMultiPartsDividerHeight = 1;

int multiPartsRowHeight(const ListViewMultiPartsItem& item, int index)
{
    const int own = item.builder ? item.builder->height(item.data, index, item.number) : 0;
    return std::max(0, own) + kMultiPartsDividerHeight;
}

}  // namespace

void ListViewMultiPartsModel::setItems(QList<ListViewMultiPartsItem> items)
{
    beginResetModel();
    items_ = std::move(items);
    rebuildShown();
    endResetModel();
}

void ListViewMultiPartsModel::setFilter(Filter filter)
{
    beginResetModel();
    filter_ = std::move(filter);
    rebuildShown();
    endResetModel();
}

void ListViewMultiPartsModel::rebuildShown()
{
    shown_.clear();
    heights_.clear();
    shown_.reserve(items_.size());
    heights_.reserve(items_.size());
    uniform_ = true;
    for (int i = 0; i < items_.size(); ++i) {
        const ListViewMultiPartsItem& item = items_[i];
        if (filter_ && !filter_(item))
            continue;
        // Heights are taken once per pass: the view asks for them often while it scrolls, and when
        // all are equal it may skip measuring the rows at all.
        const int height = multiPartsRowHeight(item, int(shown_.size()));
        if (!heights_.isEmpty() && height != heights_.first())
            uniform_ = false;
        shown_.append(i);
        heights_.append(height);
    }
}

int ListViewMultiPartsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(shown_.size());
}

QVariant ListViewMultiPartsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= shown_.size())
        return {};
    const ListViewMultiPartsItem& item = shownItem(index.row());
    switch (role) {
        case Qt::UserRole:
            return item.data;
        case NumberRole:
            return item.number ? QVariant(*item.number) : QVariant();
        default:
            return {};
    }
}

ListViewMultiPartsDelegate::ListViewMultiPartsDelegate(const ListViewMultiPartsModel* model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model)
{
}

QSize ListViewMultiPartsDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= model_->rowCount())
        return {option.rect.width(), kMultiPartsDividerHeight};
    return {option.rect.width(), model_->shownHeight(index.row())};
}

void ListViewMultiPartsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= model_->rowCount())
        return;
    const ListViewMultiPartsItem& item = model_->shownItem(index.row());
    QStyleOptionViewItem rowOption = option;
    rowOption.rect.setHeight(option.rect.height() - kMultiPartsDividerHeight);
    if (item.builder && rowOption.rect.height() > 0) {
        painter->save();
        painter->setClipRect(rowOption.rect);
        item.builder->paint(painter, rowOption, item.data, index.row(), item.number);
        painter->restore();
    }
    if (index.row() + 1 < model_->rowCount()) {
        QColor line = option.palette.color(QPalette::Text);
        line.setAlphaF(0.3);
        painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1), line);
    }
}

ListViewMultiPartsView::ListViewMultiPartsView(QWidget* parent) : QListView(parent)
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
    setItemDelegate(new ListViewMultiPartsDelegate(&model_, this));
    setModel(&model_);
    connect(this, &QListView::clicked, this,
            [this](const QModelIndex& index) { Q_EMIT rowTapped(index.row()); });
}

void ListViewMultiPartsView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        Q_EMIT rowTapped(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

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
