#include "screens/home/server_select_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <cmath>

#include "i18n/translations.h"
#include "settings_kit/option_list_look.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/check_mark.h"
#include "ui/latency_label.h"
#include "ui/subscription_traffic_row.h"
#include "ui/themes.h"

namespace {

constexpr int kSelectServerRowHeight = 62;
constexpr int kSelectGroupTitleHeight = 40;
constexpr int kSelectSectionHeight = 70;
constexpr int kSelectTrafficHeight = 34;
constexpr int kSelectInset = 10;
constexpr int kSelectRightCell = 135;
constexpr int kSelectStarWidth = 25;

QFont selectFont(const QFont& base, int points, QFont::Weight weight = QFont::Normal, bool emoji = false)
{
    QFont font = base;
    font.setPointSize(points);
    font.setWeight(weight);
    // The text font first: the emoji font's own digits and blanks are wide keycap bases. Flags still come
    // from the emoji font.
    if (emoji)
        font.setFamilies({base.family(), QStringLiteral("Emoji")});
    return font;
}

QColor selectTextColor(const QStyleOptionViewItem& option)
{
    return option.palette.color(QPalette::Text);
}

void drawSelectCheck(QPainter& p, const QStyleOptionViewItem& option, const QRect& logicalCell, bool checked)
{
    CheckMark::paint(p, CheckMark::centredIn(RowDelegate::visual(option, logicalCell)), checked,
                     option.palette);
}

// `logicalBox` and `logicalFlags` as laid out left to right; mirrored for a right-to-left list.
void drawSelectText(QPainter& p, const QStyleOptionViewItem& option, const QRect& logicalBox,
                    const QString& text, const QFont& font, const QColor& color,
                    int logicalFlags = Qt::AlignLeft | Qt::AlignVCenter, int maxLines = 1)
{
    const QRect box = RowDelegate::visual(option, logicalBox);
    int flags = logicalFlags;
    if (option.direction == Qt::RightToLeft && (flags & Qt::AlignHCenter) == 0) {
        const bool left = flags & Qt::AlignLeft;
        flags = (flags & ~(Qt::AlignLeft | Qt::AlignRight)) | (left ? Qt::AlignRight : Qt::AlignLeft);
    }
    // The sides are chosen here; the painter's direction only sets the text's own reading order.
    flags |= Qt::AlignAbsolute;
    p.setFont(font);
    p.setPen(color);
    p.setLayoutDirection(option.direction);
    const QFontMetrics metrics(font);
    if (maxLines <= 1) {
        p.drawText(box, flags, metrics.elidedText(text, Qt::ElideRight, box.width()));
        return;
    }
    // Wraps into at most `maxLines` lines, the last one cut with an ellipsis.
    QStringList lines;
    QString rest = text;
    while (!rest.isEmpty() && lines.size() < maxLines) {
        if (lines.size() == maxLines - 1 || metrics.horizontalAdvance(rest) <= box.width()) {
            lines << metrics.elidedText(rest, Qt::ElideRight, box.width());
            break;
        }
        int cut = rest.size();
        while (cut > 1 && metrics.horizontalAdvance(rest.left(cut)) > box.width())
            --cut;
        const int blank = rest.left(cut).lastIndexOf(QLatin1Char(' '));
        if (blank > 0)
            cut = blank + 1;
        lines << rest.left(cut).trimmed();
        rest = rest.mid(cut);
    }
    const int lineHeight = metrics.height();
    const int total = lineHeight * int(lines.size());
    int y = box.center().y() - total / 2 + 1;
    for (const QString& line : lines) {
        p.drawText(QRect(box.left(), y, box.width(), lineHeight),
                   (flags & ~Qt::AlignVCenter) | Qt::AlignVCenter, line);
        y += lineHeight;
    }
}

void drawSelectSpinner(QPainter& p, const QStyleOptionViewItem& option, const QRect& logicalCell,
                       const QColor& color, int size = 20)
{
    const QRect cell = RowDelegate::visual(option, logicalCell);
    const QRectF ring(cell.center().x() - size / 2.0, cell.center().y() - size / 2.0, size, size);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(ring, 90 * 16, -270 * 16);
    p.restore();
}

void paintSelectIcon(QPainter& p, const QStyleOptionViewItem& option, const QRectF& logicalBox, Icon icon,
                     const QColor& color)
{
    IconSet::paint(p, QRectF(RowDelegate::visual(option, logicalBox.toRect())), icon, color,
                   option.direction);
}

// The latency cell of a row: the rules of the kit's latency label, painted.
void drawSelectLatency(QPainter& p, const QRect& cell, bool testing, bool running, const QString& latency,
                       const QStyleOptionViewItem& option)
{
    const auto look = LatencyLabel::appearanceOf(testing, running, latency);
    switch (look.kind) {
        case LatencyLabel::Kind::spinner:
            drawSelectSpinner(
                p, option, cell,
                running ? RowDelegate::colors().good : option.palette.color(QPalette::Highlight));
            return;
        case LatencyLabel::Kind::empty:
            return;
        case LatencyLabel::Kind::failed:
            paintSelectIcon(p, option, QRectF(cell.center().x() - 10, cell.center().y() - 10, 20, 20),
                            Icon::warning, RowDelegate::colors().danger);
            return;
        case LatencyLabel::Kind::delay:
            break;
    }
    QColor color = selectTextColor(option);
    if (look.role == ColorRole::good)
        color = RowDelegate::colors().good;
    else if (look.role == ColorRole::bad)
        color = RowDelegate::colors().danger;
    drawSelectText(p, option, cell, look.text, selectFont(option.font, 10), color, Qt::AlignCenter);
}

bool selectServerDisabled(const ProxyConfig& server)
{
    return ServerManager::getUse().disable.contains(ServerUse::getDisableKey(server));
}

bool selectServerFav(const ProxyConfig& server)
{
    const auto& fav = ServerManager::getUse().fav;
    return std::any_of(fav.cbegin(), fav.cend(), [&](const ProxyConfigPtr& entry) {
        return entry && entry->groupid() == server.groupid() && entry->tag() == server.tag();
    });
}

bool selectPseudoGroup(const QString& groupId)
{
    return groupId == QLatin1String("urltest") || groupId == QLatin1String("direct") ||
           groupId == QLatin1String("block");
}

}  // namespace

