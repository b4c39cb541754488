#include "screens/profiles/my_profiles_view.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include "foundation/date_time_utils.h"
#include "i18n/translations.h"
#include "screens/home/server_select_list.h"
#include "screens/home/server_select_view.h"
#include "settings_kit/option_list_look.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/icon_set.h"
#include "ui/latency_label.h"
#include "ui/subscription_traffic_row.h"
#include "ui/themes.h"

namespace {

constexpr int kProfilesHeaderHeight = 40;
constexpr int kProfilesActionHeight = 34;
constexpr int kProfilesTrafficHeight = 28;
constexpr int kProfilesGap = 10;
constexpr int kProfilesServerHeight = 62;
constexpr int kProfilesInset = 10;
constexpr int kProfilesButton = 34;
constexpr int kProfilesBadge = 30;
constexpr int kProfilesArrow = 22;
constexpr int kProfilesSwitchWidth = 46;
constexpr int kProfilesRemoveWidth = 34;
constexpr int kProfilesNumberWidth = 30;
constexpr int kProfilesAttachWidth = 30;
constexpr int kProfilesStarWidth = 25;
constexpr int kProfilesTypeWidth = 45;

QFont profilesFont(const QFont& base, int points, QFont::Weight weight = QFont::Normal, bool emoji = false)
{
    QFont font = base;
    font.setPointSize(points);
    font.setWeight(weight);
    if (emoji)
        font.setFamilies({base.family(), QStringLiteral("Emoji")});
    return font;
}

QColor profilesMuted(const QStyleOptionViewItem& option)
{
    QColor c = option.palette.color(QPalette::Text);
    c.setAlphaF(0.7);
    return c;
}

// Text in a left-to-right box, mirrored for right-to-left lists; elided to `maxLines` lines.
void profilesText(QPainter& p, const QStyleOptionViewItem& option, const QRect& logicalBox,
                  const QString& text, const QFont& font, const QColor& color,
                  Qt::Alignment align = Qt::AlignVCenter, int maxLines = 1)
{
    const QRect box = RowDelegate::visual(option, logicalBox);
    Qt::Alignment flags = align;
    if (!(flags & Qt::AlignHCenter))
        flags |= option.direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    flags |= Qt::AlignAbsolute;
    p.setFont(font);
    p.setPen(color);
    p.setLayoutDirection(option.direction);
    const QFontMetrics metrics(font);
    if (maxLines <= 1 || metrics.horizontalAdvance(text) <= box.width()) {
        p.drawText(box, int(flags), metrics.elidedText(text, Qt::ElideRight, box.width()));
        return;
    }
    // Word-wrapped; the part that does not fit into the lines is cut with an ellipsis on the last one.
    const int lineHeight = metrics.height();
    const int lines = std::min(maxLines, std::max(1, box.height() / lineHeight));
    const QRect textBox(box.left(), box.center().y() - lines * lineHeight / 2, box.width(),
                        lines * lineHeight);
    const QRect needed = metrics.boundingRect(textBox, int(flags | Qt::TextWordWrap), text);
    if (needed.height() <= textBox.height()) {
        p.drawText(textBox, int(flags | Qt::TextWordWrap), text);
        return;
    }
    QString shown = text;
    while (
        shown.size() > 1 &&
        metrics.boundingRect(textBox, int(flags | Qt::TextWordWrap), shown + QStringLiteral("…")).height() >
            textBox.height())
        shown.chop(std::max<qsizetype>(1, shown.size() / 16));
    p.drawText(textBox, int(flags | Qt::TextWordWrap), shown + QStringLiteral("…"));
}

void profilesIcon(QPainter& p, const QStyleOptionViewItem& option, const QRect& logicalCell, Icon icon,
                  const QColor& color, int size = 20)
{
    const QRect cell = RowDelegate::visual(option, logicalCell);
    IconSet::paint(p, QRectF(cell.center().x() - size / 2.0, cell.center().y() - size / 2.0, size, size),
                   icon, color, option.direction);
}

void profilesSpinner(QPainter& p, const QStyleOptionViewItem& option, const QRect& logicalCell,
                     const QColor& color, int size = 20)
{
    const QRect cell = RowDelegate::visual(option, logicalCell);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(cell.center().x() - size / 2.0, cell.center().y() - size / 2.0, size, size), 90 * 16,
              -270 * 16);
    p.restore();
}

