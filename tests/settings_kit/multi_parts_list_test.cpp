// The multi-part list: rows of several kinds drawn by their own builders in one list, the index and
// number each builder is handed, empty rows without a builder, the filter, taps, and grabs.
#include <QPainter>
#include <QVBoxLayout>

#include "editor_kit_fixture.h"
#include "settings_kit/list_view_multi_parts_builder.h"

namespace {

// Remembers what it was asked, and paints its text so the grabs show the rows.
class RecordingRow : public ListViewMultiPartsRow {
public:
    RecordingRow(int height, bool header) : height_(height), header_(header) {}
    int height(const QVariant&, int, std::optional<int>) const override { return height_; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QVariant& data, int index,
               std::optional<int> number) const override
    {
        painted.append({index, number, data.toString()});
        QFont font = option.font;
        font.setBold(header_);
        painter->setFont(font);
        painter->setPen(option.palette.color(header_ ? QPalette::PlaceholderText : QPalette::Text));
        const QString text =
            number ? QStringLiteral("%1. %2").arg(*number).arg(data.toString()) : data.toString();
        painter->drawText(option.rect.adjusted(16, 0, -16, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    struct Call {
        int index;
        std::optional<int> number;
        QString data;
        bool operator==(const Call&) const = default;
    };
    mutable QList<Call> painted;

private:
    int height_;
    bool header_;
};

// Two parts, each a header and its numbered items, and one row without a builder between them.
QList<ListViewMultiPartsItem> twoParts(const std::shared_ptr<RecordingRow>& header,
                                       const std::shared_ptr<RecordingRow>& item)
{
    return {
        {std::nullopt, QStringLiteral("Favourites"), header},
        {1, QStringLiteral("Tokyo"), item},
        {2, QStringLiteral("Osaka"), item},
        {std::nullopt, QVariant(), nullptr},
        {std::nullopt, QStringLiteral("Subscription"), header},
        {1, QStringLiteral("Berlin"), item},
        {2, QStringLiteral("Paris"), item},
        {3, QStringLiteral("Tokyo 2"), item},
    };
}

}  // namespace

class MultiPartsListTest : public EditorKitTest {
protected:
    ListViewMultiPartsView* show(QList<ListViewMultiPartsItem> items)
    {
        auto* view = ListViewMultiPartsBuilder::build(std::move(items), root);
        view->setGeometry(root->rect());
        view->show();
        settle();
        return view;
    }
};

TEST_F(MultiPartsListTest, EachRowIsDrawnByItsOwnBuilder)
{
    auto header = std::make_shared<RecordingRow>(30, true);
    auto item = std::make_shared<RecordingRow>(50, false);
    auto* view = show(twoParts(header, item));
    header->painted.clear();
    item->painted.clear();
    view->viewport()->repaint();
    auto& parts = view->parts();
    ASSERT_EQ(parts.rowCount(), 8);
    EXPECT_FALSE(parts.uniformHeights());
    // Each height holds the divider below the row; a row without a builder is that divider alone.
    const QList<int> heights{31, 51, 51, 1, 31, 51, 51, 51};
    for (int row = 0; row < 8; ++row)
        EXPECT_EQ(view->visualRect(parts.index(row)).height(), heights[row]) << row;

    using Call = RecordingRow::Call;
    EXPECT_EQ(header->painted,
              (QList<Call>{{0, std::nullopt, "Favourites"}, {4, std::nullopt, "Subscription"}}));
    EXPECT_EQ(
        item->painted,
        (QList<Call>{{1, 1, "Tokyo"}, {2, 2, "Osaka"}, {5, 1, "Berlin"}, {6, 2, "Paris"}, {7, 3, "Tokyo 2"}}))
        << "index is the place in the whole list, number the place in the part";

    int tapped = -1;
    QObject::connect(view, &ListViewMultiPartsView::rowTapped, view, [&tapped](int row) { tapped = row; });
    const QRect berlin = view->visualRect(parts.index(5));
    test::click(view->viewport(), berlin.center());
    settle();
    EXPECT_EQ(tapped, 5);
    EXPECT_EQ(parts.shownItem(tapped).data.toString(), "Berlin");
    harness.grabBoth(QStringLiteral("multi_parts_list"));
    delete view;
}

TEST_F(MultiPartsListTest, FilterKeepsOrderAndRenumbersNothing)
{
    auto header = std::make_shared<RecordingRow>(30, true);
    auto item = std::make_shared<RecordingRow>(50, false);
    auto* view = show(twoParts(header, item));
    view->setFilter([](const ListViewMultiPartsItem& row) {
        return !row.number || row.data.toString().contains(QStringLiteral("Tokyo"));
    });
    settle();
    header->painted.clear();
    item->painted.clear();
    view->viewport()->repaint();
    auto& parts = view->parts();
    QStringList shown;
    for (int row = 0; row < parts.rowCount(); ++row)
        shown.append(parts.shownItem(row).data.toString());
    EXPECT_EQ(shown, (QStringList{"Favourites", "Tokyo", "", "Subscription", "Tokyo 2"}));
    using Call = RecordingRow::Call;
    EXPECT_EQ(item->painted, (QList<Call>{{1, 1, "Tokyo"}, {4, 3, "Tokyo 2"}}));

    view->setFilter({});
    EXPECT_EQ(parts.rowCount(), 8) << "no filter shows every row again";

    // One kind of row for all: the view may take one height for every row.
    view->setItems({{1, QStringLiteral("a"), item}, {2, QStringLiteral("b"), item}});
    EXPECT_TRUE(parts.uniformHeights());
    EXPECT_TRUE(view->uniformItemSizes());
    delete view;
}
