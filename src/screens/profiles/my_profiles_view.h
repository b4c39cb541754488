#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "screens/profiles/server_rows.h"
#include "stores/server_config.h"
#include "ui/group_expansion.h"

class Translations;

// One row of the profile list: a profile's block (its header, action and traffic lines painted as one
// row) or one shown server of an expanded profile. Rows carry the records, never copies, so a latency
// that changes between two rebuilds shows at the next repaint.
struct MyProfilesRow {
    enum class Kind { profile, server };
    Kind kind = Kind::profile;
    ServerConfigGroupItemPtr group;
    ProxyConfigPtr server;
    // A server's position among the servers shown for its profile, from 1.
    int number = 0;

    bool operator==(const MyProfilesRow&) const = default;
};

// The rows for the current stores and settings: every profile but "custom", in store order, each
// followed by its shown servers when it is in `expandGroup`.
QList<MyProfilesRow> buildMyProfilesRows(const GroupExpansion& expandGroup);

// The places of a row a tap reacts to; the numbers are the row kit's part numbers.
enum class MyProfilesHit {
    none = RowDelegate::kNoPart,
    row = RowDelegate::kRowPart,
    expand,
    enableSwitch,
    remove,
    update,
    qrcode,
    add,
    share,
    edit,
    latency,
    website,
    deleted,
    traffic,
    fav,
    serverLatency
};

// What the delegate needs besides the row.
struct MyProfilesLook {
    const GroupExpansion* expandGroup = nullptr;
    std::shared_ptr<const Translations> texts;
    bool shareShown = false;
};

class MyProfilesModel : public KeyedRowModel<MyProfilesRow>, public ServerRowKeys {
public:
    explicit MyProfilesModel(QObject* parent = nullptr);
    static QString keyOf(const MyProfilesRow& row);
    const QList<MyProfilesRow>& rows() const { return allRows(); }
    void repaintAll() { refreshAll(); }
};

class MyProfilesDelegate : public ServerRowsDelegate {
    Q_OBJECT
public:
    MyProfilesDelegate(const MyProfilesModel* model, const MyProfilesLook* look, QObject* parent = nullptr);

    static int heightOf(const MyProfilesRow& row);
    // The buttons of a profile's action line that the profile shows now, left to right.
    static QList<MyProfilesHit> actionButtons(const ServerConfigGroupItem& group, bool shareShown);
    // Where a part of a row lies, left to right; an empty box when the row does not show it.
    static QRect partRect(const MyProfilesRow& row, const QRect& rect, MyProfilesHit part,
                          const MyProfilesLook& look);
    // The title of a profile's header: the remark and the number of stored servers.
    static QString groupTitle(const ServerConfigGroupItem& group);
    // The tool tip of an action button.
    static QString actionToolTip(MyProfilesHit part, const Translations& texts);

    using ServerRowsDelegate::partRect;
    QList<int> parts(const QModelIndex& index) const override;
    bool rowTaps(const QModelIndex& index) const override;

protected:
    int heightOfRow(int row) const override;
    QRect partRectOfRow(int row, const QRect& rect, int part) const override;
    void paintRow(QPainter& p, const QStyleOptionViewItem& option, int row) const override;
    QString toolTipOfRow(int row, int hit) const override;

private:
    void paintGroup(QPainter& p, const QStyleOptionViewItem& option, const MyProfilesRow& row) const;
    void paintServer(QPainter& p, const QStyleOptionViewItem& option, const MyProfilesRow& row) const;

    const MyProfilesModel* model_;
    const MyProfilesLook* look_;
};

class MyProfilesListView : public ServerRowsListView {
    Q_OBJECT
public:
    MyProfilesListView(MyProfilesModel* model, const MyProfilesLook* look, QWidget* parent = nullptr);
    QPoint pointOf(int row, MyProfilesHit part) const { return RowListView::pointOf(row, int(part)); }
};
