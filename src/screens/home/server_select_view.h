#pragma once

#include <algorithm>

#include <QPointer>
#include <QToolButton>
#include <functional>
#include <memory>

#include "screens/home/server_select_list.h"
#include "screens/profiles/server_rows.h"
#include "ui/icon_set.h"

class Translations;

// What a row's parts react to; the numbers are the row kit's part numbers.
enum class ServerSelectHit {
    none = RowDelegate::kNoPart,
    row = RowDelegate::kRowPart,
    check,
    fav,
    latency,
    expand,
    update,
    groupTest,
    sectionAction,
    info,
    trafficReload
};

// What the delegate needs besides the row: the mode, the caller's choice and the lists it ticks.
struct ServerSelectLook {
    bool multi = false;
    ServerSelectScreenSingleSelectedOption single;
    std::shared_ptr<ServerSelectScreenMultiSelectedOption> multiOption;
    const GroupExpansion* expandGroup = nullptr;
    std::shared_ptr<const Translations> texts;
    // The leading column (row numbers, check boxes): as wide as the widest number the list shows.
    int leadWidth = kDefaultLeadWidth;
    static constexpr int kDefaultLeadWidth = 30;
    // The short-type column: at least its usual width, and as wide as the automatic group's name needs
    // in the language at hand ("Autoauswahl", "Автовыбор"), so a word is never broken inside.
    int typeWordWidth = 0;
    int typeWidth(bool besideFavourite) const { return std::max(besideFavourite ? 45 : 65, typeWordWidth); }
};

// The rows keyed by what they show: a server by its profile and tag (one server shown in a section
// and in its profile repaints in both when its latency changes), a title by its group or section.
class ServerSelectModel : public KeyedRowModel<ServerSelectRow>, public ServerRowKeys {
public:
    explicit ServerSelectModel(QObject* parent = nullptr);
    static QString keyOf(const ServerSelectRow& row);

    const QList<ServerSelectRow>& rows() const { return allRows(); }
    // The first row that passes, or -1.
    int find(const std::function<bool(const ServerSelectRow&)>& test) const { return findIf(test); }
    using RowListModel::find;
    // The repaint of every row (latencies, ticks, spinners) without a new layout.
    void repaintAll() { refreshAll(); }
    // The widest row number shown, 0 when none.
    int widestNumber() const;
};

class ServerSelectDelegate : public ServerRowsDelegate {
    Q_OBJECT
public:
    ServerSelectDelegate(const ServerSelectModel* model, const ServerSelectLook* look,
                         QObject* parent = nullptr);

    static int heightOf(const ServerSelectRow& row);
    // Where each reacting part of a row lies, left to right; `none` and `row` answer the whole row.
    static QRect partRect(const ServerSelectRow& row, const QRect& rect, ServerSelectHit part,
                          const ServerSelectLook& look);
    // What a point of a row laid out left to right lands on.
    static ServerSelectHit hitAt(const ServerSelectRow& row, const QRect& rect, const QPoint& at,
                                 const ServerSelectLook& look);
    // The leading column's width for rows numbered up to `widestNumber` in `font`.
    static int leadWidthFor(int widestNumber, const QFont& font);
    // The width the automatic group's name needs in `font` on at most two lines of whole words.
    static int typeWordWidthFor(const Translations& texts, const QFont& font);
    // The row's texts as drawn (for tool tips, tests and the grab review).
    static QString shownName(const ServerSelectRow& row, const Translations& texts);
    // The short type beside a server; an automatic group goes by the name users know it by.
    static QString shownType(const ProxyConfig& server, const Translations& texts);
    static QString groupTitle(const ServerSelectRow& row, const Translations& texts);

    using ServerRowsDelegate::partRect;
    int partAt(const QStyleOptionViewItem& option, const QModelIndex& index, const QPoint& at) const override;
    bool rowTaps(const QModelIndex& index) const override;

protected:
    int heightOfRow(int row) const override;
    QRect partRectOfRow(int row, const QRect& rect, int part) const override;
    void paintRow(QPainter& p, const QStyleOptionViewItem& option, int row) const override;
    QString toolTipOfRow(int row, int hit) const override;

private:
    void paintServer(QPainter& p, const QStyleOptionViewItem& option, const ServerSelectRow& row) const;
    void paintGroupTitle(QPainter& p, const QStyleOptionViewItem& option, const ServerSelectRow& row) const;
    void paintSection(QPainter& p, const QStyleOptionViewItem& option, const ServerSelectRow& row) const;
    void paintPseudo(QPainter& p, const QStyleOptionViewItem& option, const ServerSelectRow& row) const;
    void paintWord(QPainter& p, const QStyleOptionViewItem& option, const ServerSelectRow& row) const;
    void paintTraffic(QPainter& p, const QStyleOptionViewItem& option, const ServerSelectRow& row) const;

    const ServerSelectModel* model_;
    const ServerSelectLook* look_;
};

class ServerSelectListView : public ServerRowsListView {
    Q_OBJECT
public:
    ServerSelectListView(ServerSelectModel* model, const ServerSelectLook* look, QWidget* parent = nullptr);
    // The centre of a part of a shown row, in viewport coordinates (tests click there).
    QPoint pointOf(int row, ServerSelectHit part) const { return RowListView::pointOf(row, int(part)); }
};
