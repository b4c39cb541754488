/*
 * Holds the drawing and the row keys that the two server lists share. The delegate's final
 * overrides turn each call on a model index into a call on the subclass with a plain row number,
 * after checking that the row is shown and setting aside the lowest pixel for the separator. The
 * static painters read ServerManager's state at the moment of painting and keep no copy, so a row
 * has to be repainted to show a change. The view class sets up scrolling and layout for rows of
 * unequal height.
 */
#include "screens/profiles/server_rows.h"

#include <QHelpEvent>
#include <QPainter>
#include <algorithm>

#include "i18n/translations.h"
#include "settings_kit/option_list_look.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/latency_label.h"
#include "ui/row_painter.h"
#include "ui/subscription_traffic_row.h"
#include "ui/themes.h"

// Group "7" and tag "a" give "s\n7\na". The leading letter keeps server keys apart from the
// profile keys below, and the line breaks mark where each piece starts.
QString ServerRowKeys::serverKey(const QString& groupId, const QString& tag)
{
    // Built in one allocation: a rebuild of the whole list makes 50,000 of them.
    QString key;
    // The 3 covers the "s\n" prefix and the line break between id and tag.
    key.reserve(groupId.size() + tag.size() + 3);
    key.append(QLatin1String("s\n")).append(groupId).append(QLatin1Char('\n')).append(tag);
    return key;
}

QString ServerRowKeys::groupKey(const QString& groupId)
{
    return QStringLiteral("g\n") + groupId;
}

// ---- delegate ----

ServerRowsDelegate::ServerRowsDelegate(const RowListModel* model, QObject* parent)
    : RowDelegate(parent), rows_(model)
{
}

bool ServerRowsDelegate::isShown(const QModelIndex& index) const
{
    // Guards the subclass, which gets a bare row number: an index at or past the current count
    // never reaches its functions.
    return index.isValid() && index.row() < rows_->rowCount();
}

int ServerRowsDelegate::rowHeight(const QModelIndex& index) const
{
    // The extra pixel is the separator's: a row of 48 takes 49. An index that is not shown still
    // gets a height of 1.
    return isShown(index) ? heightOfRow(index.row()) + 1 : 1;
}

QRect ServerRowsDelegate::partRect(const QStyleOptionViewItem& option, const QModelIndex& index,
                                   int part) const
{
    // Cuts off the same pixel as paint does, so hit boxes and drawing agree.
    return isShown(index) ? partRectOfRow(index.row(), option.rect.adjusted(0, 0, 0, -1), part) : QRect();
}

void ServerRowsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    if (!isShown(index))
        return;
    QStyleOptionViewItem rowOption = option;
    rowOption.rect.setHeight(option.rect.height() - 1);
    painter->save();
    // Keeps the subclass from drawing over the separator or a neighbouring row.
    painter->setClipRect(rowOption.rect);
    paintRow(*painter, rowOption, index.row());
    painter->restore();
    // Comes after restore because the line lies outside the clip, and takes the full rectangle,
    // separator pixel included.
    OptionListLook::paintRowSeparator(painter, option.palette, index, option.rect);
}

bool ServerRowsDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (!event || !view || !isShown(index))
        return false;
    return showToolTip(event, view, toolTipOfRow(index.row(), partAt(option, index, event->pos())));
}

// ---- what both lists draw ----

bool ServerRowsDelegate::isDisabled(const ProxyConfig& server)
{
    // Disabling is recorded in ServerManager's use data under a key made from the server, not on
    // the server itself.
    return ServerManager::getUse().disable.contains(ServerUse::getDisableKey(server));
}

bool ServerRowsDelegate::isFav(const ProxyConfig& server)
{
    // Matches by profile and tag instead of by pointer, so a favourite entry may be a different
    // object than the listed server. The same tag in another profile does not match.
    const auto& fav = ServerManager::getUse().fav;
    return std::any_of(fav.cbegin(), fav.cend(), [&](const ProxyConfigPtr& entry) {
        return entry && entry->groupid() == server.groupid() && entry->tag() == server.tag();
    });
}

QColor ServerRowsDelegate::muted(const QStyleOptionViewItem& option)
{
    QColor color = option.palette.color(QPalette::Text);
    // Opacity instead of a fixed grey lets the colour follow the palette, selected or themed.
    color.setAlphaF(0.7);
    return color;
}

void ServerRowsDelegate::paintLatency(QPainter& p, const QStyleOptionViewItem& option, const QRect& cell,
                                      const ProxyConfig& server)
{
    bool running = false;
    bool testing = false;
    // In a missing or disabled profile both flags stay false, so a tag left in the test queue
    // shows no spinner and the stored result is drawn.
    if (const auto group = ServerManager::getByGroupId(server.groupid()); group && group->enable) {
        running = ServerManager::isTestOutboundServerLatencying(server.groupid(), server.tag());
        // Queued servers count as testing too; `running` tells the two apart, which below picks
        // the spinner's colour.
        testing = running || group->groupTestQueue.contains(server.tag());
    }
    const ThemeData& theme = colors();
    const auto look = LatencyLabel::appearanceOf(testing, running, server.latency());
    switch (look.kind) {
        case LatencyLabel::Kind::spinner:
            RowPainter::spinner(p, option, cell,
                                running ? theme.good : option.palette.color(QPalette::Highlight));
            return;
        case LatencyLabel::Kind::empty:
            return;
        case LatencyLabel::Kind::failed:
            RowPainter::iconIn(p, option, cell, Icon::warning, theme.danger);
            return;
        // The one kind that goes on to the text below; the others have finished drawing or have
        // nothing to draw.
        case LatencyLabel::Kind::delay:
            break;
    }
    const QColor color = LatencyLabel::delayColor(look, option.palette.color(QPalette::Text), theme);
    RowPainter::text(p, option, cell, look.text, RowPainter::font(option.font, 10), color, Qt::AlignCenter);
}

