/*
 * Flows checkboxes into rows and keeps the list of checked indexes behind them. A click edits that
 * list through toggled(), while new labels or a multi-select answer change the list first and then
 * bring the boxes in line with syncChecks(). place() works out the geometry without touching a
 * widget; relayout() applies it and heightForWidth() takes its row count, so both agree for the
 * same width.
 */
#include "ui/multi_checkbox.h"

#include <QCheckBox>
#include <QResizeEvent>
#include <QStyle>

#include "ui/glyph_button.h"
#include "ui/multi_select_item.h"
#include "ui/navigator.h"
#include "ui/page_context.h"
#include "ui/ui_routes.h"

namespace {

constexpr int kMultiCheckExpandIconSize = 26;

// The id is the label's position as text, so the third label gets "2"; openAll() turns it back
// into an index.
QCoro::Task<QList<MultiSelectScreenDateItem>> multiCheckItems(QStringList labels, QList<QColor> colors)
{
    QList<MultiSelectScreenDateItem> items;
    items.reserve(labels.size());
    for (int i = 0; i < labels.size(); ++i) {
        MultiSelectScreenDateItem item{.id = QString::number(i), .name = labels[i], .color = std::nullopt};
        if (i < colors.size() && colors[i].isValid())
            item.color = colors[i];
        items.append(item);
    }
    co_return items;
}

}  // namespace