// ---- model ----

ServerSelectModel::ServerSelectModel(QObject* parent)
    : KeyedRowModel(
          &ServerSelectModel::keyOf,
          [](const ServerSelectRow& row) {
              if (row.server)
                  return row.server->tag();
              if (row.group)
                  return row.group->remark;
              return row.text;
          },
          parent)
{
}

QString ServerSelectModel::serverKey(const QString& groupId, const QString& tag)
{
    // Built in one allocation: a rebuild of the whole list makes 50,000 of them.
    QString key;
    key.reserve(groupId.size() + tag.size() + 3);
    key.append(QLatin1String("s\n")).append(groupId).append(QLatin1Char('\n')).append(tag);
    return key;
}

QString ServerSelectModel::groupKey(const QString& groupId)
{
    return QStringLiteral("g\n") + groupId;
}

QString ServerSelectModel::keyOf(const ServerSelectRow& row)
{
    switch (row.kind) {
        case ServerSelectRowKind::server:
            return row.server ? serverKey(row.server->groupid(), row.server->tag()) : QString();
        case ServerSelectRowKind::customUrltest:
            return QStringLiteral("u\n") + (row.server ? row.server->tag() : QString());
        case ServerSelectRowKind::pseudo:
            return QStringLiteral("p\n%1").arg(int(row.pseudo));
        case ServerSelectRowKind::sectionTitle:
            return QStringLiteral("h\n%1").arg(int(row.section));
        case ServerSelectRowKind::groupTitle:
            return groupKey(row.group ? row.group->groupid : QString());
        case ServerSelectRowKind::groupTraffic:
            return QStringLiteral("t\n") + (row.group ? row.group->groupid : QString());
        case ServerSelectRowKind::candidateWord:
            return QStringLiteral("w\n") + row.text;
    }
    return {};
}

