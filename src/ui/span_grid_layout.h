#pragma once

#include <QLayout>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

// What the grid keeps per child: the columns it spans and where the last layout put it. The nominal
// height in rows is carried for the callers; the layout takes each child's height from the child.
struct GridParentData {
    std::optional<int> crossAxisCellCount;  // absent means 1
    std::optional<double> mainAxisCellCount;
    QPointF offset;

    // "crossAxisCellCount=4; mainAxisCellCount=1.5;"
    QString toString() const;
};

// One child's place after packing, in the grid's coordinates.
struct GridPlacement {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct GridPacking {
    std::vector<GridPlacement> placements;
    double naturalWidth = 0;
    double naturalHeight = 0;
};

// Cards in `crossAxisCount` equal columns, each spanning adjacent columns with the height it needs, each
// going to the lowest free place (the leftmost among level ones), so cards of different heights pack
// like bricks. Always left to right, whatever the text direction.
//
// The layout has a height for every width. Given less height than the cards need, it flags the
// overflow; the host widget clips its children to its own rectangle, so cut-off cards never paint
// outside the grid.
class RenderGrid : public QLayout {
    Q_OBJECT
public:
    // Two values closer than this count as level (about one logical pixel).
    static constexpr double kNearEqual = 1.0000000001;

    explicit RenderGrid(QWidget* parent = nullptr);
    ~RenderGrid() override;

    // Each setter relayouts only when the value differs.
    void setCrossAxisCount(int count);
    void setMainAxisSpacing(double spacing);
    void setCrossAxisSpacing(double spacing);
    int crossAxisCount() const { return crossAxisCount_; }
    double mainAxisSpacing() const { return mainAxisSpacing_; }
    double crossAxisSpacing() const { return crossAxisSpacing_; }

    // The child spans `crossAxisCellCount` columns (at least 1; more than the columns means all).
    void addWidget(QWidget* widget, int crossAxisCellCount, std::optional<double> mainAxisCellCount = {});
    void insertWidget(int index, QWidget* widget, int crossAxisCellCount,
                      std::optional<double> mainAxisCellCount = {});
    // Relayouts only when the stored count changed. Answers false for a widget that is not a child.
    bool setCrossAxisCellCount(QWidget* widget, int crossAxisCellCount);
    const GridParentData* parentData(const QWidget* widget) const;

    bool gridOverflow() const { return gridOverflow_; }

    // The packing itself, for any widths: one (span, height) per child.
    static GridPacking computeLayout(int crossAxisCount, double mainAxisSpacing, double crossAxisSpacing,
                                     double maxWidth, const std::vector<std::pair<int, double>>& children);
    // The start column and top for a card of `span` columns over the given column bottoms.
    static std::pair<int, double> getOrigin(const std::vector<double>& bottoms, int span);

    // QLayout
    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

private:
    struct Child {
        QLayoutItem* item;
        GridParentData data;
    };
    GridPacking pack(double width) const;

    QList<Child> children_;
    int crossAxisCount_ = 1;
    double mainAxisSpacing_ = 0;
    double crossAxisSpacing_ = 0;
    bool gridOverflow_ = false;
    mutable int cachedWidth_ = -1;
    mutable int cachedHeight_ = 0;
};

// The widget that hosts a `RenderGrid`: its children are the cards, clipped to its rectangle.
class Grid : public QWidget {
    Q_OBJECT
public:
    Grid(int crossAxisCount, double mainAxisSpacing, double crossAxisSpacing, QWidget* parent = nullptr);
    RenderGrid* grid() const { return grid_; }

private:
    RenderGrid* grid_;
};

// One card of a grid: the card widget and the columns it spans. The nominal height in rows is carried
// for the caller (the home screen stores it); the layout does not read it.
struct GridItem {
    QPointer<QWidget> child;
    int crossAxisCellCount = 1;
    std::optional<double> mainAxisCellCount;

    bool operator==(const GridItem& other) const
    {
        return child == other.child && crossAxisCellCount == other.crossAxisCellCount &&
               mainAxisCellCount == other.mainAxisCellCount;
    }
};
