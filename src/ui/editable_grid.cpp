/*
 * Lets the user rearrange a grid of cards by dragging and remove cards by a badge. Cells pass
 * their mouse events to the owner, which measures all cells, then computes new places with arrange
 * whenever the pointer rests over another card, and slides the cells there. A drag or removal
 * changes items_ only at its end, when setItems rebuilds the cells and badges and tells the
 * caller. Until then cells are moved by hand against the measured offsets, so preTransformState
 * must run before the first slide.
 */
#include "ui/editable_grid.h"

#include <QApplication>
#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/debouncer.h"
#include "ui/glyph_icon.h"
#include "ui/render_utils.h"

namespace {

constexpr double kNear = RenderGrid::kNearEqual;
constexpr double kDragElevationBlur = 12;
constexpr int kAutoScrollTickMs = 16;
constexpr double kAutoScrollFactor = 40;

bool nearEqual(double a, double b)
{
    return std::abs(a - b) < kNear;
}

// One step of the lower outline of the cards placed so far. It begins where the previous segment's
// right ends, or at 0 for the first, and everything above its bottom counts as taken. The segments
// stay sorted by right.
struct SkylineSegment {
    double right;
    double bottom;
};

// Finds the highest place where a card of this size fits, and the leftmost at that height. Each
// segment's bottom is tried as the top edge: a scan from the left joins segments that reach no
// lower until they are wide enough, and starts over behind one that does. With segments ending at
// 100 (bottom 50) and 300 (bottom 0), a card 100 wide first fits at (0, 50), then better at (100,
// 0). For a card wider than the grid, y stays infinite.
QPointF getNextOffset(const std::vector<SkylineSegment>& skyline, QSizeF size, double gridWidth)
{
    QPointF result(0, std::numeric_limits<double>::infinity());
    double best = std::numeric_limits<double>::infinity();
    for (const SkylineSegment& candidate : skyline) {
        const double y = candidate.bottom;
        if (y > best || nearEqual(y, best))
            continue;
        double x0 = 0;
        double w = 0;
        for (size_t k = 0; k < skyline.size() && w < size.width(); ++k) {
            if (x0 + size.width() >= gridWidth && !nearEqual(x0 + size.width(), gridWidth))
                break;
            const SkylineSegment& s = skyline[k];
            if (s.bottom > y && !nearEqual(s.bottom, y)) {
                x0 = s.right;
                w = 0;
            } else {
                w = s.right - x0;
                if (w > size.width() || nearEqual(w, size.width())) {
                    result = QPointF(x0, y);
                    best = y;
                }
            }
        }
    }
    return result;
}

}  // namespace

