#pragma once

#include <QColor>
#include <QString>

#include "stores/server_config.h"
#include "ui/row_list.h"

class Translations;

// The keys the lists of profiles and their servers name rows by: a server by its profile and tag (one
// server shown twice repaints in both places), a profile by its id.
struct ServerRowKeys {
    static QString serverKey(const QString& groupId, const QString& tag);
    static QString groupKey(const QString& groupId);
};

// The delegate the server selection and the profile list are built on: rows of several heights with a
// line below each, painted and hit-tested by the subclass, and the parts of profiles and servers both
// lists draw alike. Boxes are left to right in the row without its line.
class ServerRowsDelegate : public RowDelegate {
    Q_OBJECT
public:
    int rowHeight(const QModelIndex& index) const final;
    QRect partRect(const QStyleOptionViewItem& option, const QModelIndex& index, int part) const final;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const final;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) final;

    static bool isDisabled(const ProxyConfig& server);
    static bool isFav(const ProxyConfig& server);

protected:
    explicit ServerRowsDelegate(const RowListModel* model, QObject* parent = nullptr);

    // Whether `index` is a row the model shows now.
    bool isShown(const QModelIndex& index) const;
    // The shown row `row`: its height without the line, a part's box in `rect`, its painting in
    // option.rect, and the tool tip of the part `hit` (none hides the tip).
    virtual int heightOfRow(int row) const = 0;
    virtual QRect partRectOfRow(int row, const QRect& rect, int part) const = 0;
    virtual void paintRow(QPainter& p, const QStyleOptionViewItem& option, int row) const = 0;
    virtual QString toolTipOfRow(int row, int hit) const = 0;

    // The row's text colour at 70 %.
    static QColor muted(const QStyleOptionViewItem& option);
    // A server's latency: the rules of the kit's latency label, painted in `cell`.
    static void paintLatency(QPainter& p, const QStyleOptionViewItem& option, const QRect& cell,
                             const ProxyConfig& server);
    // Why the last latency test of `server` failed, as its tool tip says; none unless it failed.
    static QString latencyFailure(const ProxyConfig& server, const Translations& texts);
    // The star in a round badge `diameter` wide, amber for a favourite.
    static void paintFavBadge(QPainter& p, const QStyleOptionViewItem& option, const QRect& cell, bool fav,
                              const QColor& fill, qreal diameter, int starSize);
    // A profile's latency test: while it runs a ring `ringSize` wide round the number of servers still
    // to test (`countPoints`, smaller from a thousand on), else the bolt of an enabled profile.
    static void paintGroupTest(QPainter& p, const QStyleOptionViewItem& option, const QRect& cell,
                               const ServerConfigGroupItem& group, int ringSize, int countPoints);
    // A profile's download: a ring while it runs, else the cloud.
    static void paintUpdate(QPainter& p, const QStyleOptionViewItem& option, const QRect& cell,
                            const ServerConfigGroupItem& group);
    // A subscription's line: the traffic from the start of `line`, the expiry ending `gap` before
    // `reload`, and the reload button (a ring `ringSize` wide while it reloads).
    static void paintTrafficLine(QPainter& p, const QStyleOptionViewItem& option, const QRect& line,
                                 const QRect& reload, int gap, const ServerConfigGroupItem& group,
                                 int ringSize);

private:
    const RowListModel* rows_;
};

// The list of either page: the row kit's view with the list look of the option pages.
class ServerRowsListView : public RowListView {
    Q_OBJECT
public:
    ServerRowsListView(const QString& name, RowListModel* model, RowDelegate* delegate, QWidget* parent);
};
