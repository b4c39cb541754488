#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <memory>

#include "screens/home/server_select_list.h"

class Translations;

// The icons of the server lists, painted in a given colour so that both themes and the selected rows
// keep them readable.
enum class ServerSelectIcon {
    star,
    lightning,
    chevronUp,
    chevronDown,
    chevronRight,
    doubleUp,
    doubleDown,
    cloudDownload,
    info,
    warning,
    refresh,
    gear,
    removeCircle,
    spinner
};

struct ServerSelectIcons {
    static void paint(QPainter& painter, const QRectF& box, ServerSelectIcon icon, const QColor& color);
};

// A flat button showing one of those icons in its text colour.
class ServerSelectIconButton : public QToolButton {
    Q_OBJECT
public:
    ServerSelectIconButton(ServerSelectIcon icon, int iconSize, QWidget* parent = nullptr);
    void setIcon(ServerSelectIcon icon);
    ServerSelectIcon icon() const { return icon_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ServerSelectIcon icon_;
    int iconSize_;
};

// What a row's parts react to.
enum class ServerSelectHit {
    none,
    row,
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
    const QSet<QString>* expandGroup = nullptr;
    std::shared_ptr<const Translations> texts;
    std::function<bool(const QString& groupId)> isReloading;
};

class ServerSelectModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setRows(QList<ServerSelectRow> rows);
    const QList<ServerSelectRow>& rows() const { return rows_; }
    const ServerSelectRow& row(int index) const { return rows_[index]; }
    // The first row that passes, or -1.
    int find(const std::function<bool(const ServerSelectRow&)>& test) const;
    // The repaint of every row (latencies, ticks, spinners) without a new layout.
    void repaintAll();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<ServerSelectRow> rows_;
};

class ServerSelectDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ServerSelectDelegate(const ServerSelectModel* model, const ServerSelectLook* look,
                         QObject* parent = nullptr);

    static int heightOf(const ServerSelectRow& row);
    // Where each reacting part of a row lies; `none` and `row` answer the whole row.
    static QRect partRect(const ServerSelectRow& row, const QRect& rect, ServerSelectHit part,
                          const ServerSelectLook& look);
    static ServerSelectHit hitAt(const ServerSelectRow& row, const QRect& rect, const QPoint& at,
                                 const ServerSelectLook& look);
    // The row's texts as drawn (for tool tips, tests and the grab review).
    static QString shownName(const ServerSelectRow& row, const Translations& texts);
    static QString groupTitle(const ServerSelectRow& row, const Translations& texts);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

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

// A press held for half a second on one row of a list is a long press; its release is then no tap.
// The list's own mouse handlers feed it.
class ServerSelectLongPress : public QObject {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;

    explicit ServerSelectLongPress(QAbstractItemView* view);
    void pressed(QMouseEvent* event);
    void moved(QMouseEvent* event);
    // The row a plain left tap ended on, or -1.
    int released(QMouseEvent* event);

Q_SIGNALS:
    void longPressed(int row);

private:
    QAbstractItemView* view_;
    QTimer timer_;
    int row_ = -1;
    bool fired_ = false;
};

// Reports a tap on a row's part, a right click and a long press.
class ServerSelectListView : public QListView {
    Q_OBJECT
public:
    ServerSelectListView(ServerSelectModel* model, const ServerSelectLook* look, QWidget* parent = nullptr);
    // The centre of a part of a shown row, in viewport coordinates (tests click there).
    QPoint pointOf(int row, ServerSelectHit part) const;

Q_SIGNALS:
    void partTapped(int row, ServerSelectHit part);
    void longPressed(int row);
    void contextMenuAsked(int row, QPoint globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    ServerSelectModel* model_;
    const ServerSelectLook* look_;
    ServerSelectLongPress* longPress_;
};
