/*
 * Flattens the stored profiles into one list of rows, then keys, measures, paints and hit-tests
 * those rows. buildMyProfilesRows reads the stores and settings, the model derives a key for a row
 * from its record, and the delegate works out height, part boxes, painting and tool tips from that
 * same row. Geometry has one source: painting and partRectOfRow both ask partRect, and the action
 * line's order comes from actionButtons wherever it is needed. The delegate keeps plain pointers
 * to the model and the look, so both must outlive it, and a change in the look is picked up the
 * next time it is read.
 */
#include "screens/profiles/my_profiles_view.h"

#include <QPainter>

#include "foundation/date_time_utils.h"
#include "i18n/translations.h"
#include "screens/home/server_select_list.h"
#include "settings_kit/group_item_rows.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/icon_set.h"
#include "ui/latency_label.h"
#include "ui/row_painter.h"
#include "ui/themes.h"

namespace {

constexpr int kProfilesHeaderHeight = 40;
constexpr int kProfilesActionHeight = 34;
constexpr int kProfilesTrafficHeight = 28;
constexpr int kProfilesGap = 10;
constexpr int kProfilesServerHeight = 62;
constexpr int kProfilesInset = 10;
constexpr int kProfilesButton = 34;
// The badge's slot includes the gap after it: the outlined box is 4 narrower, so 26 wide.
constexpr int kProfilesBadge = 30;
constexpr int kProfilesArrow = 22;
constexpr int kProfilesSwitchWidth = 46;
constexpr int kProfilesRemoveWidth = 34;
constexpr int kProfilesNumberWidth = 30;
constexpr int kProfilesAttachWidth = 30;
constexpr int kProfilesStarWidth = 25;
constexpr int kProfilesTypeWidth = 45;

// The enable switch looks as every other switch of the program does.
void profilesSwitch(QPainter& p, const QStyleOptionViewItem& option, const QRect& logicalCell, bool on)
{
    // The track is centred in the converted cell, so the logical cell must be turned into its
    // on-screen place before the centre is taken.
    const QRect cell = RowDelegate::visual(option, logicalCell);
    const QRect track(cell.center().x() - GroupSwitchButton::kWidth / 2,
                      cell.center().y() - GroupSwitchButton::kHeight / 2, GroupSwitchButton::kWidth,
                      GroupSwitchButton::kHeight);
    // Saving and restoring keeps the antialiasing hint from leaking into whatever is painted next
    // with the same painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    GroupSwitchButton::paintSwitch(p, track, on, option.direction == Qt::RightToLeft, RowDelegate::colors());
    p.restore();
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
        // Parts without a case of their own get the lightning icon. The latency button does not
        // come here from paintGroup, which draws it with paintGroupTest instead.
        default:
            return Icon::lightning;
    }
}

// The date of the last download shown on the update button.
QString profilesUpdateDate(const ServerConfigGroupItem& group)
{
    return DateTimeUtils::dateTimeToDate(group.updateTime);
}

// Without a date the button is a plain 34 wide. With one it holds a 20 wide clock, the date and a
// 26 wide icon (34 - 8), so a date measuring 60 gives 20 + 60 + 26 = 106. paintGroup subtracts the
// same 20 and 26 to get the date's width back, so the two must change together.
int profilesUpdateWidth(const ServerConfigGroupItem& group, const QFont& font)
{
    const QString date = profilesUpdateDate(group);
    return date.isEmpty()
               ? kProfilesButton
               : 20 + RowDelegate::textWidth(RowPainter::font(font, 10), date, 6) + kProfilesButton - 8;
}

}  // namespace

QList<MyProfilesRow> buildMyProfilesRows(const GroupExpansion& expandGroup)
{
    QList<MyProfilesRow> rows;
    const auto& ui = SettingManager::getConfig().ui_screen;
    const QString customId = QString::fromLatin1(ServerConfig::kCustomGroupId);
    for (const auto& group : ServerManager::getConfig().items) {
        // Empty entries are skipped here, so every row built below carries a group; parts and the
        // tool tips rely on that.
        if (!group || group->groupid == customId)
            continue;
        // The profile's own row comes before its servers and has number 0, since only servers are
        // counted.
        rows.append(MyProfilesRow{MyProfilesRow::Kind::profile, group, nullptr, 0});
        if (!expandGroup.contains(group->groupid))
            continue;
        // The page's own hide and sort settings decide which servers appear and in what order,
        // without regard to how they are stored.
        const QList<ProxyConfigPtr> shown = ServerSelectList::shownServers(
            *group, ui.hide_invalid_server_my_profiles, ui.sort_server_my_profiles);
        rows.reserve(rows.size() + shown.size());
        // Numbers count the shown servers, not the stored ones. If 5 are stored and 2 are hidden,
        // the rows are numbered 1 to 3 while the title still says [5].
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
              // A server row is represented by its tag and a profile row by its remark; a row with
              // neither record gives an empty text.
              if (row.server)
                  return row.server->tag();
              return row.group ? row.group->remark : QString();
          },
          parent)
{
}

