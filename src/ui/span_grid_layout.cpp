/*
 * Packs child widgets like bricks into equal columns. `pack` measures the children at their column
 * widths and hands plain (span, height) pairs to `computeLayout`, which places them in list order
 * over a row of column bottoms; `getOrigin` picks the spot for one card. `heightForWidth` keeps
 * the height of the last width asked for, while `setGeometry` packs again and moves the items.
 * Whatever changes the children, the column count or a spacing has to end in `invalidate`, or that
 * cached height goes stale.
 */
#include "ui/span_grid_layout.h"

#include <tuple>

#include <QWidget>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The difference must be below the tolerance, so 100 and 101 are level and 100 and 101.5 are not.
// Against infinity the answer is false, which lets the first candidate in `getOrigin` through.
bool gridNearEqual(double a, double b)
{
    return std::abs(a - b) < RenderGrid::kNearEqual;
}

// A bottom fits under a top when it is higher up (smaller) or level with it.
bool fitsUnder(double bottom, double top)
{
    return bottom < top || gridNearEqual(bottom, top);
}

// Compares exactly, because the tolerance of `gridNearEqual` would swallow a change from 8 to 8.5.
// A NaN on either side counts as a change.
bool spacingDiffers(double a, double b)
{
    return std::isnan(a) || std::isnan(b) || a != b;
}

}  // namespace

// An absent count prints as "null"; the offset is left out.
QString GridParentData::toString() const
{
    const QString main = mainAxisCellCount ? QString::number(*mainAxisCellCount) : QStringLiteral("null");
    return QStringLiteral("crossAxisCellCount=%1; mainAxisCellCount=%2;")
        .arg(crossAxisCellCount ? QString::number(*crossAxisCellCount) : QStringLiteral("null"), main);
}

RenderGrid::RenderGrid(QWidget* parent) : QLayout(parent)
{
    // `pack` uses the full width and `setGeometry` places cards from the rectangle's corner, so
    // the style's default margins must not apply.
    setContentsMargins(0, 0, 0, 0);
}