int ServerSelectModel::widestNumber() const
{
    int widest = 0;
    for (const ServerSelectRow& row : allRows())
        if (row.number)
            widest = std::max(widest, *row.number);
    return widest;
}

// ---- delegate ----

ServerSelectDelegate::ServerSelectDelegate(const ServerSelectModel* model, const ServerSelectLook* look,
                                           QObject* parent)
    : RowDelegate(parent), model_(model), look_(look)
{
}

int ServerSelectDelegate::heightOf(const ServerSelectRow& row)
{
    switch (row.kind) {
        case ServerSelectRowKind::sectionTitle:
            return kSelectSectionHeight;
        case ServerSelectRowKind::groupTitle:
            return kSelectGroupTitleHeight;
        case ServerSelectRowKind::groupTraffic:
            return kSelectTrafficHeight;
        default:
            return kSelectServerRowHeight;
    }
}

int ServerSelectDelegate::rowHeight(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= model_->rowCount())
        return 1;
    return heightOf(model_->row(index.row())) + 1;
}

int ServerSelectDelegate::leadWidthFor(int widestNumber, const QFont& font)
{
    const int digits = textWidth(selectFont(font, 12), QString::number(std::max(widestNumber, 1)), 12);
    return std::max(ServerSelectLook::kDefaultLeadWidth, digits);
}

QRect ServerSelectDelegate::partRect(const QStyleOptionViewItem& option, const QModelIndex& index,
                                     int part) const
{
    if (!index.isValid() || index.row() >= model_->rowCount())
        return {};
    return partRect(model_->row(index.row()), option.rect.adjusted(0, 0, 0, -1), ServerSelectHit(part),
                    *look_);
}

int ServerSelectDelegate::partAt(const QStyleOptionViewItem& option, const QModelIndex& index,
                                 const QPoint& at) const
{
    if (!index.isValid() || index.row() >= model_->rowCount())
        return kNoPart;
    return int(
        hitAt(model_->row(index.row()), option.rect.adjusted(0, 0, 0, -1), logical(option, at), *look_));
}

bool ServerSelectDelegate::rowTaps(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= model_->rowCount())
        return false;
    switch (model_->row(index.row()).kind) {
        case ServerSelectRowKind::server:
        case ServerSelectRowKind::customUrltest:
        case ServerSelectRowKind::pseudo:
            return true;
        default:
            return false;
    }
}

QString ServerSelectDelegate::shownType(const ProxyConfig& server, const Translations& texts)
{
    return server.type() == QLatin1String("urltest") ? texts.outboundRuleMode.urltest()
                                                     : server.getShowType();
}

QString ServerSelectDelegate::shownName(const ServerSelectRow& row, const Translations& texts)
{
    if (row.kind == ServerSelectRowKind::pseudo) {
        switch (row.pseudo) {
            case ServerSelectPseudo::none:
                return texts.meta.none();
            case ServerSelectPseudo::currentSelected:
                return texts.outboundRuleMode.currentSelected();
            case ServerSelectPseudo::urltest:
                return texts.outboundRuleMode.urltest();
            case ServerSelectPseudo::direct:
                return texts.outboundRuleMode.direct();
            case ServerSelectPseudo::block:
                return texts.outboundRuleMode.block();
        }
    }
    if (row.kind == ServerSelectRowKind::candidateWord)
        return row.text;
    if (!row.server)
        return {};
    const QString& groupId = row.server->groupid();
    if (groupId == QLatin1String("urltest"))
        return row.server->tag() == QLatin1String("urltest_out") ? texts.outboundRuleMode.urltest()
                                                                 : row.server->tag();
    if (groupId == QLatin1String("direct"))
        return texts.outboundRuleMode.direct();
    if (groupId == QLatin1String("block"))
        return texts.outboundRuleMode.block();
    return row.server->tag();
}