// One card's cell: the card itself takes no pointer input while the grid is being arranged, the cell
// does (so it can be dragged and rested over).
class SuperGridCell : public QWidget {
public:
    SuperGridCell(SuperGrid* owner, QWidget* card) : QWidget(owner->grid()), owner_(owner), card_(card)
    {
        setObjectName(QStringLiteral("superGridCell"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // Adding the card to the layout makes it a child of the cell, so deleting the cell deletes
        // the card too.
        layout->addWidget(card);
        card->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    QWidget* card() const { return card_; }
    bool showDeleteButton = true;

    // 0 fully visible, 1 shrunk to 0.4 and faded out.
    void setRemoval(double t)
    {
        // The picture is taken once, at the first step above 0 and before the card is hidden,
        // since a later grab would come out without the card. From then on paintEvent draws the
        // picture alone.
        if (t > 0 && snapshot_.isNull()) {
            snapshot_ = grab();
            card_->hide();
        }
        removal_ = t;
        update();
    }

    void setOpacity(double opacity)
    {
        if (opacity >= 1) {
            setGraphicsEffect(nullptr);
            return;
        }
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(effect);
        }
        effect->setOpacity(opacity);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (snapshot_.isNull())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const double scale = 1.0 - 0.6 * removal_;
        p.setOpacity(1.0 - removal_);
        const QSizeF size = QSizeF(snapshot_.deviceIndependentSize()) * scale;
        QRectF target(QPointF(0, 0), size);
        target.moveCenter(QRectF(rect()).center());
        p.drawPixmap(target, snapshot_, QRectF(snapshot_.rect()));
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            owner_->cellPressed(this, e->globalPosition());
    }
    void mouseMoveEvent(QMouseEvent* e) override { owner_->cellMoved(this, e->globalPosition()); }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            owner_->cellReleased(this, e->globalPosition());
    }

private:
    SuperGrid* owner_;
    QWidget* card_;
    QPixmap snapshot_;
    double removal_ = 0;
};

// A cell's remove badge. It lives on the grid itself, above every cell, so a neighbour that slides over
// the corner never hides it or takes its taps.
class SuperGridBadge : public GlyphIcon {
public:
    SuperGridBadge(SuperGrid* owner, SuperGridCell* cell)
        : GlyphIcon(Icon::removeCircle, SuperGrid::kBadgeSize, owner), owner_(owner), cell_(cell)
    {
        setObjectName(QStringLiteral("removeBadge"));
        setCursor(Qt::PointingHandCursor);
        RenderUtils::setColorRole(this, ColorRole::bad);
    }
    SuperGridCell* cell() const { return cell_; }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            owner_->badgeTapped(cell_);
    }

private:
    SuperGrid* owner_;
    QPointer<SuperGridCell> cell_;
};

// The card under the pointer while dragging, and the card flying to its place after the drop.
class SuperGridDragCard : public QWidget {
public:
    explicit SuperGridDragCard(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("superGridDragCard"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(kDragElevationBlur);
        shadow->setOffset(0, 3);
        shadow->setColor(QColor(0, 0, 0, 90));
        setGraphicsEffect(shadow);
        hide();
    }
    void setPixmap(QPixmap pixmap)
    {
        pixmap_ = std::move(pixmap);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 12, 12);
        p.fillPath(clip, palette().color(QPalette::Base));
        p.setClipPath(clip);
        p.drawPixmap(rect(), pixmap_);
    }

private:
    QPixmap pixmap_;
};