QString ServerRowsDelegate::latencyFailure(const ProxyConfig& server, const Translations& texts)
{
    // Passing false for both flags asks about the stored result alone, so the tip still explains
    // the last failure while a new test has a spinner in the cell.
    if (LatencyLabel::appearanceOf(false, false, server.latency()).kind != LatencyLabel::Kind::failed)
        return {};
    // For a failed test the latency field holds the error text; simplified() folds its line breaks
    // and runs of blanks into single spaces.
    return texts.meta.latencyFailed({.p = server.latency().simplified()});
}

void ServerRowsDelegate::paintFavBadge(QPainter& p, const QStyleOptionViewItem& option, const QRect& cell,
                                       bool fav, const QColor& fill, qreal diameter, int starSize)
{
    // Cells are given left to right, so the circle's centre is taken from the mirrored cell;
    // drawEllipse itself ignores layout direction.
    const QPoint centre = visual(option, cell).center();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // A diameter of 20 round (50, 20) spans 40 to 60 across and 10 to 30 down.
    p.drawEllipse(QRectF(centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter));
    p.restore();
    RowPainter::iconIn(p, option, cell, Icon::star, fav ? colors().warning : colors().onAccent, starSize);
}

void ServerRowsDelegate::paintGroupTest(QPainter& p, const QStyleOptionViewItem& option, const QRect& cell,
                                        const ServerConfigGroupItem& group, int ringSize, int countPoints)
{
    // Asked before `enable`, so a test still under way is shown even in a disabled profile. A
    // disabled profile without a test draws nothing.
    if (ServerManager::isTestLatency(group.groupid)) {
        // Servers under test plus those waiting: 3 running and 997 queued make 1000, the first
        // count drawn two points smaller so that four digits fit the ring.
        const int count = ServerManager::getTestOutboundServerLatencyTestingCount(group.groupid) +
                          int(group.groupTestQueue.size());
        RowPainter::spinner(p, option, cell, option.palette.color(QPalette::Highlight), ringSize);
        RowPainter::text(p, option, cell, QString::number(count),
                         RowPainter::font(option.font, count >= 1000 ? countPoints - 2 : countPoints),
                         option.palette.color(QPalette::Text), Qt::AlignCenter);
    } else if (group.enable) {
        RowPainter::iconIn(p, option, cell, Icon::lightning, option.palette.color(QPalette::Text));
    }
}

void ServerRowsDelegate::paintUpdate(QPainter& p, const QStyleOptionViewItem& option, const QRect& cell,
                                     const ServerConfigGroupItem& group)
{
    if (ServerManager::isReloading(group.groupid))
        RowPainter::spinner(p, option, cell, option.palette.color(QPalette::Highlight), 18);
    else
        RowPainter::iconIn(p, option, cell, Icon::cloudDownload, option.palette.color(QPalette::Text));
}

void ServerRowsDelegate::paintTrafficLine(QPainter& p, const QStyleOptionViewItem& option, const QRect& line,
                                          const QRect& reload, int gap, const ServerConfigGroupItem& group,
                                          int ringSize)
{
    // Without traffic data the whole line stays blank, reload button included.
    if (!group.traffic)
        return;
    const SubscriptionTraffic& traffic = *group.traffic;
    const ThemeData& theme = colors();
    const QColor dim = muted(option);
    if (TrafficReload::isReloading(group.groupid))
        RowPainter::spinner(p, option, reload, option.palette.color(QPalette::Highlight), ringSize);
    else
        RowPainter::iconIn(p, option, reload, Icon::refresh, dim, 16);
    const auto [due, expiry] = traffic.getExpireTime(SettingManager::getConfig().language_tag);
    const QFont font = RowPainter::font(option.font, 10);
    const int expiryWidth = textWidth(font, expiry, 6);
    // Laid out from the right, so the traffic text gets what the expiry leaves. With the button at
    // 300, a gap of 4 and an expiry 80 wide, the expiry starts at 216; a line starting at 10 then
    // leaves 216 - 10 - 6 = 200 for the traffic.
    const QRect expiryBox(reload.left() - gap - expiryWidth, line.top(), expiryWidth, line.height());
    RowPainter::text(p, option, expiryBox, expiry, font, due ? theme.danger : dim,
                     Qt::AlignRight | Qt::AlignVCenter);
    // The two warnings are independent: being over quota reddens the traffic, being due reddens
    // the expiry.
    RowPainter::text(
        p, option, QRect(line.left(), line.top(), expiryBox.left() - line.left() - 6, line.height()),
        SubscriptionTrafficRow::trafficText(traffic), font, traffic.over_quota ? theme.danger : dim);
}

// ---- view ----

ServerRowsListView::ServerRowsListView(const QString& name, RowListModel* model, RowDelegate* delegate,
                                       QWidget* parent)
    : RowListView(parent)
{
    setObjectName(name);
    OptionListLook::setUp(this);
    // Uniform sizes would let the view apply one row's height to all of them.
    setUniformItemSizes(false);
    // A bar that came and went as rows open and close would change the width the rows are laid out
    // in.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // One pass over the row heights (a table lookup each), so rows opening or closing above the place in
    // sight leave the user where they were at once.
    setLayoutMode(QListView::SinglePass);
    // Set before the model, so the first layout of its rows already asks this delegate for their
    // heights.
    setRowDelegate(delegate);
    setModel(model);
}