QString ServerSelectDelegate::groupTitle(const ServerSelectRow& row, const Translations& texts)
{
    if (row.kind == ServerSelectRowKind::sectionTitle) {
        switch (row.section) {
            case ServerSelectSection::recommended:
                return texts.meta.recommended();
            case ServerSelectSection::recent:
                return texts.ServerSelectScreen.recentUse();
            case ServerSelectSection::fav:
                return texts.ServerSelectScreen.myFav();
            case ServerSelectSection::candidateWords:
                return texts.meta.candidateWord();
        }
    }
    if (!row.group)
        return {};
    const QString name = row.customGroup ? texts.meta.urlTestCustomGroup() : row.group->remark;
    const int count = row.replaceCount ? *row.replaceCount : int(row.group->servers.size());
    return name + QStringLiteral("[%1]").arg(count);
}

QRect ServerSelectDelegate::partRect(const ServerSelectRow& row, const QRect& rect, ServerSelectHit part,
                                     const ServerSelectLook& look)
{
    const int left = rect.left() + kSelectInset;
    const int right = rect.right() - kSelectInset + 1;
    switch (row.kind) {
        case ServerSelectRowKind::server:
        case ServerSelectRowKind::customUrltest: {
            const bool showFav = row.kind == ServerSelectRowKind::server && row.server &&
                                 !selectPseudoGroup(row.server->groupid());
            const QRect latency(right - LatencyLabel::kWidth, rect.top(), LatencyLabel::kWidth,
                                rect.height());
            const int typeWidth = showFav ? 45 : 65;
            const QRect type(latency.left() - typeWidth, rect.top(), typeWidth, rect.height());
            const QRect star(type.left() - kSelectStarWidth, rect.top(), kSelectStarWidth, rect.height());
            if (part == ServerSelectHit::check || part == ServerSelectHit::none)
                return QRect(left, rect.top(), look.leadWidth, rect.height());
            if (part == ServerSelectHit::latency)
                return latency;
            if (part == ServerSelectHit::fav)
                return showFav ? star.united(type) : QRect();
            return rect;
        }
        case ServerSelectRowKind::groupTitle: {
            int x = left;
            QRect check;
            if (look.multi) {
                check = QRect(x, rect.top(), look.leadWidth, rect.height());
                x += look.leadWidth;
            }
            int end = right;
            QRect groupTest;
            if (!row.customGroup) {
                groupTest = QRect(end - 40, rect.top(), 40, rect.height());
                end -= 40;
            }
            QRect update;
            if (!look.multi && look.single.showUpdateProfile && row.group && row.group->isRemote()) {
                update = QRect(end - 34, rect.top(), 34, rect.height());
                end -= 34;
            }
            switch (part) {
                case ServerSelectHit::check:
                    return check;
                case ServerSelectHit::groupTest:
                    return groupTest;
                case ServerSelectHit::update:
                    return update;
                case ServerSelectHit::expand:
                    return QRect(x, rect.top(), end - x, rect.height());
                default:
                    return rect;
            }
        }
        case ServerSelectRowKind::sectionTitle:
            if (part == ServerSelectHit::sectionAction &&
                (row.section == ServerSelectSection::recent || row.section == ServerSelectSection::fav))
                return QRect(right - 36, rect.top() + 20, 36, 40);
            return part == ServerSelectHit::sectionAction ? QRect() : rect;
        case ServerSelectRowKind::pseudo:
            if (part == ServerSelectHit::info)
                return row.pseudo == ServerSelectPseudo::urltest
                           ? QRect(left, rect.top(), look.leadWidth, rect.height())
                           : QRect();
            return rect;
        case ServerSelectRowKind::candidateWord:
            if (part == ServerSelectHit::check)
                return QRect(left, rect.top(), look.leadWidth, rect.height());
            return rect;
        case ServerSelectRowKind::groupTraffic:
            if (part == ServerSelectHit::trafficReload)
                return QRect(right - 34, rect.top(), 34, rect.height());
            return rect;
    }
    return rect;
}