SuperGrid::SuperGrid(QList<GridItem> items, int crossAxisCount, double mainAxisSpacing,
                     double crossAxisSpacing, std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent),
      onChanged_(std::move(onChanged)),
      crossAxisCount_(std::max(1, crossAxisCount)),
      mainAxisSpacing_(mainAxisSpacing),
      crossAxisSpacing_(crossAxisSpacing),
      grid_(new Grid(crossAxisCount_, mainAxisSpacing, crossAxisSpacing, this)),
      dragCard_(new SuperGridDragCard(this)),
      transformController_(new QVariantAnimation(this)),
      scrollTimer_(new QTimer(this))
{
    setObjectName(QStringLiteral("superGrid"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(grid_);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    transformController_->setStartValue(0.0);
    transformController_->setEndValue(1.0);
    connect(transformController_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double t = v.toDouble();
        for (size_t a = 0; a < shiftTargets_.size(); ++a)
            applyShift(int(a), shiftFrom_[a] + (shiftTargets_[a] - shiftFrom_[a]) * t);
    });
    connect(transformController_, &QAbstractAnimation::finished, this, [this] {
        // The callback is taken out before it runs, because it may start the next removal, whose
        // transform stores a new callback in the same field; clearing afterwards would lose that
        // one.
        if (auto done = std::exchange(transformDone_, {}))
            done();
    });
    scrollTimer_->setInterval(kAutoScrollTickMs);
    connect(scrollTimer_, &QTimer::timeout, this, &SuperGrid::autoScroll);
    grid_->installEventFilter(this);
    // setItems runs onChanged_, so a given callback is already called before the constructor has
    // returned.
    setItems(std::move(items));
    initState();
}

SuperGrid::~SuperGrid()
{
    // A rest still waiting holds `this` and would call handleWill on a destroyed grid.
    debouncer().cancel();
}

// True from the start of a drag or the tap on a badge until the list has been rebuilt, also while
// a removal waits for the one before it. It is still true inside the onChanged_ call that ends a
// drag or a removal.
bool SuperGrid::busy() const
{
    return dragIndex_ >= 0 || dropping_ || removing_ || badgeAnimations_ > 0 || !removals_.isEmpty() ||
           transformController_->state() == QAbstractAnimation::Running;
}

bool SuperGrid::shifting() const
{
    return transformController_->state() == QAbstractAnimation::Running;
}

void SuperGrid::handleAdd(GridItem item)
{
    QList<GridItem> items = items_;
    items.append(std::move(item));
    setItems(std::move(items));
}

void SuperGrid::setItems(QList<GridItem> items)
{
    items_ = std::move(items);
    rebuild();
    currentItems_ = items_;
    if (onChanged_)
        onChanged_();
}

// Brings cells, badges and layout in line with items_. A cell is found again by its card's
// pointer, so cards that stay keep their cell, while a cell whose card has left the list is
// deleted. Badges are made anew each time, and order_ goes back to the plain sequence.
void SuperGrid::rebuild()
{
    RenderGrid* layout = grid_->grid();
    while (QLayoutItem* taken = layout->takeAt(0))
        delete taken;
    QList<SuperGridCell*> cells;
    for (const GridItem& item : items_) {
        SuperGridCell* cell = nullptr;
        for (SuperGridCell* old : std::as_const(cells_)) {
            if (old && old->card() == item.child.data())
                cell = old;
        }
        if (!cell && item.child)
            cell = new SuperGridCell(this, item.child);
        cells.append(cell);
    }
    for (SuperGridCell* old : std::as_const(cells_)) {
        if (!cells.contains(old))
            delete old;  // a removed card goes with its cell
    }
    cells_ = cells;
    for (int i = 0; i < items_.size(); ++i) {
        SuperGridCell* cell = cells_[i];
        cell->setOpacity(1);
        cell->show();
        layout->addWidget(cell, items_[i].crossAxisCellCount, items_[i].mainAxisCellCount);
    }
    qDeleteAll(badges_);
    badges_.clear();
    for (SuperGridCell* cell : std::as_const(cells_)) {
        auto* badge = new SuperGridBadge(this, cell);
        badges_.append(badge);
        cell->installEventFilter(this);
    }
    order_.clear();
    for (int i = 0; i < items_.size(); ++i)
        order_.append(i);
    // The layout must run now, because the badges are placed by the cells' geometry.
    layout->activate();
    updateBadges();
}

// Forgets everything about the current drag or slide. Stopping the animation midway emits no
// finished signal, so a waiting callback is not run. updateBadges comes last, after dragIndex_ is
// cleared, so a dropped card gets its badge back.
void SuperGrid::initState()
{
    transformController_->stop();
    itemSizes_.assign(size_t(items_.size()), QSizeF());
    itemOffsets_.clear();
    shiftFrom_.clear();
    shiftTargets_.clear();
    shown_.clear();
    gridSize_ = {};
    targetOffset_ = {};
    gridOrigin_ = {};
    dragIndex_ = -1;
    dragSize_ = {};
    dragRect_ = {};
    targetPosition_ = -1;
    enteredItem_ = -1;
    scrollTimer_->stop();
    updateBadges();
}

// Measures the cells at rest; every later shift is counted from these offsets. It must not run in
// the middle of a slide, or shifted positions would be taken for the resting ones.
void SuperGrid::preTransformState()
{
    const int n = int(cells_.size());
    itemSizes_.resize(size_t(n));
    itemOffsets_.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        itemSizes_[size_t(i)] = QSizeF(cells_[i]->size());
        itemOffsets_[size_t(i)] = QPointF(cells_[i]->pos());
    }
    gridOrigin_ = QPointF(grid_->mapToGlobal(QPoint(0, 0)));
    gridSize_ = QSizeF(grid_->size());
    shown_.assign(size_t(n), QPointF());
}

