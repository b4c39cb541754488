/*
 * Shows the profiles in a list whose rows can be dragged into a new order, and reports that order
 * when the page closes. The page copies the ids and remarks of the profiles at opening and works
 * on that copy. The list view turns a press, move and release on a row's handle into an old row
 * and a target gap, and passes both to the page through onDrop. The page moves the item in its
 * copy and refills the model. Only dispose compares the copy with the order at opening and calls
 * the callback given to the constructor.
 */
#include "screens/profiles/my_profiles_reorder_screen.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "i18n/translations.h"
#include "settings_kit/option_list_look.h"
#include "stores/server_manager.h"
#include "ui/page_header.h"
#include "ui/themes.h"

namespace {

constexpr int kReorderRowHeight = 45;
constexpr int kReorderHandleWidth = 44;

class ReorderDelegate : public RowDelegate {
public:
    // The extra pixel of height is kept for the separator: paint() draws the row's content in a
    // rectangle one pixel shorter.
    ReorderDelegate(const KeyedRowModel<MyProfilesReorderItem>* model, QObject* parent)
        : RowDelegate(kReorderRowHeight + 1, parent), model_(model)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (!index.isValid() || index.row() >= model_->rowCount())
            return;
        const QRect rect = option.rect.adjusted(0, 0, 0, -1);
        painter->save();
        QFont font = option.font;
        font.setPointSize(14);
        painter->setFont(font);
        const QColor text = option.palette.color(QPalette::Text);
        painter->setPen(text);
        // Lays the label out left to right and lets visual() place it for the layout direction. In
        // a row 400 wide starting at 0 the label covers 16 to 355 and the handle 356 to 399, so
        // the two never overlap.
        const QRect label = visual(option, QRect(rect.left() + 16, rect.top(),
                                                 rect.width() - 16 - kReorderHandleWidth, rect.height()));
        painter->drawText(
            label, int(startAligned(option) | Qt::AlignVCenter),
            QFontMetrics(font).elidedText(model_->row(index.row()).remark, Qt::ElideRight, label.width()));
        // The drag handle: three short bars.
        const QRect handle = visual(option, QRect(rect.right() + 1 - kReorderHandleWidth, rect.top(),
                                                  kReorderHandleWidth, rect.height()));
        QColor bar = text;
        bar.setAlphaF(0.6);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(bar, 2, Qt::SolidLine, Qt::RoundCap));
        for (int i = -1; i <= 1; ++i) {
            const int y = handle.center().y() + i * 6;
            painter->drawLine(handle.center().x() - 9, y, handle.center().x() + 9, y);
        }
        painter->restore();
        OptionListLook::paintRowSeparator(painter, option.palette, index, option.rect);
    }

private:
    const KeyedRowModel<MyProfilesReorderItem>* model_;
};

}  // namespace

MyProfilesReorderListView::MyProfilesReorderListView(QWidget* parent) : RowListView(parent)
{
    setObjectName(QStringLiteral("reorderList"));
    OptionListLook::setUp(this);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// Repeats the handle geometry of ReorderDelegate::paint(), so the area that takes a press matches
// the drawn bars. Change both together.
QRect MyProfilesReorderListView::handleRect(int row) const
{
    const QRect rect = visualRect(model()->index(row, 0));
    const QRect logical(rect.right() + 1 - kReorderHandleWidth, rect.top(), kReorderHandleWidth,
                        rect.height());
    QStyleOptionViewItem option;
    option.rect = rect;
    option.direction = layoutDirection();
    return RowDelegate::visual(option, logical);
}

// Gap n lies before row n, and the gap equal to the row count lies after the last row. The upper
// half of row 2 gives gap 2, its lower half gap 3. An empty list gives -1.
int MyProfilesReorderListView::gapAt(const QPoint& at) const
{
    const int rows = model()->rowCount();
    if (rows == 0)
        return -1;
    const QModelIndex index = indexAt(at);
    if (!index.isValid())
        return at.y() < visualRect(model()->index(0, 0)).top() ? 0 : rows;
    const QRect rect = visualRect(index);
    return at.y() < rect.center().y() ? index.row() : index.row() + 1;
}

void MyProfilesReorderListView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid() &&
        handleRect(index.row()).contains(event->position().toPoint())) {
        dragRow_ = index.row();
        // No insertion line is drawn until the first move sets a gap.
        dropGap_ = -1;
        viewport()->setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    RowListView::mousePressEvent(event);
}