void profilesSwitch(QPainter& p, const QStyleOptionViewItem& option, const QRect& logicalCell, bool on)
{
    const QRect cell = RowDelegate::visual(option, logicalCell);
    const QRectF track(cell.center().x() - 18, cell.center().y() - 10, 36, 20);
    const bool knobRight = on != (option.direction == Qt::RightToLeft);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor off = option.palette.color(QPalette::Text);
    off.setAlphaF(0.25);
    p.setBrush(on ? RowDelegate::colors().selected : off);
    p.drawRoundedRect(track, 10, 10);
    p.setBrush(QColor(Qt::white));
    const qreal x = knobRight ? track.right() - 18 : track.left() + 2;
    p.drawEllipse(QRectF(x, track.top() + 2, 16, 16));
    p.restore();
}

bool profilesDisabled(const ProxyConfig& server)
{
    return ServerManager::getUse().disable.contains(ServerUse::getDisableKey(server));
}

bool profilesFav(const ProxyConfig& server)
{
    const auto& fav = ServerManager::getUse().fav;
    return std::any_of(fav.cbegin(), fav.cend(), [&](const ProxyConfigPtr& entry) {
        return entry && entry->groupid() == server.groupid() && entry->tag() == server.tag();
    });
}

Icon profilesActionIcon(MyProfilesHit part)
{
    switch (part) {
        case MyProfilesHit::update:
            return Icon::cloudDownload;
        case MyProfilesHit::qrcode:
            return Icon::qrCode;
        case MyProfilesHit::add:
            return Icon::add;
        case MyProfilesHit::share:
            return Icon::share;
        case MyProfilesHit::edit:
            return Icon::edit;
        case MyProfilesHit::website:
            return Icon::globe;
        case MyProfilesHit::deleted:
            return Icon::trash;
        default:
            return Icon::lightning;
    }
}

// The date of the last download shown on the update button.
QString profilesUpdateDate(const ServerConfigGroupItem& group)
{
    return DateTimeUtils::dateTimeToDate(group.updateTime);
}

int profilesUpdateWidth(const ServerConfigGroupItem& group, const QFont& font)
{
    const QString date = profilesUpdateDate(group);
    return date.isEmpty()
               ? kProfilesButton
               : 20 + RowDelegate::textWidth(profilesFont(font, 10), date, 6) + kProfilesButton - 8;
}

}  // namespace

QList<MyProfilesRow> buildMyProfilesRows(const QSet<QString>& expandGroup)
{
    QList<MyProfilesRow> rows;
    const auto& ui = SettingManager::getConfig().ui_screen;
    const QString customId = QString::fromLatin1(ServerConfig::kCustomGroupId);
    for (const auto& group : ServerManager::getConfig().items) {
        if (!group || group->groupid == customId)
            continue;
        rows.append(MyProfilesRow{MyProfilesRow::Kind::profile, group, nullptr, 0});
        if (!expandGroup.contains(group->groupid))
            continue;
        const QList<ProxyConfigPtr> shown = ServerSelectList::shownServers(
            *group, ui.hide_invalid_server_my_profiles, ui.sort_server_my_profiles);
        rows.reserve(rows.size() + shown.size());
        for (int i = 0; i < shown.size(); ++i)
            rows.append(MyProfilesRow{MyProfilesRow::Kind::server, group, shown[i], i + 1});
    }
    return rows;
}

// ---- model ----

MyProfilesModel::MyProfilesModel(QObject* parent)
    : KeyedRowModel(
          &MyProfilesModel::keyOf,
          [](const MyProfilesRow& row) {
              if (row.server)
                  return row.server->tag();
              return row.group ? row.group->remark : QString();
          },
          parent)
{
}

QString MyProfilesModel::serverKey(const QString& groupId, const QString& tag)
{
    // The same key as the server selection list's, so both name a server row alike.
    return ServerSelectModel::serverKey(groupId, tag);
}