ServerSelectHit ServerSelectDelegate::hitAt(const ServerSelectRow& row, const QRect& rect, const QPoint& at,
                                            const ServerSelectLook& look)
{
    if (!rect.contains(at))
        return ServerSelectHit::none;
    const auto inside = [&](ServerSelectHit part) { return partRect(row, rect, part, look).contains(at); };
    switch (row.kind) {
        case ServerSelectRowKind::server:
        case ServerSelectRowKind::customUrltest:
            if (look.multi && row.kind == ServerSelectRowKind::server && inside(ServerSelectHit::check))
                return ServerSelectHit::check;
            if (inside(ServerSelectHit::fav))
                return ServerSelectHit::fav;
            if (inside(ServerSelectHit::latency))
                return ServerSelectHit::latency;
            return ServerSelectHit::row;
        case ServerSelectRowKind::groupTitle:
            for (const auto part : {ServerSelectHit::check, ServerSelectHit::groupTest,
                                    ServerSelectHit::update, ServerSelectHit::expand})
                if (inside(part))
                    return part;
            return ServerSelectHit::none;
        case ServerSelectRowKind::sectionTitle:
            return inside(ServerSelectHit::sectionAction) ? ServerSelectHit::sectionAction
                                                          : ServerSelectHit::none;
        case ServerSelectRowKind::pseudo:
            return inside(ServerSelectHit::info) ? ServerSelectHit::info : ServerSelectHit::row;
        case ServerSelectRowKind::candidateWord:
            return ServerSelectHit::check;
        case ServerSelectRowKind::groupTraffic:
            return inside(ServerSelectHit::trafficReload) ? ServerSelectHit::trafficReload
                                                          : ServerSelectHit::none;
    }
    return ServerSelectHit::none;
}

void ServerSelectDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= model_->rowCount() || !look_->texts)
        return;
    const ServerSelectRow& row = model_->row(index.row());
    QStyleOptionViewItem rowOption = option;
    rowOption.rect.setHeight(option.rect.height() - 1);
    painter->save();
    painter->setClipRect(rowOption.rect);
    switch (row.kind) {
        case ServerSelectRowKind::server:
        case ServerSelectRowKind::customUrltest:
            paintServer(*painter, rowOption, row);
            break;
        case ServerSelectRowKind::groupTitle:
            paintGroupTitle(*painter, rowOption, row);
            break;
        case ServerSelectRowKind::sectionTitle:
            paintSection(*painter, rowOption, row);
            break;
        case ServerSelectRowKind::pseudo:
            paintPseudo(*painter, rowOption, row);
            break;
        case ServerSelectRowKind::candidateWord:
            paintWord(*painter, rowOption, row);
            break;
        case ServerSelectRowKind::groupTraffic:
            paintTraffic(*painter, rowOption, row);
            break;
    }
    painter->restore();
    OptionListLook::paintRowSeparator(painter, option.palette, index, option.rect);
}