QWidget* SuperGrid::badgeFor(const QWidget* card) const
{
    for (SuperGridBadge* badge : badges_) {
        if (badge->cell() && badge->cell()->card() == card)
            return badge->isVisible() ? badge : nullptr;
    }
    return nullptr;
}

void SuperGrid::updateBadges()
{
    for (SuperGridBadge* badge : std::as_const(badges_)) {
        SuperGridCell* cell = badge->cell();
        const int index = cells_.indexOf(cell);
        const bool shown = cell && cell->showDeleteButton && !dropping_ && index != dragIndex_;
        if (shown) {
            const QRect r = cell->geometry().translated(grid_->pos());
            // QRect::right() is one less than the real edge: a cell at 110 with width 100 gives
            // 209, and the added 1 brings the badge flush with 210.
            badge->move(r.right() + 1 - kBadgeSize, r.top());
            badge->raise();
        }
        RenderUtils::setVisible(badge, shown);
    }
    if (dragCard_->isVisible())
        dragCard_->raise();
}

bool SuperGrid::eventFilter(QObject* watched, QEvent* event)
{
    // applyShift moves the cells, and these events make the badges follow them during a slide. The
    // event itself is not consumed.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && watched != this)
        updateBadges();
    return QWidget::eventFilter(watched, event);
}

void SuperGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateBadges();
}

// ---- dragging ----

void SuperGrid::cellPressed(SuperGridCell* cell, QPointF globalPos)
{
    // No drag while a card is being removed: its slide would measure a grid that is about to change.
    if (dropping_ || removing_ || badgeAnimations_ > 0 || dragIndex_ >= 0)
        return;
    pressedCell_ = cell;
    pressGlobal_ = globalPos;
}

void SuperGrid::cellMoved(SuperGridCell* cell, QPointF globalPos)
{
    if (dragIndex_ >= 0) {
        handleDragUpdate(globalPos);
        return;
    }
    if (pressedCell_ != cell || dropping_ || removing_)
        return;
    if ((globalPos - pressGlobal_).manhattanLength() < QApplication::startDragDistance())
        return;
    handleDragStarted(int(cells_.indexOf(cell)), globalPos);
    handleDragUpdate(globalPos);
}

void SuperGrid::cellReleased(SuperGridCell*, QPointF globalPos)
{
    pressedCell_.clear();
    if (dragIndex_ >= 0)
        handleDragEnd(globalPos - grabOffset_);
}

void SuperGrid::handleDragStarted(int index, QPointF globalPos)
{
    if (index < 0)
        return;
    initState();
    preTransformState();
    dragIndex_ = index;
    dragSize_ = itemSizes_[size_t(index)];
    targetPosition_ = index;
    targetOffset_ = itemOffsets_[size_t(index)];
    dragRect_ = QRectF(gridOrigin_ + itemOffsets_[size_t(index)], dragSize_);
    lastGlobal_ = globalPos;
    grabOffset_ = globalPos - dragRect_.topLeft();

    SuperGridCell* cell = cells_[index];
    dragCard_->setPixmap(cell->grab());
    dragCard_->resize(dragSize_.toSize());
    dragCard_->move((QPointF(mapFromGlobal(globalPos - grabOffset_))).toPoint());
    dragCard_->show();
    dragCard_->raise();
    // The card left in its cell marks where it will land.
    cell->setOpacity(kPlaceholderOpacity);
    updateBadges();
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (qobject_cast<QScrollArea*>(w)) {
            scrollTimer_->start();
            break;
        }
    }
}