QString MyProfilesModel::groupKey(const QString& groupId)
{
    return QStringLiteral("g\n") + groupId;
}

QString MyProfilesModel::keyOf(const MyProfilesRow& row)
{
    if (row.kind == MyProfilesRow::Kind::server)
        return row.server ? serverKey(row.server->groupid(), row.server->tag()) : QString();
    // A profile whose traffic line comes or goes changes height, so its key changes with it.
    const bool traffic = row.group && row.group->traffic;
    return groupKey(row.group ? row.group->groupid : QString()) +
           (traffic ? QStringLiteral("\nt") : QString());
}

// ---- delegate ----

MyProfilesDelegate::MyProfilesDelegate(const MyProfilesModel* model, const MyProfilesLook* look,
                                       QObject* parent)
    : RowDelegate(parent), model_(model), look_(look)
{
}

int MyProfilesDelegate::heightOf(const MyProfilesRow& row)
{
    if (row.kind == MyProfilesRow::Kind::server)
        return kProfilesServerHeight;
    const bool traffic = row.group && row.group->traffic;
    return kProfilesHeaderHeight + kProfilesActionHeight + (traffic ? kProfilesTrafficHeight : 0) +
           kProfilesGap;
}

int MyProfilesDelegate::rowHeight(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= model_->rowCount())
        return 1;
    return heightOf(model_->row(index.row())) + 1;
}

QList<MyProfilesHit> MyProfilesDelegate::actionButtons(const ServerConfigGroupItem& group, bool shareShown)
{
    QList<MyProfilesHit> buttons;
    const bool remote = group.isRemote();
    if (remote)
        buttons << MyProfilesHit::update << MyProfilesHit::qrcode;
    else
        buttons << MyProfilesHit::add;
    if (shareShown)
        buttons << MyProfilesHit::share;
    buttons << MyProfilesHit::edit << MyProfilesHit::latency;
    if (remote && !group.site.isEmpty())
        buttons << MyProfilesHit::website;
    if (!group.proxyFilterRemove.isEmpty())
        buttons << MyProfilesHit::deleted;
    return buttons;
}

QList<int> MyProfilesDelegate::parts(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= model_->rowCount())
        return {};
    const MyProfilesRow& row = model_->row(index.row());
    if (row.kind == MyProfilesRow::Kind::server)
        return {int(MyProfilesHit::fav), int(MyProfilesHit::serverLatency)};
    QList<int> parts{int(MyProfilesHit::enableSwitch), int(MyProfilesHit::remove),
                     int(MyProfilesHit::expand)};
    for (const MyProfilesHit button : actionButtons(*row.group, look_->shareShown))
        parts << int(button);
    if (row.group->traffic)
        parts << int(MyProfilesHit::traffic);
    return parts;
}

QRect MyProfilesDelegate::partRect(const MyProfilesRow& row, const QRect& rect, MyProfilesHit part,
                                   const MyProfilesLook& look)
{
    const int left = rect.left() + kProfilesInset;
    const int right = rect.right() - kProfilesInset + 1;
    if (row.kind == MyProfilesRow::Kind::server) {
        const QRect latency(right - LatencyLabel::kWidth, rect.top(), LatencyLabel::kWidth, rect.height());
        const QRect type(latency.left() - kProfilesTypeWidth, rect.top(), kProfilesTypeWidth, rect.height());
        const QRect star(type.left() - kProfilesStarWidth, rect.top(), kProfilesStarWidth, rect.height());
        if (part == MyProfilesHit::serverLatency)
            return latency;
        if (part == MyProfilesHit::fav)
            return star.united(type);
        return part == MyProfilesHit::row ? rect : QRect();
    }
    if (!row.group)
        return {};
    const int top = rect.top();
    switch (part) {
        case MyProfilesHit::remove:
            return QRect(right - kProfilesRemoveWidth, top, kProfilesRemoveWidth, kProfilesHeaderHeight);
        case MyProfilesHit::enableSwitch:
            return QRect(right - kProfilesRemoveWidth - kProfilesSwitchWidth, top, kProfilesSwitchWidth,
                         kProfilesHeaderHeight);
        case MyProfilesHit::expand:
            return QRect(left, top, right - kProfilesRemoveWidth - kProfilesSwitchWidth - left - 4,
                         kProfilesHeaderHeight);
        case MyProfilesHit::traffic:
            if (!row.group->traffic)
                return {};
            return QRect(right - 140, top + kProfilesHeaderHeight + kProfilesActionHeight, 140,
                         kProfilesTrafficHeight);
        default:
            break;
    }
    int x = left + 20;
    const QFont font;
    for (const MyProfilesHit button : actionButtons(*row.group, look.shareShown)) {
        const int width =
            button == MyProfilesHit::update ? profilesUpdateWidth(*row.group, font) : kProfilesButton;
        if (button == part)
            return QRect(x, top + kProfilesHeaderHeight, width, kProfilesActionHeight);
        x += width;
    }
    return {};
}