MultiCheckBox::MultiCheckBox(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("multiCheckBox"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    expand_ = new GlyphButton(Icon::expandCircle, kMultiCheckExpandIconSize, this);
    expand_->setObjectName(QStringLiteral("expandButton"));
    expand_->setFixedSize(kMultiCheckExpandIconSize + 4, kItemHeight);
    expand_->hide();
    connect(expand_, &QToolButton::clicked, this, [this] { openAll(this); });
}

void MultiCheckBox::setLines(int minLines, int maxLines)
{
    // The maximum gives way to the minimum: setLines(4, 2) ends up as 4 and 4.
    minLines_ = std::max(0, minLines);
    maxLines_ = std::max(minLines_, maxLines);
    relayout();
}

void MultiCheckBox::setLabels(const QStringList& labels, const QList<QColor>& colors,
                              const QList<int>& selectedIndexes)
{
    // An empty label set never counts as the same, so the given indexes are taken over then too.
    const bool sameLabels = labels == labels_ && !boxes_.isEmpty();
    if (!sameLabels) {
        selectedIndexes_ = selectedIndexes;
        qDeleteAll(boxes_);
        boxes_.clear();
        labels_ = labels;
        for (int i = 0; i < labels_.size(); ++i) {
            auto* box = new QCheckBox(labels_[i], this);
            box->setObjectName(QStringLiteral("check_%1").arg(i));
            box->setFixedHeight(kItemHeight);
            // The captured position stays right because the boxes are all rebuilt whenever the
            // labels change.
            connect(box, &QCheckBox::toggled, this, [this, i](bool checked) { toggled(i, checked); });
            boxes_.append(box);
        }
    }
    // Fresh boxes carry the theme's colour, so they need theirs even when the colour list is
    // unchanged.
    if (colors != colors_ || !sameLabels) {
        colors_ = colors;
        // The series' own colours, given once per label set, not per draw.
        for (int i = 0; i < boxes_.size(); ++i) {
            if (i < colors_.size() && colors_[i].isValid()) {
                QPalette palette = boxes_[i]->palette();
                palette.setColor(QPalette::WindowText, colors_[i]);
                boxes_[i]->setPalette(palette);
            }
        }
    }
    syncChecks();
    relayout();
}

void MultiCheckBox::syncChecks()
{
    for (int i = 0; i < boxes_.size(); ++i) {
        const bool checked = selectedIndexes_.contains(i);
        if (boxes_[i]->isChecked() != checked) {
            // Without the blocker each setChecked() would run toggled(), which re-sorts the list
            // being read here and calls the owner once per box.
            const QSignalBlocker quiet(boxes_[i]);
            boxes_[i]->setChecked(checked);
        }
    }
}

void MultiCheckBox::toggled(int index, bool checked)
{
    if (checked) {
        if (!selectedIndexes_.contains(index))
            selectedIndexes_.append(index);
    } else {
        selectedIndexes_.removeAll(index);
    }
    // Largest first: the chart draws the series in this order.
    std::sort(selectedIndexes_.begin(), selectedIndexes_.end(), std::greater<int>());
    if (onChanged_)
        onChanged_(selectedIndexes_);
}

// Static with a guarded pointer, since the widget may be deleted while the screen is open; self
// must be tested again after the await.
QCoro::Task<void> MultiCheckBox::openAll(QPointer<MultiCheckBox> self)
{
    const PageContext context = PageContext::of(self);
    Navigator* navigator = context.navigator();
    if (!navigator || !context.mounted())
        co_return;
    // The screen edits this shared copy, so the widget's own selection stays as it was if the
    // route ends without a result.
    auto chosen = std::make_shared<QStringList>();
    for (int index : self->selectedIndexes_)
        chosen->append(QString::number(index));
    MultiSelectRequest request{
        .title = QString(),
        .loadItems = [labels = self->labels_,
                      colors = self->colors_] { return multiCheckItems(labels, colors); },
        .selectedIds = chosen};
    auto pushed = navigator->push(UiRoutes::multiSelectScreen, request);
    const std::optional<QStringList> result = co_await std::move(pushed);
    // The result only tells that the user finished; the ids themselves are read from the shared
    // list.
    if (!self || !result || !context.mounted())
        co_return;
    self->selectedIndexes_.clear();
    for (const QString& id : *chosen) {
        bool ok = false;
        const int index = id.toInt(&ok);
        // Only the ids this widget handed out come back; anything else has no checkbox to stand for.
        if (ok && index >= 0 && index < self->labels_.size())
            self->selectedIndexes_.append(index);
    }
    self->syncChecks();
    if (self->onChanged_)
        self->onChanged_(self->selectedIndexes_);
}

// With labels 80 wide in a width of 200, two fit at x 0 and 95, and the third would end at 270, so
// it wraps. The 30 wide button then follows it at x 95 in the second row. With one row allowed,
// the button would end at 190 + 30 = 220, so the second label is dropped and the button takes x
// 95.
MultiCheckBox::Placement MultiCheckBox::place(int width) const
{
    Placement p;
    if (labels_.isEmpty() || maxLines_ <= 0)
        return p;
    // The labels flow into the rows while there are rows left.
    int x = 0;
    int line = 0;
    for (QCheckBox* box : boxes_) {
        const int w = box->sizeHint().width();
        // A label wider than the whole row still gets a row of its own; without the x > 0 test it
        // would leave an empty row above it.
        if (x > 0 && x + w > width) {
            ++line;
            x = 0;
        }
        if (line >= maxLines_)
            break;
        p.boxes.append(QRect(x, line * kItemHeight, w, kItemHeight));
        x += w + kItemGap;
    }
    // The expand button follows the last label; in a full last row it takes the place of the labels
    // it needs, since it is the way to them.
    const int expandWidth = expand_->width();
    // QRect::right() is the last pixel inside the rectangle, hence the + 1.
    auto nextX = [&p] { return p.boxes.isEmpty() ? 0 : p.boxes.last().right() + 1 + kItemGap; };
    auto lastLine = [&p] { return p.boxes.isEmpty() ? 0 : p.boxes.last().top() / kItemHeight; };
    int expandLine = lastLine();
    int expandX = nextX();
    if (expandX > 0 && expandX + expandWidth > width) {
        if (expandLine + 1 < maxLines_) {
            ++expandLine;
            expandX = 0;
        } else {
            while (!p.boxes.isEmpty() && lastLine() == expandLine && nextX() > 0 &&
                   nextX() + expandWidth > width)
                p.boxes.removeLast();
            // If the last row lost all its labels, the button stands alone at that row's start.
            expandX = lastLine() == expandLine ? nextX() : 0;
        }
    }
    // Labels are dropped from the end only, so the shown ones are always the first p.shown boxes.
    p.shown = int(p.boxes.size());
    p.expand = QRect(expandX, expandLine * kItemHeight, expandWidth, kItemHeight);
    p.lines = std::max(minLines_, expandLine + 1);
    return p;
}

void MultiCheckBox::relayout()
{
    const Placement p = place(width());
    shownCount_ = p.shown;
    // The rows are placed left to right; read right to left they start at the right edge.
    const auto visual = [this](const QRect& r) { return QStyle::visualRect(layoutDirection(), rect(), r); };
    for (int i = 0; i < boxes_.size(); ++i) {
        const bool shown = i < p.shown;
        if (shown)
            boxes_[i]->setGeometry(visual(p.boxes[i]));
        // isHidden() tells the widget's own flag; isVisible() would also be false under a hidden
        // parent.
        if (boxes_[i]->isHidden() == shown)
            boxes_[i]->setVisible(shown);
    }
    const bool expandShown = !labels_.isEmpty();
    if (expandShown)
        expand_->setGeometry(visual(p.expand));
    if (expand_->isHidden() == expandShown)
        expand_->setVisible(expandShown);
    updateGeometry();
}

int MultiCheckBox::heightForWidth(int width) const
{
    if (labels_.isEmpty())
        return 0;
    return place(width).lines * kItemHeight;
}

QSize MultiCheckBox::sizeHint() const
{
    if (labels_.isEmpty())
        return {0, 0};
    // The height depends on the width, so the hint needs one to start from: the parent's, or 400
    // without a parent.
    const int w = parentWidget() ? parentWidget()->width() : 400;
    return {w, heightForWidth(w)};
}

QSize MultiCheckBox::minimumSizeHint() const
{
    if (labels_.isEmpty())
        return {0, 0};
    // Labels can give way to the expand button, so its width is enough; one row is kept even when
    // minLines_ is 0.
    return {expand_->width(), std::max(1, minLines_) * kItemHeight};
}

void MultiCheckBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void MultiCheckBox::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The stored rectangles are mirrored for the old direction, and no resize need follow to place
    // them anew.
    if (event->type() == QEvent::LayoutDirectionChange)
        relayout();
}