RenderGrid::~RenderGrid()
{
    // The layout owns its items, and `takeAt` hands that ownership over, so they are deleted here.
    // Deleting a widget item leaves its widget alone.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void RenderGrid::setCrossAxisCount(int count)
{
    // Clamped before the comparison, so 0 on a one-column grid changes nothing. The count is also
    // a divisor in `pack`.
    count = std::max(1, count);
    if (count == crossAxisCount_)
        return;
    crossAxisCount_ = count;
    invalidate();
}

void RenderGrid::setMainAxisSpacing(double spacing)
{
    if (!spacingDiffers(spacing, mainAxisSpacing_))
        return;
    mainAxisSpacing_ = spacing;
    invalidate();
}

void RenderGrid::setCrossAxisSpacing(double spacing)
{
    if (!spacingDiffers(spacing, crossAxisSpacing_))
        return;
    crossAxisSpacing_ = spacing;
    invalidate();
}

void RenderGrid::addWidget(QWidget* widget, int crossAxisCellCount, std::optional<double> mainAxisCellCount)
{
    insertWidget(int(children_.size()), widget, crossAxisCellCount, mainAxisCellCount);
}

void RenderGrid::insertWidget(int index, QWidget* widget, int crossAxisCellCount,
                              std::optional<double> mainAxisCellCount)
{
    // Makes the widget a child of the layout's host; the item created next merely wraps it.
    addChildWidget(widget);
    Child child{new QWidgetItem(widget), {}};
    // The span is stored without an upper cap and capped in `pack`. A span of 6 fills a 4-column
    // grid, and takes its 6 columns once the grid has 8.
    child.data.crossAxisCellCount = std::max(1, crossAxisCellCount);
    child.data.mainAxisCellCount = mainAxisCellCount;
    // An index out of range is pulled to the nearest end: -3 inserts first, 99 in a short list
    // appends.
    children_.insert(std::clamp(index, 0, int(children_.size())), child);
    invalidate();
}

bool RenderGrid::setCrossAxisCellCount(QWidget* widget, int crossAxisCellCount)
{
    for (Child& child : children_) {
        if (child.item->widget() != widget)
            continue;
        const int span = std::max(1, crossAxisCellCount);
        if (child.data.crossAxisCellCount != span) {
            child.data.crossAxisCellCount = span;
            invalidate();
        }
        return true;
    }
    return false;
}

// The pointer leads into `children_`, so don't keep it across an insertion or removal.
const GridParentData* RenderGrid::parentData(const QWidget* widget) const
{
    for (const Child& child : children_) {
        if (child.item->widget() == widget)
            return &child.data;
    }
    return nullptr;
}

// Tries each column bottom as the card's top and looks for the leftmost run of `span` columns that
// fit under it. With bottoms {100, 0, 0, 50} and span 2, top 100 gives column 0, then top 0 gives
// column 1, and the rest are skipped: the result is {1, 0}. `span` must not exceed the column
// count, or no run is found and the top stays infinite.
std::pair<int, double> RenderGrid::getOrigin(const std::vector<double>& bottoms, int span)
{
    const int columns = int(bottoms.size());
    std::pair<int, double> best{0, std::numeric_limits<double>::infinity()};
    for (int i = 0; i < columns; ++i) {
        const double top = bottoms[size_t(i)];
        // A later candidate has to be higher by more than the tolerance, so among level places the
        // leftmost stays.
        if (top > best.second || gridNearEqual(top, best.second))
            continue;
        int runStart = 0;
        int runLength = 0;
        for (int j = 0; j < columns; ++j) {
            // Stops when the run is complete or the columns left can't complete it.
            if (runLength == span || columns - j < span - runLength)
                break;
            if (fitsUnder(bottoms[size_t(j)], top)) {
                ++runLength;
            } else {
                runStart = j + 1;
                runLength = 0;
            }
        }
        if (runLength == span)
            best = {runStart, top};
    }
    return best;
}

GridPacking RenderGrid::computeLayout(int crossAxisCount, double mainAxisSpacing, double crossAxisSpacing,
                                      double maxWidth, const std::vector<std::pair<int, double>>& children)
{
    crossAxisCount = std::max(1, crossAxisCount);
    // One column plus one spacing. Width 410, spacing 10 and 4 columns give 105, so a card of span
    // 2 is 2 * 105 - 10 = 200 wide and one in column 2 starts at 210.
    const double pitch = (maxWidth + crossAxisSpacing) / crossAxisCount;
    std::vector<double> bottoms(size_t(crossAxisCount), 0.0);
    GridPacking packing;
    packing.placements.reserve(children.size());
    for (const auto& [cells, height] : children) {
        const int span = std::clamp(cells, 1, crossAxisCount);
        const auto [column, top] = getOrigin(bottoms, span);
        packing.placements.push_back({column * pitch, top, span * pitch - crossAxisSpacing, height});
        for (int c = column; c < column + span; ++c)
            bottoms[size_t(c)] = top + height + mainAxisSpacing;
    }
    packing.naturalWidth = maxWidth;
    // Every bottom includes the spacing below its card, so one is taken off. Without children this
    // gives minus the spacing, which `heightForWidth` raises to 0.
    packing.naturalHeight = *std::max_element(bottoms.begin(), bottoms.end()) - mainAxisSpacing;
    return packing;
}

GridPacking RenderGrid::pack(double width) const
{
    // Every child gets its exact width first, so a child whose height follows its width answers for it.
    const int columns = std::max(1, crossAxisCount_);
    const double pitch = (width + crossAxisSpacing_) / columns;
    std::vector<std::pair<int, double>> spans;
    spans.reserve(size_t(children_.size()));
    for (const Child& child : children_) {
        const int span = std::clamp(child.data.crossAxisCellCount.value_or(1), 1, columns);
        const int childWidth = std::max(0, int(std::lround(span * pitch - crossAxisSpacing_)));
        QLayoutItem* item = child.item;
        int height = item->hasHeightForWidth() ? item->heightForWidth(childWidth) : item->sizeHint().height();
        height = std::clamp(height, item->minimumSize().height(), item->maximumSize().height());
        // An empty item, such as a hidden widget, still gets an entry, because `setGeometry`
        // matches placements to children by index.
        if (item->isEmpty())
            height = 0;
        spans.emplace_back(span, double(height));
    }
    return computeLayout(columns, mainAxisSpacing_, crossAxisSpacing_, width, spans);
}

void RenderGrid::addItem(QLayoutItem* item)
{
    children_.append({item, GridParentData{1, std::nullopt, {}}});
    invalidate();
}

int RenderGrid::count() const
{
    return int(children_.size());
}

QLayoutItem* RenderGrid::itemAt(int index) const
{
    return index >= 0 && index < children_.size() ? children_[index].item : nullptr;
}

QLayoutItem* RenderGrid::takeAt(int index)
{
    if (index < 0 || index >= children_.size())
        return nullptr;
    QLayoutItem* item = children_.takeAt(index).item;
    invalidate();
    return item;
}

QSize RenderGrid::sizeHint() const
{
    // Without a width of its own the grid reports its cards' widths side by side at one column each.
    int width = 0;
    for (const Child& child : children_)
        width = std::max(width, child.item->sizeHint().width());
    // The widest hint counts for every column: 120 with 3 columns and spacing 10 gives 380.
    width = width * crossAxisCount_ + int(std::lround(crossAxisSpacing_ * (crossAxisCount_ - 1)));
    return {width, heightForWidth(width)};
}

QSize RenderGrid::minimumSize() const
{
    // Lets the host shrink below what the cards need; `setGeometry` then sets the overflow flag.
    return {0, 0};
}

int RenderGrid::heightForWidth(int width) const
{
    if (width != cachedWidth_) {
        cachedWidth_ = width;
        // The small deduction keeps rounding noise, such as 240.0000000001, from adding a pixel.
        cachedHeight_ = std::max(0, int(std::ceil(pack(width).naturalHeight - 1e-9)));
    }
    return cachedHeight_;
}

void RenderGrid::invalidate()
{
    // -1 marks the cache as empty, so the next `heightForWidth` packs again.
    cachedWidth_ = -1;
    QLayout::invalidate();
}

void RenderGrid::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const GridPacking packing = pack(rect.width());
    gridOverflow_ = packing.naturalHeight > rect.height() + 1e-9;
    // Read right to left, the first card stands at the right, as the page around it is mirrored.
    const bool mirrored = parentWidget() && parentWidget()->layoutDirection() == Qt::RightToLeft;
    for (int i = 0; i < children_.size(); ++i) {
        const GridPlacement& p = packing.placements[size_t(i)];
        // Edges are rounded one by one so neighbours stay exactly one spacing apart.
        int left = int(std::lround(p.x));
        // With width 100, 3 columns and no spacing, the edges fall at 0, 33, 67 and 100, so the
        // cards are 33, 34 and 33 wide without gaps.
        int right = int(std::lround(p.x + p.width));
        if (mirrored)
            std::tie(left, right) = std::pair(rect.width() - right, rect.width() - left);
        const int top = int(std::lround(p.y));
        // The stored offset is the unrounded, unmirrored position relative to the grid, so in a
        // right-to-left page it differs from the item's geometry.
        children_[i].data.offset = QPointF(p.x, p.y);
        children_[i].item->setGeometry(QRect(rect.x() + left, rect.y() + top, right - left, int(p.height)));
    }
}

Grid::Grid(int crossAxisCount, double mainAxisSpacing, double crossAxisSpacing, QWidget* parent)
    : QWidget(parent), grid_(new RenderGrid(this))
{
    // `grid_` became this widget's layout through its parent argument, so the widget owns it. The
    // setters apply the same clamping as later calls.
    grid_->setCrossAxisCount(crossAxisCount);
    grid_->setMainAxisSpacing(mainAxisSpacing);
    grid_->setCrossAxisSpacing(crossAxisSpacing);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}