QRect MyProfilesDelegate::partRect(const QStyleOptionViewItem& option, const QModelIndex& index,
                                   int part) const
{
    if (!index.isValid() || index.row() >= model_->rowCount())
        return {};
    return partRect(model_->row(index.row()), option.rect.adjusted(0, 0, 0, -1), MyProfilesHit(part), *look_);
}

bool MyProfilesDelegate::rowTaps(const QModelIndex& index) const
{
    return index.isValid() && index.row() < model_->rowCount() &&
           model_->row(index.row()).kind == MyProfilesRow::Kind::server;
}

QString MyProfilesDelegate::groupTitle(const ServerConfigGroupItem& group)
{
    return group.remark + QStringLiteral("[%1]").arg(group.servers.size());
}

QString MyProfilesDelegate::actionToolTip(MyProfilesHit part, const Translations& texts)
{
    switch (part) {
        case MyProfilesHit::update:
            return texts.meta.update() + QLatin1Char(' ') + texts.meta.profile();
        case MyProfilesHit::qrcode:
            return texts.meta.qrcode();
        case MyProfilesHit::add:
            return texts.meta.add();
        case MyProfilesHit::share:
            return texts.meta.share();
        case MyProfilesHit::edit:
            return texts.meta.edit();
        case MyProfilesHit::latency:
            return texts.meta.latencyTest();
        case MyProfilesHit::website:
            return texts.meta.website();
        case MyProfilesHit::deleted:
            return texts.meta.removed();
        case MyProfilesHit::remove:
            return texts.meta.remove();
        default:
            return {};
    }
}

void MyProfilesDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= model_->rowCount())
        return;
    const MyProfilesRow& row = model_->row(index.row());
    QStyleOptionViewItem rowOption = option;
    rowOption.rect = option.rect.adjusted(0, 0, 0, -1);
    painter->save();
    if (row.kind == MyProfilesRow::Kind::server)
        paintServer(*painter, rowOption, row);
    else
        paintGroup(*painter, rowOption, row);
    painter->restore();
    OptionListLook::paintRowSeparator(painter, option.palette, index, option.rect);
}

