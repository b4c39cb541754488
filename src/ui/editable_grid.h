#pragma once

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "ui/span_grid_layout.h"
#include "ui/spring_animation.h"

class Grid;
class QVariantAnimation;
class SuperGridCell;
class SuperGridBadge;
class SuperGridDragCard;

// The home screen's card grid while the user arranges it: the span grid, where each card can be
// dragged to another place (the others slide out of the way once the card has rested over one of
// them), removed with its badge, and new cards appended. The cards' own controls do not react.
//
// During a drag the grid is never laid out again: the cells keep their laid-out places and are only
// shifted, from sizes measured when the drag began; the new order is committed once, when the dragged
// card has landed.
class SuperGrid : public QWidget {
    Q_OBJECT
public:
    struct Timings {
        std::chrono::milliseconds rest{600};   // over a card before the others make way
        std::chrono::milliseconds shift{300};  // the others sliding to their new places
        std::chrono::milliseconds badge{300};  // a removed card shrinking and fading out
        SpringDescription landing{1, 100, 10};
    };
    static constexpr int kBadgeSize = 30;
    static constexpr double kPlaceholderOpacity = 0.6;

    // Takes the cards in `items` (they become the grid's children). `onChanged` runs after every change
    // of the arrangement, and once now.
    SuperGrid(QList<GridItem> items, int crossAxisCount, double mainAxisSpacing, double crossAxisSpacing,
              std::function<void()> onChanged = {}, QWidget* parent = nullptr);
    ~SuperGrid() override;

    void setTimings(Timings timings) { timings_ = timings; }

    // Appends a card at the end.
    void handleAdd(GridItem item);
    int length() const { return int(items_.size()); }
    int crossCount() const { return crossAxisCount_; }
    // The arrangement last committed (the home screen saves it).
    const QList<GridItem>& currentItems() const { return currentItems_; }

    // What a user sees of the gesture, for tests and the home screen's checks.
    bool dragging() const { return dragIndex_ >= 0; }
    bool dropping() const { return dropping_; }
    bool busy() const;
    // The other cards are sliding to new places.
    bool shifting() const;
    int dragIndex() const { return dragIndex_; }
    int targetPosition() const { return targetPosition_; }
    QList<int> order() const { return order_; }
    // The remove badge of a card (nullptr while it shows none).
    QWidget* badgeFor(const QWidget* card) const;
    Grid* grid() const { return grid_; }

    // The new top-left of each card, the cards taken in the given order: each goes to the lowest place
    // where it fits (the leftmost among level ones), the same rule as the span grid's, in pixels.
    static std::vector<QPointF> arrange(QSizeF gridSize, double mainAxisSpacing, double crossAxisSpacing,
                                        const std::vector<QSizeF>& sizesInOrder);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class SuperGridCell;
    friend class SuperGridBadge;

    void setItems(QList<GridItem> items);
    void rebuild();
    void initState();
    void preTransformState();

    void cellPressed(SuperGridCell* cell, QPointF globalPos);
    void cellMoved(SuperGridCell* cell, QPointF globalPos);
    void cellReleased(SuperGridCell* cell, QPointF globalPos);
    void handleDragStarted(int index, QPointF globalPos);
    void handleDragUpdate(QPointF globalPos);
    void handleDragEnd(QPointF cardTopLeftGlobal);
    void handleWill(int item);
    void transform(std::function<void()> done = {});
    void applyShift(int item, QPointF shift);
    void landed(QList<GridItem> items);

    void badgeTapped(SuperGridCell* cell);
    void runNextRemoval();
    void handleDelete(SuperGridCell* cell);
    void updateBadges();
    void autoScroll();

    QList<GridItem> items_;
    QList<GridItem> currentItems_;
    std::function<void()> onChanged_;
    int crossAxisCount_;
    double mainAxisSpacing_;
    double crossAxisSpacing_;
    Timings timings_;

    Grid* grid_;
    QList<SuperGridCell*> cells_;  // by item index
    QList<SuperGridBadge*> badges_;
    SuperGridDragCard* dragCard_;

    QList<int> order_;
    QSizeF gridSize_;
    QPointF gridOrigin_;
    std::vector<QSizeF> itemSizes_;
    std::vector<QPointF> itemOffsets_;
    int dragIndex_ = -1;
    QSizeF dragSize_;
    int targetPosition_ = -1;
    QPointF targetOffset_;
    std::vector<QPointF> shiftFrom_;
    std::vector<QPointF> shiftTargets_;
    std::vector<QPointF> shown_;  // the displacement each cell shows now
    bool dropping_ = false;
    QRectF dragRect_;
    QVariantAnimation* transformController_;
    SpringAnimation* fakeDragWidgetController_ = nullptr;
    std::function<void()> transformDone_;

    QPointer<SuperGridCell> pressedCell_;
    QPointF pressGlobal_;
    QPointF grabOffset_;  // the pointer's offset within the dragged card
    QPointF lastGlobal_;
    int enteredItem_ = -1;
    QList<QPointer<SuperGridCell>> removals_;
    bool removing_ = false;
    int badgeAnimations_ = 0;
    class QTimer* scrollTimer_;
};