void SuperGrid::handleDragUpdate(QPointF globalPos)
{
    // Only the vertical movement is followed, as autoScroll looks at the top and bottom alone.
    dragRect_.translate(0, globalPos.y() - lastGlobal_.y());
    lastGlobal_ = globalPos;
    dragCard_->move(mapFromGlobal(globalPos - grabOffset_).toPoint());
    // Entering a card (at the place it shows now) starts the rest over it; only the last one counts.
    const QPointF inGrid = globalPos - QPointF(grid_->mapToGlobal(QPoint(0, 0)));
    int over = -1;
    // Where sliding cells overlap, the later one in the list wins. The dragged card's own cell
    // counts too; resting there changes nothing, as handleWill finds it already at the target.
    for (int a = int(cells_.size()) - 1; a >= 0; --a) {
        const QPointF shift = size_t(a) < shown_.size() ? shown_[size_t(a)] : QPointF();
        if (QRectF(itemOffsets_[size_t(a)] + shift, itemSizes_[size_t(a)]).contains(inGrid)) {
            over = a;
            break;
        }
    }
    if (over != enteredItem_) {
        enteredItem_ = over;
        if (over >= 0)
            debouncer().call(
                Debouncer::handleWillTag, [this, over] { handleWill(over); }, timings_.rest);
    }
}

// Puts the dragged card d at the place t of the card h it rests over, and moves the cards between
// t and the old place c by one towards c. order_ maps a place to an item index. With order_ 0 1 2
// 3 and card 0 dragged, resting over 2 gives 1 2 0 3; resting over 1 next gives 0 1 2 3 again.
void SuperGrid::handleWill(int h)
{
    const int d = dragIndex_;
    if (d < 0 || d >= int(itemOffsets_.size()))
        return;
    const int t = int(order_.indexOf(h));
    const int c = targetPosition_;
    if (t < 0 || t == c)
        return;
    const QList<int> old = order_;
    order_[t] = d;
    if (c > t) {
        for (int p = t + 1; p <= c; ++p)
            order_[p] = old[p - 1];
    } else {
        for (int p = c; p <= t - 1; ++p)
            order_[p] = old[p + 1];
    }
    targetPosition_ = t;
    transform();
}

// Computes the top-left corner of each size in turn, keeping the outline of what is placed as a
// skyline. In a grid 320 wide and 110 high with spacings of 10, cards of 100 by 50 go to (0, 0),
// (110, 0) and (220, 0), and the next one to (0, 60).
std::vector<QPointF> SuperGrid::arrange(QSizeF gridSize, double mainAxisSpacing, double crossAxisSpacing,
                                        const std::vector<QSizeF>& sizes)
{
    std::vector<SkylineSegment> skyline{{gridSize.width(), 0}};
    std::vector<QPointF> places;
    places.reserve(sizes.size());
    for (const QSizeF& s : sizes) {
        QPointF place = getNextOffset(skyline, s, gridSize.width());
        if (std::isinf(place.y())) {
            // Wider than the grid: below everything, at the left.
            double lowest = 0;
            for (const SkylineSegment& seg : skyline)
                lowest = std::max(lowest, seg.bottom);
            place = QPointF(0, lowest);
        }
        places.push_back(place);
        const double x = place.x();
        // The spacing is counted to the card's right and lower side. The cut to the grid's width
        // keeps the last column inside the last segment: 220 + 100 + 10 would be 330, past the end
        // at 320.
        const double right = std::min(x + s.width() + crossAxisSpacing, gridSize.width());
        const double bottom = std::min(place.y() + s.height() + mainAxisSpacing, gridSize.height());
        auto firstReaching = [&](double v) {
            size_t i = 0;
            while (i < skyline.size() && skyline[i].right < v)
                ++i;
            return std::min(i, skyline.size() - 1);
        };
        const size_t j = firstReaching(x);
        size_t m = firstReaching(right);
        if (j != m && skyline[j].right != x)
            skyline[j].right = x;
        // When the card ends inside segment m, a new segment goes before it and the rest of m
        // keeps its old bottom. After this, m is the index of the card's own segment in both
        // cases.
        if (skyline[m].right == right) {
            skyline[m].bottom = bottom;
        } else {
            skyline.insert(skyline.begin() + std::ptrdiff_t(m), SkylineSegment{right, bottom});
        }
        // What lies between the left neighbour and the card's own segment is now covered by the
        // card.
        const size_t from = std::min(j + 1, m);
        if (from < m)
            skyline.erase(skyline.begin() + std::ptrdiff_t(from), skyline.begin() + std::ptrdiff_t(m));
    }
    return places;
}