// A server's key is made from its profile id and tag. Its number is left out, so a server that
// moves when the sorting changes keeps its key.
QString MyProfilesModel::keyOf(const MyProfilesRow& row)
{
    if (row.kind == MyProfilesRow::Kind::server)
        return row.server ? serverKey(row.server->groupid(), row.server->tag()) : QString();
    // A profile whose traffic line comes or goes changes height, so its key changes with it.
    const bool traffic = row.group && row.group->traffic;
    // Once a profile gains traffic data, its key becomes the group key followed by a line break
    // and "t", which no longer equals the key it had before.
    return groupKey(row.group ? row.group->groupid : QString()) +
           (traffic ? QStringLiteral("\nt") : QString());
}

// ---- delegate ----

MyProfilesDelegate::MyProfilesDelegate(const MyProfilesModel* model, const MyProfilesLook* look,
                                       QObject* parent)
    : ServerRowsDelegate(model, parent), model_(model), look_(look)
{
}

int MyProfilesDelegate::heightOf(const MyProfilesRow& row)
{
    if (row.kind == MyProfilesRow::Kind::server)
        return kProfilesServerHeight;
    const bool traffic = row.group && row.group->traffic;
    // A block without traffic is 40 + 34 + 10 = 84 high and one with traffic is 112. The trailing
    // 10 is the gap below the block and belongs to no part.
    return kProfilesHeaderHeight + kProfilesActionHeight + (traffic ? kProfilesTrafficHeight : 0) +
           kProfilesGap;
}

int MyProfilesDelegate::heightOfRow(int row) const
{
    return heightOf(model_->row(row));
}

// The order of this list is the order on screen, and partRect adds up widths along it, so
// inserting a button shifts the boxes of those after it. A local profile with sharing hidden gives
// add, edit, latency; a remote one with a site gives update, qrcode, edit, latency, website.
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

// Lists the parts that can be hit separately, without the row itself. Each listed part needs a
// matching box in partRect, which is why the action buttons and the traffic part depend on the
// same conditions in both places.
QList<int> MyProfilesDelegate::parts(const QModelIndex& index) const
{
    if (!isShown(index))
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

// Computes a part's box inside the row's rectangle in logical, left-to-right coordinates. Nothing
// is stored between calls, so the result follows the row's current record and the look.
QRect MyProfilesDelegate::partRect(const MyProfilesRow& row, const QRect& rect, MyProfilesHit part,
                                   const MyProfilesLook& look)
{
    const int left = rect.left() + kProfilesInset;
    // QRect::right() is the last column inside the rectangle, so 1 is added to get the edge just
    // past the content. A row at 0 that is 400 wide has right() 399 and gives 390 here, with left
    // at 10.
    const int right = rect.right() - kProfilesInset + 1;
    if (row.kind == MyProfilesRow::Kind::server) {
        // The server columns are laid out from the right edge inwards: latency, then the type,
        // then the star. The tag gets whatever remains.
        const QRect latency(right - LatencyLabel::kWidth, rect.top(), LatencyLabel::kWidth, rect.height());
        const QRect type(latency.left() - kProfilesTypeWidth, rect.top(), kProfilesTypeWidth, rect.height());
        const QRect star(type.left() - kProfilesStarWidth, rect.top(), kProfilesStarWidth, rect.height());
        if (part == MyProfilesHit::serverLatency)
            return latency;
        // The star and the type form one tap target, 25 + 45 = 70 wide.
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
        // Takes the header's remaining width and stops 4 before the switch. In a row 400 wide the
        // switch starts at 310, so this box is 390 - 34 - 46 - 10 - 4 = 296 wide and ends at 306.
        case MyProfilesHit::expand:
            return QRect(left, top, right - kProfilesRemoveWidth - kProfilesSwitchWidth - left - 4,
                         kProfilesHeaderHeight);
        case MyProfilesHit::traffic:
            if (!row.group->traffic)
                return {};
            // Lies below the header and the action line, 74 from the top, and covers only the last
            // 140 of the line.
            return QRect(right - 140, top + kProfilesHeaderHeight + kProfilesActionHeight, 140,
                         kProfilesTrafficHeight);
        default:
            break;
    }
    // Walks the visible buttons and sums their widths until the wanted one is reached. With left
    // at 10, a local profile without sharing has add at 30, edit at 64 and latency at 98.
    int x = left + 20;
    const QFont font;
    for (const MyProfilesHit button : actionButtons(*row.group, look.shareShown)) {
        const int width =
            button == MyProfilesHit::update ? profilesUpdateWidth(*row.group, font) : kProfilesButton;
        if (button == part)
            return QRect(x, top + kProfilesHeaderHeight, width, kProfilesActionHeight);
        x += width;
    }
    // Reached for a button the profile does not show now, and also for the row part, since a
    // profile block has no box for itself as a whole.
    return {};
}

QRect MyProfilesDelegate::partRectOfRow(int row, const QRect& rect, int part) const
{
    return partRect(model_->row(row), rect, MyProfilesHit(part), *look_);
}

// Only server rows react to a tap outside their parts; a profile block reacts through its parts
// alone.
bool MyProfilesDelegate::rowTaps(const QModelIndex& index) const
{
    return isShown(index) && model_->row(index.row()).kind == MyProfilesRow::Kind::server;
}

// A remark of "Work" with 12 servers gives "Work[12]". The number is put into its own literal
// before joining, so a percent sign in the remark is left as it is.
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
        // The title and the switch have no text here; toolTipOfRow answers for them before it
        // calls this.
        default:
            return {};
    }
}