void MyProfilesDelegate::paintGroup(QPainter& p, const QStyleOptionViewItem& option,
                                    const MyProfilesRow& row) const
{
    if (!row.group)
        return;
    const ServerConfigGroupItem& group = *row.group;
    const QRect rect = option.rect;
    const QColor text = option.palette.color(QPalette::Text);
    const QColor muted = profilesMuted(option);
    const ThemeData& theme = colors();

    // Header: badge, arrow, title; the switch and the remove button at the end.
    const QRect title = partRect(row, rect, MyProfilesHit::expand, *look_);
    int x = title.left();
    const QString badge = group.getTypeShort();
    if (!badge.isEmpty()) {
        const QRect box = visual(option, QRect(x, rect.top() + 10, kProfilesBadge - 4, 20));
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme.good, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        p.restore();
        profilesText(p, option, QRect(x, rect.top() + 10, kProfilesBadge - 4, 20), badge,
                     profilesFont(option.font, 9, QFont::DemiBold), theme.good, Qt::AlignCenter);
        x += kProfilesBadge;
    }
    const bool expanded = look_->expandGroup && look_->expandGroup->contains(group.groupid);
    profilesIcon(p, option, QRect(x, rect.top(), kProfilesArrow, kProfilesHeaderHeight),
                 expanded ? Icon::chevronUp : Icon::chevronDown, muted, 18);
    x += kProfilesArrow + 4;
    profilesText(p, option, QRect(x, rect.top(), title.right() - x, kProfilesHeaderHeight), groupTitle(group),
                 profilesFont(option.font, 14, QFont::DemiBold, true), text);
    profilesSwitch(p, option, partRect(row, rect, MyProfilesHit::enableSwitch, *look_), group.enable);
    profilesIcon(p, option, partRect(row, rect, MyProfilesHit::remove, *look_), Icon::removeCircle,
                 theme.danger);

    // Action line.
    for (const MyProfilesHit button : actionButtons(group, look_->shareShown)) {
        const QRect cell = partRect(row, rect, button, *look_);
        if (button == MyProfilesHit::update) {
            const QString date = profilesUpdateDate(group);
            int cx = cell.left();
            if (!date.isEmpty()) {
                profilesIcon(p, option, QRect(cx, cell.top(), 20, cell.height()), Icon::clock, muted, 14);
                cx += 20;
                const int dateWidth = cell.width() - 20 - (kProfilesButton - 8);
                profilesText(p, option, QRect(cx, cell.top(), dateWidth, cell.height()), date,
                             profilesFont(option.font, 10), muted);
                cx += dateWidth;
            }
            const QRect icon(cx, cell.top(), cell.right() + 1 - cx, cell.height());
            if (ServerManager::isReloading(group.groupid))
                profilesSpinner(p, option, icon, option.palette.color(QPalette::Highlight), 18);
            else
                profilesIcon(p, option, icon, Icon::cloudDownload, text);
            continue;
        }
        if (button == MyProfilesHit::latency) {
            if (ServerManager::isTestLatency(group.groupid)) {
                const int count = ServerManager::getTestOutboundServerLatencyTestingCount(group.groupid) +
                                  int(group.groupTestQueue.size());
                profilesSpinner(p, option, cell, option.palette.color(QPalette::Highlight), 22);
                profilesText(p, option, cell, QString::number(count),
                             profilesFont(option.font, count >= 1000 ? 8 : 10), text, Qt::AlignCenter);
            } else if (group.enable) {
                profilesIcon(p, option, cell, Icon::lightning, text);
            }
            continue;
        }
        profilesIcon(p, option, cell, profilesActionIcon(button), text);
    }

    // Traffic line.
    if (group.traffic) {
        const SubscriptionTraffic& traffic = *group.traffic;
        const QRect reload = partRect(row, rect, MyProfilesHit::traffic, *look_);
        const QRect refresh(reload.right() - 24, reload.top(), 24, reload.height());
        if (TrafficReload::isReloading(group.groupid))
            profilesSpinner(p, option, refresh, option.palette.color(QPalette::Highlight), 14);
        else
            profilesIcon(p, option, refresh, Icon::refresh, muted, 16);
        const auto [due, expiry] = traffic.getExpireTime(SettingManager::getConfig().language_tag);
        const QFont font = profilesFont(option.font, 10);
        const QRect expiryBox(reload.left(), reload.top(), refresh.left() - reload.left() - 4,
                              reload.height());
        profilesText(p, option, expiryBox, expiry, font, due ? theme.danger : muted,
                     Qt::AlignRight | Qt::AlignVCenter);
        const int start = rect.left() + kProfilesInset + 20;
        profilesText(p, option, QRect(start, reload.top(), reload.left() - start - 4, reload.height()),
                     SubscriptionTrafficRow::trafficText(traffic), font,
                     traffic.over_quota ? theme.danger : muted);
    }
}