void ServerSelectDelegate::paintServer(QPainter& p, const QStyleOptionViewItem& option,
                                       const ServerSelectRow& row) const
{
    if (!row.server)
        return;
    const ProxyConfig& server = *row.server;
    const QRect rect = option.rect;
    const bool selected =
        !look_->multi && look_->single.selectedServer && server.isSame(*look_->single.selectedServer);
    const bool disabled = selectServerDisabled(server);
    if (selected)
        p.fillRect(rect, RowDelegate::colors().selectedFill);
    else if (disabled)
        p.fillRect(rect, RowDelegate::colors().disabledFill);
    else if (option.state & QStyle::State_MouseOver) {
        QColor hover = selectTextColor(option);
        hover.setAlphaF(0.05);
        p.fillRect(rect, hover);
    }
    const QColor text = selectTextColor(option);

    const QRect lead = partRect(row, rect, ServerSelectHit::check, *look_);
    if (look_->multi && row.kind == ServerSelectRowKind::server) {
        const bool ticked =
            look_->multiOption && ServerSelectList::isSelected(look_->multiOption->selected, server);
        drawSelectCheck(p, option, lead, ticked);
    } else if (row.number) {
        drawSelectText(p, option, lead, QString::number(*row.number), selectFont(option.font, 12), text);
    }

    const QRect latencyCell = partRect(row, rect, ServerSelectHit::latency, *look_);
    const bool showFav = row.kind == ServerSelectRowKind::server && !selectPseudoGroup(server.groupid());
    const int typeWidth = showFav ? 45 : 65;
    const QRect type(latencyCell.left() - typeWidth, rect.top(), typeWidth, rect.height());
    if (showFav) {
        const QRect star(type.left() - kSelectStarWidth, rect.top(), kSelectStarWidth, rect.height());
        const QRect starShown = RowDelegate::visual(option, star);
        const QRectF badge(starShown.center().x() - 11, starShown.center().y() - 11, 22, 22);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor circle = text;
        circle.setAlphaF(0.18);
        p.setBrush(circle);
        p.drawEllipse(badge);
        p.restore();
        IconSet::paint(p, badge.adjusted(3, 3, -3, -3), Icon::star,
                       selectServerFav(server) ? RowDelegate::colors().warning : QColor(Qt::white));
    }
    // Two lines, for the automatic group's name in the longer languages.
    drawSelectText(p, option, type.adjusted(3, 0, 0, 0), shownType(server, *look_->texts),
                   selectFont(option.font, 9), text, Qt::AlignCenter, 2);

    const auto group = ServerManager::getByGroupId(server.groupid());
    bool running = false;
    bool testing = false;
    if (group && group->enable) {
        running = ServerManager::isTestOutboundServerLatencying(server.groupid(), server.tag());
        testing = running || group->groupTestQueue.contains(server.tag());
    }
    drawSelectLatency(p, latencyCell, testing, running, server.latency(), option);

    int nameRight = rect.right() - kSelectInset - kSelectRightCell;
    if (!row.text.isEmpty()) {
        const QRect count(nameRight - 60, rect.top(), 60, rect.height());
        drawSelectText(p, option, count, row.text, selectFont(option.font, 12), text, Qt::AlignCenter);
        nameRight -= 60;
    }
    if (!server.attach().isEmpty()) {
        const QRect attach(nameRight - 30, rect.top(), 30, rect.height());
        drawSelectText(p, option, attach, server.attach(), selectFont(option.font, 9), text, Qt::AlignCenter);
        nameRight -= 30;
    }
    const QRect name(lead.right() + 4, rect.top() + 2, std::max(20, nameRight - lead.right() - 8),
                     rect.height() - 4);
    const QColor nameColor = selected && look_->single.selectedInvalid ? RowDelegate::colors().danger : text;
    drawSelectText(p, option, name, shownName(row, *look_->texts),
                   selectFont(option.font, 12, QFont::Normal, true), nameColor,
                   Qt::AlignLeft | Qt::AlignVCenter, 3);
}