void MyProfilesDelegate::paintRow(QPainter& p, const QStyleOptionViewItem& option, int index) const
{
    const MyProfilesRow& row = model_->row(index);
    if (row.kind == MyProfilesRow::Kind::server)
        paintServer(p, option, row);
    else
        paintGroup(p, option, row);
}

void MyProfilesDelegate::paintGroup(QPainter& p, const QStyleOptionViewItem& option,
                                    const MyProfilesRow& row) const
{
    if (!row.group)
        return;
    const ServerConfigGroupItem& group = *row.group;
    const QRect rect = option.rect;
    const QColor text = option.palette.color(QPalette::Text);
    const QColor dim = muted(option);
    const ThemeData& theme = colors();

    // Header: badge, arrow, title; the switch and the remove button at the end.
    const QRect title = partRect(row, rect, MyProfilesHit::expand, *look_);
    // x moves along the header as each piece is placed. With the title box at 10, the badge puts
    // the arrow at 40 and the text at 66; without a badge they start at 10 and 36.
    int x = title.left();
    const QString badge = group.getTypeShort();
    if (!badge.isEmpty()) {
        const QRect box = visual(option, QRect(x, rect.top() + 10, kProfilesBadge - 4, 20));
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme.good, 1));
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset puts the middle of the 1 wide pen on pixel centres, which keeps the
        // outline sharp and inside the box.
        p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        p.restore();
        RowPainter::text(p, option, QRect(x, rect.top() + 10, kProfilesBadge - 4, 20), badge,
                         RowPainter::font(option.font, 9, QFont::DemiBold), theme.good, Qt::AlignCenter);
        x += kProfilesBadge;
    }
    // With no expansion set in the look, the profile is drawn as collapsed.
    const bool expanded = look_->expandGroup && look_->expandGroup->contains(group.groupid);
    RowPainter::iconIn(p, option, QRect(x, rect.top(), kProfilesArrow, kProfilesHeaderHeight),
                       expanded ? Icon::chevronUp : Icon::chevronDown, dim, 18);
    x += kProfilesArrow + 4;
    RowPainter::text(p, option, QRect(x, rect.top(), title.right() - x, kProfilesHeaderHeight),
                     groupTitle(group), RowPainter::font(option.font, 14, QFont::DemiBold, true), text);
    profilesSwitch(p, option, partRect(row, rect, MyProfilesHit::enableSwitch, *look_), group.enable);
    RowPainter::iconIn(p, option, partRect(row, rect, MyProfilesHit::remove, *look_), Icon::removeCircle,
                       theme.danger);

    // Action line.
    for (const MyProfilesHit button : actionButtons(group, look_->shareShown)) {
        const QRect cell = partRect(row, rect, button, *look_);
        if (button == MyProfilesHit::update) {
            const QString date = profilesUpdateDate(group);
            int cx = cell.left();
            if (!date.isEmpty()) {
                RowPainter::iconIn(p, option, QRect(cx, cell.top(), 20, cell.height()), Icon::clock, dim, 14);
                cx += 20;
                // Reverses the sum in profilesUpdateWidth: a cell 106 wide leaves 106 - 20 - 26 =
                // 60 for the date.
                const int dateWidth = cell.width() - 20 - (kProfilesButton - 8);
                RowPainter::text(p, option, QRect(cx, cell.top(), dateWidth, cell.height()), date,
                                 RowPainter::font(option.font, 10), dim);
                cx += dateWidth;
            }
            // The update icon gets the rest of the cell, 26 after a date or the full 34 without
            // one. The 1 is added because right() is the last column inside the cell.
            paintUpdate(p, option, QRect(cx, cell.top(), cell.right() + 1 - cx, cell.height()), group);
            continue;
        }
        if (button == MyProfilesHit::latency) {
            paintGroupTest(p, option, cell, group, 22, 10);
            continue;
        }
        RowPainter::iconIn(p, option, cell, profilesActionIcon(button), text);
    }

    // Traffic line.
    if (group.traffic) {
        // The tap box is only the right end of the line. The painted line starts under the first
        // action button, 30 from the row's left edge, and the reload icon takes the last 24.
        const QRect reload = partRect(row, rect, MyProfilesHit::traffic, *look_);
        const int start = rect.left() + kProfilesInset + 20;
        paintTrafficLine(p, option, QRect(start, reload.top(), reload.right() - start, reload.height()),
                         QRect(reload.right() - 24, reload.top(), 24, reload.height()), 4, group, 14);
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
    // The fill has to come first, or it would cover the texts painted after it.
    if (isDisabled(server))
        p.fillRect(rect, theme.disabledFill);
    const QColor text = option.palette.color(QPalette::Text);
    const int left = rect.left() + kProfilesInset;
    RowPainter::text(p, option, QRect(left, rect.top(), kProfilesNumberWidth, rect.height()),
                     QString::number(row.number), RowPainter::font(option.font, 12), text);
    const QRect fav = partRect(row, rect, MyProfilesHit::fav, *look_);
    // The tag may run up to 4 before the star. An attach text takes another 30 from that space, so
    // the tag becomes narrower only on rows that have one.
    int tagRight = fav.left() - 4;
    if (!server.attach().isEmpty()) {
        tagRight -= kProfilesAttachWidth;
        RowPainter::text(p, option, QRect(tagRight, rect.top(), kProfilesAttachWidth, rect.height()),
                         server.attach(), RowPainter::font(option.font, 10), muted(option), Qt::AlignCenter);
    }
    const int tagLeft = left + kProfilesNumberWidth;
    RowPainter::text(p, option, QRect(tagLeft, rect.top() + 2, tagRight - tagLeft - 4, rect.height() - 4),
                     server.tag(), RowPainter::font(option.font, 14, QFont::Normal, true), text,
                     Qt::AlignVCenter, 3);

    // The star in its round badge, then the short type.
    const QRect star(fav.left(), rect.top(), kProfilesStarWidth, rect.height());
    paintFavBadge(p, option, star, isFav(server), theme.surfaceContainerHighest, 21, 15);
    // The type fills the part of the tap target after the star; right() + 1 is the first column
    // past the star's 25.
    RowPainter::text(p, option, QRect(star.right() + 1, rect.top(), kProfilesTypeWidth, rect.height()),
                     server.getShowType(), RowPainter::font(option.font, 10), muted(option), Qt::AlignCenter);

    paintLatency(p, option, partRect(row, rect, MyProfilesHit::serverLatency, *look_), server);
}