// Slides the cells from where they are shown to the places order_ gives them. A shift is the new
// place minus the measured offset: a card measured at (110, 0) that gets (0, 0) has the target
// (-110, 0). An item missing from order_, the one being removed, stays put. `done` runs only when
// the slide reaches its end.
void SuperGrid::transform(std::function<void()> done)
{
    std::vector<QSizeF> sizes;
    for (int a : std::as_const(order_))
        sizes.push_back(itemSizes_[size_t(a)]);
    const std::vector<QPointF> places = arrange(gridSize_, mainAxisSpacing_, crossAxisSpacing_, sizes);
    const size_t n = itemSizes_.size();
    shiftFrom_.assign(n, QPointF());
    shiftTargets_.assign(n, QPointF());
    shown_.resize(n);
    for (int k = 0; k < order_.size(); ++k) {
        const size_t a = size_t(order_[k]);
        shiftTargets_[a] = places[size_t(k)] - itemOffsets_[a];
        shiftFrom_[a] = shown_[a];
    }
    if (targetPosition_ != -1)
        targetOffset_ = places[size_t(targetPosition_)];
    // A new rest while the cards still slide restarts the run; each card goes on from where it is.
    transformDone_ = std::move(done);
    transformController_->stop();
    transformController_->setDuration(int(timings_.shift.count()));
    transformController_->start();
}

void SuperGrid::applyShift(int item, QPointF shift)
{
    if (size_t(item) >= shown_.size() || item >= cells_.size())
        return;
    shown_[size_t(item)] = shift;
    cells_[item]->move((itemOffsets_[size_t(item)] + shift).toPoint());
}

// Ends the drag and lets the card fly to its target. items_ takes the new order only in landed,
// but currentItems_ has it at once. The move matches order_: with A B C D, moving 0 to 2 gives B C
// A D.
void SuperGrid::handleDragEnd(QPointF cardTopLeftGlobal)
{
    QList<GridItem> moved = items_;
    if (targetPosition_ >= 0 && dragIndex_ < moved.size())
        moved.move(dragIndex_, targetPosition_);
    currentItems_ = moved;
    // A rest not yet over is dropped, so the card lands at the last place shown.
    debouncer().cancel();
    scrollTimer_->stop();
    if (targetPosition_ == -1) {
        dragCard_->hide();
        landed(moved);
        return;
    }
    dropping_ = true;
    grid_->setAttribute(Qt::WA_TransparentForMouseEvents);
    cells_[dragIndex_]->setOpacity(0);
    updateBadges();
    delete fakeDragWidgetController_;
    fakeDragWidgetController_ = new SpringAnimation(timings_.landing, this);
    const QPointF from = cardTopLeftGlobal - gridOrigin_;
    fakeDragWidgetController_->setStartValue(from);
    fakeDragWidgetController_->setEndValue(targetOffset_);
    // The animated value is in grid_ coordinates while the drag card is a child of this widget, so
    // grid_'s position is added.
    connect(fakeDragWidgetController_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { dragCard_->move((QPointF(grid_->pos()) + v.toPointF()).toPoint()); });
    connect(fakeDragWidgetController_, &QAbstractAnimation::finished, this, [this, moved] { landed(moved); });
    fakeDragWidgetController_->start();
}