void ServerSelectDelegate::paintGroupTitle(QPainter& p, const QStyleOptionViewItem& option,
                                           const ServerSelectRow& row) const
{
    if (!row.group)
        return;
    const QRect rect = option.rect;
    const QColor text = selectTextColor(option);
    if (look_->multi) {
        const bool ticked =
            look_->multiOption && ServerSelectList::groupTicked(look_->multiOption->selected, *row.group);
        drawSelectCheck(p, option, partRect(row, rect, ServerSelectHit::check, *look_), ticked);
    }
    const QRect expand = partRect(row, rect, ServerSelectHit::expand, *look_);
    const bool open = look_->expandGroup && look_->expandGroup->contains(row.group->groupid);
    paintSelectIcon(p, option, QRectF(expand.left() + 2, expand.center().y() - 8, 16, 16),
                    open ? Icon::chevronUp : Icon::chevronDown, text);
    drawSelectText(p, option, expand.adjusted(26, 0, -4, 0), groupTitle(row, *look_->texts),
                   selectFont(option.font, 13, QFont::Medium), text);

    const QRect update = partRect(row, rect, ServerSelectHit::update, *look_);
    if (update.isValid()) {
        const bool reloading = look_->isReloading && look_->isReloading(row.group->groupid);
        if (reloading)
            drawSelectSpinner(p, option, update, option.palette.color(QPalette::Highlight), 18);
        else
            paintSelectIcon(p, option, QRectF(update.center().x() - 10, update.center().y() - 10, 20, 20),
                            Icon::cloudDownload, text);
    }
    const QRect test = partRect(row, rect, ServerSelectHit::groupTest, *look_);
    if (test.isValid()) {
        const QString& id = row.group->groupid;
        if (ServerManager::isTestLatency(id)) {
            drawSelectSpinner(p, option, test, option.palette.color(QPalette::Highlight), 26);
            const int count = ServerManager::getTestOutboundServerLatencyTestingCount(id) +
                              int(row.group->groupTestQueue.size());
            drawSelectText(p, option, test, QString::number(count),
                           selectFont(option.font, count >= 1000 ? 6 : 8), text, Qt::AlignCenter);
        } else {
            paintSelectIcon(p, option, QRectF(test.center().x() - 10, test.center().y() - 10, 20, 20),
                            Icon::lightning, text);
        }
    }
}

void ServerSelectDelegate::paintSection(QPainter& p, const QStyleOptionViewItem& option,
                                        const ServerSelectRow& row) const
{
    const QRect rect = option.rect;
    const QColor text = selectTextColor(option);
    const QRect title(rect.left() + kSelectInset, rect.top() + 20, int(rect.width() * 0.7), 40);
    drawSelectText(p, option, title, groupTitle(row, *look_->texts),
                   selectFont(option.font, 13, QFont::Medium), text);
    const QRect action = partRect(row, rect, ServerSelectHit::sectionAction, *look_);
    if (!action.isValid())
        return;
    const QRectF icon(action.center().x() - 12, action.center().y() - 12, 24, 24);
    if (row.section == ServerSelectSection::recent)
        paintSelectIcon(p, option, icon, Icon::removeCircle, RowDelegate::colors().danger);
    else
        paintSelectIcon(p, option, icon, Icon::lightning, text);
}

void ServerSelectDelegate::paintPseudo(QPainter& p, const QStyleOptionViewItem& option,
                                       const ServerSelectRow& row) const
{
    const QRect rect = option.rect;
    if (!look_->multi && row.server && look_->single.selectedServer &&
        row.server->isSame(*look_->single.selectedServer))
        p.fillRect(rect, RowDelegate::colors().selectedFill);
    const QColor text = selectTextColor(option);
    const QRect info = partRect(row, rect, ServerSelectHit::info, *look_);
    if (info.isValid())
        paintSelectIcon(p, option, QRectF(info.center().x() - 9, info.center().y() - 9, 18, 18), Icon::info,
                        text);
    const int x = rect.left() + kSelectInset + look_->leadWidth + 4;
    drawSelectText(p, option, QRect(x, rect.top(), std::max(int(rect.width() * 0.47), 120), rect.height()),
                   shownName(row, *look_->texts), selectFont(option.font, 12), text);
}