void MyProfilesDelegate::paintServer(QPainter& p, const QStyleOptionViewItem& option,
                                     const MyProfilesRow& row) const
{
    if (!row.server || !row.group)
        return;
    const ProxyConfig& server = *row.server;
    const QRect rect = option.rect;
    const ThemeData& theme = colors();
    if (profilesDisabled(server))
        p.fillRect(rect, theme.disabledFill);
    const QColor text = option.palette.color(QPalette::Text);
    const int left = rect.left() + kProfilesInset;
    profilesText(p, option, QRect(left, rect.top(), kProfilesNumberWidth, rect.height()),
                 QString::number(row.number), profilesFont(option.font, 12), text);
    const QRect fav = partRect(row, rect, MyProfilesHit::fav, *look_);
    int tagRight = fav.left() - 4;
    if (!server.attach().isEmpty()) {
        tagRight -= kProfilesAttachWidth;
        profilesText(p, option, QRect(tagRight, rect.top(), kProfilesAttachWidth, rect.height()),
                     server.attach(), profilesFont(option.font, 10), profilesMuted(option), Qt::AlignCenter);
    }
    const int tagLeft = left + kProfilesNumberWidth;
    profilesText(p, option, QRect(tagLeft, rect.top() + 2, tagRight - tagLeft - 4, rect.height() - 4),
                 server.tag(), profilesFont(option.font, 14, QFont::Normal, true), text, Qt::AlignVCenter, 3);

    // The star in its round badge, then the short type.
    const QRect star(fav.left(), rect.top(), kProfilesStarWidth, rect.height());
    const QRect starCell = visual(option, star);
    const bool isFav = profilesFav(server);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme.surfaceContainerHighest);
    p.drawEllipse(QRectF(starCell.center().x() - 10.5, starCell.center().y() - 10.5, 21, 21));
    p.restore();
    profilesIcon(p, option, star, Icon::star, isFav ? theme.warning : QColor(Qt::white), 15);
    profilesText(p, option, QRect(star.right() + 1, rect.top(), kProfilesTypeWidth, rect.height()),
                 server.getShowType(), profilesFont(option.font, 10), profilesMuted(option), Qt::AlignCenter);

    bool testing = false;
    bool running = false;
    if (const auto group = ServerManager::getByGroupId(row.group->groupid); group && group->enable) {
        running = ServerManager::isTestOutboundServerLatencying(group->groupid, server.tag());
        testing = running || group->groupTestQueue.contains(server.tag());
    }
    const QRect latency = partRect(row, rect, MyProfilesHit::serverLatency, *look_);
    const auto look = LatencyLabel::appearanceOf(testing, running, server.latency());
    switch (look.kind) {
        case LatencyLabel::Kind::spinner:
            profilesSpinner(p, option, latency,
                            running ? theme.good : option.palette.color(QPalette::Highlight));
            break;
        case LatencyLabel::Kind::failed:
            profilesIcon(p, option, latency, Icon::warning, theme.danger);
            break;
        case LatencyLabel::Kind::delay: {
            QColor color = text;
            if (look.role == ColorRole::good)
                color = theme.good;
            else if (look.role == ColorRole::bad)
                color = theme.danger;
            profilesText(p, option, latency, look.text, profilesFont(option.font, 10), color,
                         Qt::AlignCenter);
            break;
        }
        case LatencyLabel::Kind::empty:
            break;
    }
}

bool MyProfilesDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (!event || !view || !index.isValid() || index.row() >= model_->rowCount() || !look_->texts)
        return false;
    const MyProfilesRow& row = model_->row(index.row());
    const Translations& texts = *look_->texts;
    QString tip;
    const MyProfilesHit hit = MyProfilesHit(partAt(option, index, event->pos()));
    if (row.kind == MyProfilesRow::Kind::profile) {
        if (hit == MyProfilesHit::expand)
            tip = groupTitle(*row.group);
        else if (hit == MyProfilesHit::enableSwitch)
            tip = row.group->enable ? texts.meta.enable() : texts.meta.disable();
        else
            tip = actionToolTip(hit, texts);
    } else if (row.server && hit == MyProfilesHit::row) {
        tip = row.server->tag();
    }
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

// ---- view ----

MyProfilesListView::MyProfilesListView(MyProfilesModel* model, const MyProfilesLook* look, QWidget* parent)
    : RowListView(parent)
{
    setObjectName(QStringLiteral("profileList"));
    OptionListLook::setUp(this);
    setUniformItemSizes(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLayoutMode(QListView::SinglePass);
    setRowDelegate(new MyProfilesDelegate(model, look));
    setModel(model);
}