void MyProfilesReorderListView::mouseMoveEvent(QMouseEvent* event)
{
    if (dragRow_ < 0) {
        RowListView::mouseMoveEvent(event);
        return;
    }
    dropGap_ = gapAt(event->position().toPoint());
    viewport()->update();
    event->accept();
}

void MyProfilesReorderListView::mouseReleaseEvent(QMouseEvent* event)
{
    if (dragRow_ < 0) {
        RowListView::mouseReleaseEvent(event);
        return;
    }
    // The drag state is copied and cleared before onDrop runs, because the handler refills the
    // model and the old row number would then no longer fit.
    const int from = dragRow_;
    const int gap = gapAt(event->position().toPoint());
    dragRow_ = -1;
    dropGap_ = -1;
    viewport()->unsetCursor();
    viewport()->update();
    event->accept();
    if (gap >= 0 && onDrop)
        onDrop(from, gap);
}

void MyProfilesReorderListView::paintEvent(QPaintEvent* event)
{
    RowListView::paintEvent(event);
    if (dragRow_ < 0 || dropGap_ < 0)
        return;
    const int rows = model()->rowCount();
    // The gap after the last row has no row of its own to take a top edge from, so the bottom of
    // the last row is used.
    const int y = dropGap_ < rows ? visualRect(model()->index(dropGap_, 0)).top()
                                  : visualRect(model()->index(rows - 1, 0)).bottom() + 1;
    QPainter painter(viewport());
    painter.setPen(QPen(RowDelegate::colors().selected, 2));
    painter.drawLine(8, y, viewport()->width() - 8, y);
}

MyProfilesReorderScreen::MyProfilesReorderScreen(OnReorder onReorder)
    : onReorder_(std::move(onReorder)),
      model_([](const MyProfilesReorderItem& item) { return item.groupId; },
             [](const MyProfilesReorderItem& item) { return item.remark; })
{
    setObjectName(QStringLiteral("MyProfilesReorderScreen"));
}

void MyProfilesReorderScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new PageHeader(this);
    layout->addWidget(header_);
    list_ = new MyProfilesReorderListView(this);
    list_->setRowDelegate(new ReorderDelegate(&model_, list_));
    list_->setModel(&model_);
    list_->onDrop = [this](int from, int gap) { onReorder(from, gap); };
    layout->addWidget(list_, 1);
}

void MyProfilesReorderScreen::initState()
{
    const QString customId = QString::fromLatin1(ServerConfig::kCustomGroupId);
    for (const auto& group : ServerManager::getConfig().items)
        if (group->groupid != customId)
            initialItems_.append({group->groupid, group->remark});
    // initialItems_ stays as it is from here on; it is what dispose() compares against.
    items_ = initialItems_;
    model_.setRows(items_);
}

void MyProfilesReorderScreen::render()
{
    header_->setTitle(context().texts()->meta.sort());
}

void MyProfilesReorderScreen::onReorder(int oldIndex, int newIndex)
{
    // newIndex may equal the item count, since that is the gap after the last row.
    if (oldIndex < 0 || oldIndex >= items_.size() || newIndex < 0 || newIndex > items_.size())
        return;
    const MyProfilesReorderItem item = items_.takeAt(oldIndex);
    // Taking the item out moves every later gap down by one. With A, B, C, D, dropping row 0 into
    // gap 3 inserts at 2 and gives B, C, A, D. Dropping a row into the gap right before or after
    // itself changes nothing.
    items_.insert(oldIndex < newIndex ? newIndex - 1 : newIndex, item);
    model_.setRows(items_);
    setState();
}

void MyProfilesReorderScreen::dispose()
{
    bool changed = false;
    // Compares ids position by position, so a row dragged away and back again counts as no change.
    for (qsizetype i = 0; i < items_.size() && !changed; ++i)
        changed = i >= initialItems_.size() || initialItems_[i].groupId != items_[i].groupId;
    if (changed && onReorder_) {
        QStringList ids;
        for (const auto& item : items_)
            ids << item.groupId;
        onReorder_(ids);
    }
}