void ServerSelectDelegate::paintWord(QPainter& p, const QStyleOptionViewItem& option,
                                     const ServerSelectRow& row) const
{
    const QRect rect = option.rect;
    const QColor text = selectTextColor(option);
    const bool ticked = look_->multiOption && look_->multiOption->keywords.contains(row.text);
    const QRect check = partRect(row, rect, ServerSelectHit::check, *look_);
    drawSelectCheck(p, option, check, ticked);
    drawSelectText(p, option,
                   QRect(check.right() + 6, rect.top(), rect.right() - check.right() - 16, rect.height()),
                   row.text, selectFont(option.font, 12), text);
}

void ServerSelectDelegate::paintTraffic(QPainter& p, const QStyleOptionViewItem& option,
                                        const ServerSelectRow& row) const
{
    if (!row.group || !row.group->traffic)
        return;
    const QRect rect = option.rect.adjusted(kSelectInset + 26, 0, -kSelectInset, -6);
    const SubscriptionTraffic& traffic = *row.group->traffic;
    QColor text = selectTextColor(option);
    const QColor muted = [&] {
        QColor c = text;
        c.setAlphaF(0.7);
        return c;
    }();
    const QRect reload =
        partRect(row, option.rect, ServerSelectHit::trafficReload, *look_).adjusted(0, 0, 0, -6);
    if (TrafficReload::isReloading(row.group->groupid))
        drawSelectSpinner(p, option, reload, option.palette.color(QPalette::Highlight), 16);
    else
        paintSelectIcon(p, option, QRectF(reload.center().x() - 8, reload.center().y() - 8, 16, 16),
                        Icon::refresh, muted);
    const auto [due, expiry] = traffic.getExpireTime(SettingManager::getConfig().language_tag);
    const QFont font = selectFont(option.font, 10);
    const int expiryWidth = QFontMetrics(font).horizontalAdvance(expiry) + 6;
    const QRect expiryBox(reload.left() - expiryWidth, rect.top(), expiryWidth, rect.height());
    drawSelectText(p, option, expiryBox, expiry, font, due ? RowDelegate::colors().danger : muted,
                   Qt::AlignRight | Qt::AlignVCenter);
    drawSelectText(p, option,
                   QRect(rect.left(), rect.top(), expiryBox.left() - rect.left() - 6, rect.height()),
                   SubscriptionTrafficRow::trafficText(traffic), font,
                   traffic.over_quota ? RowDelegate::colors().danger : muted);
}

bool ServerSelectDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                     const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (!event || !view || !index.isValid() || index.row() >= model_->rowCount() || !look_->texts)
        return false;
    const ServerSelectRow& row = model_->row(index.row());
    const Translations& texts = *look_->texts;
    QString tip;
    switch (hitAt(row, option.rect.adjusted(0, 0, 0, -1), logical(option, event->pos()), *look_)) {
        case ServerSelectHit::groupTest:
        case ServerSelectHit::sectionAction:
            tip = row.section == ServerSelectSection::recent && row.kind == ServerSelectRowKind::sectionTitle
                      ? texts.meta.remove()
                      : texts.meta.latencyTest();
            break;
        case ServerSelectHit::update:
            tip = texts.meta.update() + QLatin1Char(' ') + texts.meta.profile();
            break;
        case ServerSelectHit::info:
            tip = texts.ServerSelectScreen.autoSelectServer();
            break;
        case ServerSelectHit::expand:
            tip = groupTitle(row, texts);
            break;
        default:
            break;
    }
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

// ---- view ----

ServerSelectListView::ServerSelectListView(ServerSelectModel* model, const ServerSelectLook* look,
                                           QWidget* parent)
    : RowListView(parent)
{
    setObjectName(QStringLiteral("serverList"));
    OptionListLook::setUp(this);
    setUniformItemSizes(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // One pass over the row heights (a table lookup each), so rows opening or closing above the place in
    // sight leave the user where they were at once.
    setLayoutMode(QListView::SinglePass);
    setRowDelegate(new ServerSelectDelegate(model, look));
    setModel(model);
}