QString MyProfilesDelegate::toolTipOfRow(int index, int hit) const
{
    // Without texts in the look there are no tips at all, not even those that need no translation.
    if (!look_->texts)
        return {};
    const MyProfilesRow& row = model_->row(index);
    const Translations& texts = *look_->texts;
    const MyProfilesHit part = MyProfilesHit(hit);
    if (row.kind == MyProfilesRow::Kind::profile) {
        if (part == MyProfilesHit::expand)
            return groupTitle(*row.group);
        // The tip names the state the switch is in, not what a tap would change it to.
        if (part == MyProfilesHit::enableSwitch)
            return row.group->enable ? texts.meta.enable() : texts.meta.disable();
        return actionToolTip(part, texts);
    }
    if (!row.server)
        return {};
    // An empty failure means there is nothing to report: the latency cell then has no tip, and the
    // row's tip is the tag alone instead of the tag with the failure on a second line.
    const QString failure = latencyFailure(*row.server, texts);
    if (part == MyProfilesHit::serverLatency)
        return failure;
    if (part != MyProfilesHit::row)
        return {};
    return failure.isEmpty() ? row.server->tag() : row.server->tag() + QLatin1Char('\n') + failure;
}

// ---- view ----

MyProfilesListView::MyProfilesListView(MyProfilesModel* model, const MyProfilesLook* look, QWidget* parent)
    : ServerRowsListView(QStringLiteral("profileList"), model, new MyProfilesDelegate(model, look), parent)
{
}