void SuperGrid::landed(QList<GridItem> items)
{
    dropping_ = false;
    grid_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    dragCard_->hide();
    if (fakeDragWidgetController_) {
        // This is reached from the animation's own finished signal, so the animation must not be
        // deleted on the spot.
        fakeDragWidgetController_->deleteLater();
        fakeDragWidgetController_ = nullptr;
    }
    // The slide may still be running when the card lands; a later tick would move cells of the
    // rebuilt grid by old shifts.
    transformController_->stop();
    shiftTargets_.clear();
    shiftFrom_.clear();
    setItems(std::move(items));
    initState();
}

void SuperGrid::autoScroll()
{
    QScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QScrollArea*>(w);
    if (!area || dragIndex_ < 0)
        return;
    const QRect viewport(area->viewport()->mapToGlobal(QPoint(0, 0)), area->viewport()->size());
    double overlap = 0;
    if (dragRect_.top() < viewport.top())
        overlap = dragRect_.top() - viewport.top();
    else if (dragRect_.bottom() > viewport.bottom())
        overlap = dragRect_.bottom() - viewport.bottom();
    if (overlap == 0)
        return;
    // Faster the further the card reaches past the edge, at most the factor per tick.
    const double step = std::clamp(overlap / 4, -kAutoScrollFactor, kAutoScrollFactor);
    // 100 px past the edge gives 25 per tick, 160 or more gives 40. One pixel past gives 0.25,
    // which would round to nothing, so a step is at least one pixel. A negative step scrolls up.
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(bar->value() +
                  int(std::lround(step == 0 ? 0 : (step > 0 ? std::max(1.0, step) : std::min(-1.0, step)))));
}

// ---- removal ----

void SuperGrid::badgeTapped(SuperGridCell* cell)
{
    if (!cell || !cell->showDeleteButton || dropping_ || dragIndex_ >= 0)
        return;
    // Hides the badge and also blocks a second tap for the same cell. A tap during another card's
    // removal is accepted and waits in removals_.
    cell->showDeleteButton = false;
    ++badgeAnimations_;
    updateBadges();
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(int(timings_.badge.count()));
    QEasingCurve easeIn(QEasingCurve::BezierSpline);
    easeIn.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
    animation->setEasingCurve(easeIn);
    // setItems may delete the cell while it fades; the guard then turns null, and runNextRemoval
    // passes over it.
    QPointer<SuperGridCell> guarded(cell);
    connect(animation, &QVariantAnimation::valueChanged, this, [guarded](const QVariant& v) {
        if (guarded)
            guarded->setRemoval(v.toDouble());
    });
    connect(animation, &QAbstractAnimation::finished, this, [this, guarded] {
        --badgeAnimations_;
        // Removals run one at a time: each one's places are measured from the list the previous one
        // left, so a second badge tapped quickly removes its own card, not its neighbour.
        removals_.append(guarded);
        runNextRemoval();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SuperGrid::runNextRemoval()
{
    // Goes on past cells that are gone or no longer in the list, and stops once handleDelete has
    // left removing_ set.
    while (!removing_ && !removals_.isEmpty()) {
        QPointer<SuperGridCell> next = removals_.takeFirst();
        if (next)
            handleDelete(next);
    }
}

// Closes the gap first and shortens the list after: the removed item leaves order_, the others
// slide to their new places, and only then is it taken from items_, where setItems deletes its
// cell and card.
void SuperGrid::handleDelete(SuperGridCell* cell)
{
    const int i = int(cells_.indexOf(cell));
    if (i < 0)
        return;
    removing_ = true;
    preTransformState();
    order_.removeOne(i);
    transform([this, i] {
        QList<GridItem> items = items_;
        items.removeAt(i);
        setItems(std::move(items));
        initState();
        // Cleared only after the rebuild and the reset, so the next removal measures the new grid.
        removing_ = false;
        runNextRemoval();
    });
}
