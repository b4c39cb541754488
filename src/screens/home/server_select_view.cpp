/*
 * Lays out, paints and hit-tests the rows of the server selection list, and gives each row the key
 * by which the model finds it again. The geometry lives in partRect(), in left-to-right
 * coordinates; painting and hitAt() both start from it, so a button is tapped where it is drawn.
 * For right-to-left layouts partAt() maps the point back before the test. The delegate owns no
 * data: it reads rows from the model and everything else from the shared look, which must outlive
 * it and must hold the texts before anything is painted.
 */
#include "screens/home/server_select_view.h"

#include <QFontMetrics>
#include <QPainter>

#include "i18n/translations.h"
#include "stores/server_manager.h"
#include "ui/check_mark.h"
#include "ui/latency_label.h"
#include "ui/row_painter.h"
#include "ui/themes.h"

namespace {

// Every row of a kind has the same height, and the painting code places its parts by fixed offsets
// within it, so a change here has to be checked against partRect() and the paint methods.
constexpr int kSelectServerRowHeight = 62;
constexpr int kSelectGroupTitleHeight = 40;
constexpr int kSelectSectionHeight = 70;
constexpr int kSelectTrafficHeight = 34;
constexpr int kSelectInset = 10;
// The least room kept free at the right of a server's name; a wide type column can push the name's
// end further left.
constexpr int kSelectRightCell = 135;
constexpr int kSelectStarWidth = 25;

QColor selectTextColor(const QStyleOptionViewItem& option)
{
    return option.palette.color(QPalette::Text);
}

void drawSelectCheck(QPainter& p, const QStyleOptionViewItem& option, const QRect& logicalCell, bool checked)
{
    // The cell comes in left-to-right coordinates and is mirrored here, because the check mark is
    // painted exactly where it is told.
    CheckMark::paint(p, CheckMark::centredIn(RowDelegate::visual(option, logicalCell)), checked,
                     option.palette);
}

bool selectPseudoGroup(const QString& groupId)
{
    // Servers under these three group ids are built-in choices and not members of a profile, so
    // they get no favourite star.
    return groupId == QLatin1String("urltest") || groupId == QLatin1String("direct") ||
           groupId == QLatin1String("block");
}

}  // namespace

// ---- model ----

ServerSelectModel::ServerSelectModel(QObject* parent)
    : KeyedRowModel(
          &ServerSelectModel::keyOf,
          [](const ServerSelectRow& row) {
              // The server is asked first because a profile's server row carries its group as well
              // and would otherwise take the profile's name.
              if (row.server)
                  return row.server->tag();
              if (row.group)
                  return row.group->remark;
              return row.text;
          },
          parent)
{
}

QString ServerSelectModel::keyOf(const ServerSelectRow& row)
{
    // The prefixes, a letter and a line break, keep the kinds apart: a custom group and a
    // candidate word with the same text get "u\n" and "w\n" before it and so differ.
    switch (row.kind) {
        case ServerSelectRowKind::server:
            // The key does not contain the section, so a server shown under recent, favourites and
            // its own profile has one key for all its rows, and one latency result reaches them
            // together.
            return row.server ? serverKey(row.server->groupid(), row.server->tag()) : QString();
        case ServerSelectRowKind::customUrltest:
            return QStringLiteral("u\n") + (row.server ? row.server->tag() : QString());
        case ServerSelectRowKind::pseudo:
            // The number is the position in the enum: the `urltest` row, third from zero, becomes
            // "p\n2". Reordering the enum changes the keys.
            return QStringLiteral("p\n%1").arg(int(row.pseudo));
        case ServerSelectRowKind::sectionTitle:
            return QStringLiteral("h\n%1").arg(int(row.section));
        case ServerSelectRowKind::groupTitle:
            // The screen notes this same key for each latency result, so that the group's title is
            // repainted along with the server.
            return groupKey(row.group ? row.group->groupid : QString());
        case ServerSelectRowKind::groupTraffic:
            // The traffic line belongs to the same group as the title above it and needs a prefix
            // of its own to be told from it.
            return QStringLiteral("t\n") + (row.group ? row.group->groupid : QString());
        case ServerSelectRowKind::candidateWord:
            return QStringLiteral("w\n") + row.text;
    }
    return {};
}

int ServerSelectModel::widestNumber() const
{
    // Rows without a number are passed over; a list with none gives 0, which leadWidthFor() raises
    // to 1.
    int widest = 0;
    for (const ServerSelectRow& row : allRows())
        if (row.number)
            widest = std::max(widest, *row.number);
    return widest;
}

// ---- delegate ----

ServerSelectDelegate::ServerSelectDelegate(const ServerSelectModel* model, const ServerSelectLook* look,
                                           QObject* parent)
    : ServerRowsDelegate(model, parent), model_(model), look_(look)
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
        // The remaining kinds, which are servers, custom groups, pseudo-servers and candidate
        // words, share the full server height.
        default:
            return kSelectServerRowHeight;
    }
}

int ServerSelectDelegate::heightOfRow(int row) const
{
    return heightOf(model_->row(row));
}

int ServerSelectDelegate::leadWidthFor(int widestNumber, const QFont& font)
{
    // The column is measured with the highest number itself: a list up to 7 measures "7", one up
    // to 1200 measures "1200". It never gets narrower than the default width, so short lists all
    // start their names at the same place.
    const int digits = textWidth(RowPainter::font(font, 12), QString::number(std::max(widestNumber, 1)), 12);
    return std::max(ServerSelectLook::kDefaultLeadWidth, digits);
}

int ServerSelectDelegate::typeWordWidthFor(const Translations& texts, const QFont& font)
{
    const QFontMetrics metrics(RowPainter::font(font, 9));
    // Runs of white space become single spaces, because the loop below compares the wrapped lines,
    // joined by one space, with this name.
    const QString name = texts.outboundRuleMode.urltest().simplified();
    // The search starts at the longest word, as a narrower cell would have to break it, and widens
    // by 2 until two lines hold the whole name. Take words of 40, 50 and 30 with spaces of 5, so
    // 130 in one line: starting at 50, the last two words fit together (85) at width 86, and the
    // result is 95. Reaching the full width ends the loop in any case.
    int width = 0;
    for (const QString& word : name.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        width = std::max(width, metrics.horizontalAdvance(word));
    // A short name keeps to one line ("Auto Select"): broken in two it reads as two labels.
    const int whole = metrics.horizontalAdvance(name);
    constexpr int kOneLineRoom = 88;
    // A name of 60 fits and gives a column of 69, the inset and air included.
    if (whole <= kOneLineRoom)
        return whole + 3 + 6;
    // Then as wide as two lines of whole words need ("Tự động / chọn").
    while (width < whole && RowPainter::lines(name, metrics, width, 2).join(QLatin1Char(' ')) != name)
        width += 2;
    // The cell's own inset (3) and a little air on both sides.
    return width + 3 + 6;
}

QRect ServerSelectDelegate::partRectOfRow(int row, const QRect& rect, int part) const
{
    return partRect(model_->row(row), rect, ServerSelectHit(part), *look_);
}

int ServerSelectDelegate::partAt(const QStyleOptionViewItem& option, const QModelIndex& index,
                                 const QPoint& at) const
{
    if (!isShown(index))
        return kNoPart;
    // The bottom pixel line of the row is left out of the tap area, and the point is turned into
    // left-to-right coordinates to match partRect().
    return int(
        hitAt(model_->row(index.row()), option.rect.adjusted(0, 0, 0, -1), logical(option, at), *look_));
}

bool ServerSelectDelegate::rowTaps(const QModelIndex& index) const
{
    if (!isShown(index))
        return false;
    // Group titles, sections, traffic lines and candidate words answer false: they react through
    // the parts that hitAt() reports, not as a whole row.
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
    // An automatic group shows its translated name in the type column; other servers show the type
    // they report themselves.
    return server.type() == QLatin1String("urltest") ? texts.outboundRuleMode.urltest()
                                                     : server.getShowType();
}

QString ServerSelectDelegate::shownName(const ServerSelectRow& row, const Translations& texts)
{
    // Pseudo rows are named by their kind before the server is looked at, so they have a name even
    // when they carry none.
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
    // The built-in automatic choice is known by its tag and gets the translated name; other groups
    // under this id show their own tag.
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
    // The count covers all servers of the group, including those a search hides. A profile "Home"
    // with 12 servers reads "Home[12]"; with a replacing count of 3 it reads "Home[3]".
    const int count = row.replaceCount ? *row.replaceCount : int(row.group->servers.size());
    return name + QStringLiteral("[%1]").arg(count);
}

QRect ServerSelectDelegate::partRect(const ServerSelectRow& row, const QRect& rect, ServerSelectHit part,
                                     const ServerSelectLook& look)
{
    const int left = rect.left() + kSelectInset;
    // QRect::right() is the last pixel inside, so the 1 is added to get the edge just past the
    // content. A row from 0 with width 400 has right() 399 and gives 390 here.
    const int right = rect.right() - kSelectInset + 1;
    switch (row.kind) {
        case ServerSelectRowKind::server:
        case ServerSelectRowKind::customUrltest: {
            // Without a star the part `fav` has no area, and the type column is asked for its
            // width accordingly.
            const bool showFav = row.kind == ServerSelectRowKind::server && row.server &&
                                 !selectPseudoGroup(row.server->groupid());
            const QRect latency(right - LatencyLabel::kWidth, rect.top(), LatencyLabel::kWidth,
                                rect.height());
            const int typeWidth = look.typeWidth(showFav);
            const QRect type(latency.left() - typeWidth, rect.top(), typeWidth, rect.height());
            const QRect star(type.left() - kSelectStarWidth, rect.top(), kSelectStarWidth, rect.height());
            // The lead column is the same whether it holds a tick or a number, so painting asks
            // for `check` in single mode too.
            if (part == ServerSelectHit::check || part == ServerSelectHit::none)
                return QRect(left, rect.top(), look.leadWidth, rect.height());
            if (part == ServerSelectHit::latency)
                return latency;
            // The favourite area covers the type column along with the star, which makes a larger
            // target than the star alone.
            if (part == ServerSelectHit::fav)
                return showFav ? star.united(type) : QRect();
            return rect;
        }
        case ServerSelectRowKind::groupTitle: {
            // The title is laid out from both ends, and the expand part takes what is left between
            // x and end. In single mode, a remote profile with the update button in a row of width
            // 400 has the test button at 350 to 389, the update button at 316 to 349 and the
            // expand part from 10 to 315.
            int x = left;
            QRect check;
            if (look.multi) {
                check = QRect(x, rect.top(), look.leadWidth, rect.height());
                x += look.leadWidth;
            }
            int end = right;
            QRect groupTest;
            // The custom group has no test button, so its expand part reaches further to the
            // right.
            if (!row.customGroup) {
                groupTest = QRect(end - 40, rect.top(), 40, rect.height());
                end -= 40;
            }
            QRect update;
            if (!look.multi && look.single.showUpdateProfile && row.group && row.group->isRemote()) {
                update = QRect(end - 34, rect.top(), 34, rect.height());
                end -= 34;
            }
            // A part that this row does not have comes back as an empty rectangle; painting checks
            // it with isValid(), and the hit test finds no point in it.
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
            // Recent and favourites have an action button; for other sections the answer is an
            // empty rectangle. The offset of 20 and height of 40 match the title drawn by
            // paintSection().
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
    // A point outside the row belongs to no part, and the cases below that fall back to `row` rely
    // on this test.
    if (!rect.contains(at))
        return ServerSelectHit::none;
    // An empty rectangle contains no point, so a part that partRect() leaves out cannot be hit and
    // needs no test of its own here.
    const auto inside = [&](ServerSelectHit part) { return partRect(row, rect, part, look).contains(at); };
    switch (row.kind) {
        case ServerSelectRowKind::server:
        case ServerSelectRowKind::customUrltest:
            // The lead column counts as a tick box for real servers in multi mode; elsewhere a tap
            // on it falls through to the whole row.
            if (look.multi && row.kind == ServerSelectRowKind::server && inside(ServerSelectHit::check))
                return ServerSelectHit::check;
            if (inside(ServerSelectHit::fav))
                return ServerSelectHit::fav;
            if (inside(ServerSelectHit::latency))
                return ServerSelectHit::latency;
            return ServerSelectHit::row;
        case ServerSelectRowKind::groupTitle:
            // The four areas do not overlap, so their order does not decide the result. A tap in
            // the empty inset at either end hits none of them.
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
            // The whole row of a candidate word works as its tick box, not just the box itself.
            return ServerSelectHit::check;
        case ServerSelectRowKind::groupTraffic:
            return inside(ServerSelectHit::trafficReload) ? ServerSelectHit::trafficReload
                                                          : ServerSelectHit::none;
    }
    return ServerSelectHit::none;
}

void ServerSelectDelegate::paintRow(QPainter& p, const QStyleOptionViewItem& option, int index) const
{
    // The paint methods below use the texts without checking them, so nothing is drawn until the
    // screen has set them.
    if (!look_->texts)
        return;
    const ServerSelectRow& row = model_->row(index);
    switch (row.kind) {
        case ServerSelectRowKind::server:
        case ServerSelectRowKind::customUrltest:
            paintServer(p, option, row);
            break;
        case ServerSelectRowKind::groupTitle:
            paintGroupTitle(p, option, row);
            break;
        case ServerSelectRowKind::sectionTitle:
            paintSection(p, option, row);
            break;
        case ServerSelectRowKind::pseudo:
            paintPseudo(p, option, row);
            break;
        case ServerSelectRowKind::candidateWord:
            paintWord(p, option, row);
            break;
        case ServerSelectRowKind::groupTraffic:
            paintTraffic(p, option, row);
            break;
    }
}

void ServerSelectDelegate::paintServer(QPainter& p, const QStyleOptionViewItem& option,
                                       const ServerSelectRow& row) const
{
    if (!row.server)
        return;
    const ProxyConfig& server = *row.server;
    const QRect rect = option.rect;
    // The choice is compared with isSame() and not by pointer, so the row is found even when the
    // option holds another record of the same server. In multi mode no row is marked this way.
    const bool selected =
        !look_->multi && look_->single.selectedServer && server.isSame(*look_->single.selectedServer);
    const bool disabled = isDisabled(server);
    // One background at most is drawn: the selection wins over disabled, and disabled over the
    // hover tint.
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
    // A tick box takes the place of the number in multi mode. A custom group row has no box there
    // and shows its number, if it has one.
    if (look_->multi && row.kind == ServerSelectRowKind::server) {
        const bool ticked =
            look_->multiOption && ServerSelectList::isSelected(look_->multiOption->selected, server);
        drawSelectCheck(p, option, lead, ticked);
    } else if (row.number) {
        RowPainter::text(p, option, lead, QString::number(*row.number), RowPainter::font(option.font, 12),
                         text);
    }

    const QRect latencyCell = partRect(row, rect, ServerSelectHit::latency, *look_);
    // The star and type cells repeat the arithmetic of partRect(); if one side changes without the
    // other, the star is painted away from the area that reacts to it.
    const bool showFav = row.kind == ServerSelectRowKind::server && !selectPseudoGroup(server.groupid());
    const int typeWidth = look_->typeWidth(showFav);
    const QRect type(latencyCell.left() - typeWidth, rect.top(), typeWidth, rect.height());
    if (showFav) {
        const QRect star(type.left() - kSelectStarWidth, rect.top(), kSelectStarWidth, rect.height());
        QColor circle = text;
        circle.setAlphaF(0.18);
        paintFavBadge(p, option, star, isFav(server), circle, 22, 16);
    }
    // Two lines, for the automatic group's name in the longer languages.
    RowPainter::text(p, option, type.adjusted(3, 0, 0, 0), shownType(server, *look_->texts),
                     RowPainter::font(option.font, 9), text, Qt::AlignCenter, 2);

    paintLatency(p, option, latencyCell, server);

    // The type column grows with its word in the longer languages; the name ends before the star.
    int nameRight = std::min(rect.right() - kSelectInset - kSelectRightCell,
                             type.left() - (showFav ? kSelectStarWidth : 0) - 1);
    // The optional cells are taken off the end of the name one after the other. With nameRight at
    // 255 the count fills 195 to 254, the attachment then 165 to 194, and the name has to end
    // before 165.
    if (!row.text.isEmpty()) {
        const QRect count(nameRight - 60, rect.top(), 60, rect.height());
        RowPainter::text(p, option, count, row.text, RowPainter::font(option.font, 12), text,
                         Qt::AlignCenter);
        nameRight -= 60;
    }
    if (!server.attach().isEmpty()) {
        const QRect attach(nameRight - 30, rect.top(), 30, rect.height());
        RowPainter::text(p, option, attach, server.attach(), RowPainter::font(option.font, 9), text,
                         Qt::AlignCenter);
        nameRight -= 30;
    }
    // The name keeps a gap of 4 at both ends: with the lead column ending at 39 and nameRight at
    // 165 it runs from 43 to 160. The floor of 20 keeps the width positive in a very narrow list.
    const QRect name(lead.right() + 4, rect.top() + 2, std::max(20, nameRight - lead.right() - 8),
                     rect.height() - 4);
    // The warning colour is for the chosen server when the option marks it as invalid; other rows
    // keep the plain text colour.
    const QColor nameColor = selected && look_->single.selectedInvalid ? RowDelegate::colors().danger : text;
    RowPainter::text(p, option, name, shownName(row, *look_->texts),
                     RowPainter::font(option.font, 12, QFont::Normal, true), nameColor,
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
        // With no multi option set, the box is drawn unticked.
        const bool ticked =
            look_->multiOption && ServerSelectList::groupTicked(look_->multiOption->selected, *row.group);
        drawSelectCheck(p, option, partRect(row, rect, ServerSelectHit::check, *look_), ticked);
    }
    const QRect expand = partRect(row, rect, ServerSelectHit::expand, *look_);
    // Whether a group is open is looked up by its id in the shared expansion at every paint; the
    // row itself does not store it.
    const bool open = look_->expandGroup && look_->expandGroup->contains(row.group->groupid);
    RowPainter::icon(p, option, QRectF(expand.left() + 2, expand.center().y() - 8, 16, 16),
                     open ? Icon::chevronUp : Icon::chevronDown, text);
    // The text begins 26 from the left of the part: 2 before the arrow, 16 for the arrow and a gap
    // of 8.
    RowPainter::text(p, option, expand.adjusted(26, 0, -4, 0), groupTitle(row, *look_->texts),
                     RowPainter::font(option.font, 13, QFont::Medium), text);

    const QRect update = partRect(row, rect, ServerSelectHit::update, *look_);
    // Groups without an update button get an empty rectangle here, and so nothing is drawn for
    // them; the same holds for the test button below.
    if (update.isValid())
        paintUpdate(p, option, update, *row.group);
    const QRect test = partRect(row, rect, ServerSelectHit::groupTest, *look_);
    if (test.isValid())
        paintGroupTest(p, option, test, *row.group, 26, 8);
}

void ServerSelectDelegate::paintSection(QPainter& p, const QStyleOptionViewItem& option,
                                        const ServerSelectRow& row) const
{
    const QRect rect = option.rect;
    const QColor text = selectTextColor(option);
    // The title stands in the same 40-pixel band, 20 below the top, as the action button, and
    // takes 70 percent of the width.
    const QRect title(rect.left() + kSelectInset, rect.top() + 20, int(rect.width() * 0.7), 40);
    RowPainter::text(p, option, title, groupTitle(row, *look_->texts),
                     RowPainter::font(option.font, 13, QFont::Medium), text);
    const QRect action = partRect(row, rect, ServerSelectHit::sectionAction, *look_);
    if (!action.isValid())
        return;
    const QRectF icon(action.center().x() - 12, action.center().y() - 12, 24, 24);
    // Sections without an action have already returned, so what is left for the other branch is
    // favourites, whose button starts a latency test.
    if (row.section == ServerSelectSection::recent)
        RowPainter::icon(p, option, icon, Icon::removeCircle, RowDelegate::colors().danger);
    else
        RowPainter::icon(p, option, icon, Icon::lightning, text);
}

void ServerSelectDelegate::paintPseudo(QPainter& p, const QStyleOptionViewItem& option,
                                       const ServerSelectRow& row) const
{
    const QRect rect = option.rect;
    // A pseudo-server can be the current choice too; it is marked like a server row, in single
    // mode only.
    if (!look_->multi && row.server && look_->single.selectedServer &&
        row.server->isSame(*look_->single.selectedServer))
        p.fillRect(rect, RowDelegate::colors().selectedFill);
    const QColor text = selectTextColor(option);
    const QRect info = partRect(row, rect, ServerSelectHit::info, *look_);
    if (info.isValid())
        RowPainter::icon(p, option, QRectF(info.center().x() - 9, info.center().y() - 9, 18, 18), Icon::info,
                         text);
    // The lead column is skipped even when there is no info icon in it, so that all pseudo names
    // begin at the same place.
    const int x = rect.left() + kSelectInset + look_->leadWidth + 4;
    // The name gets 47 percent of the row but at least 120: a row of 400 gives 188, one of 200
    // gives 120 instead of 94.
    RowPainter::text(p, option, QRect(x, rect.top(), std::max(int(rect.width() * 0.47), 120), rect.height()),
                     shownName(row, *look_->texts), RowPainter::font(option.font, 12), text);
}

void ServerSelectDelegate::paintWord(QPainter& p, const QStyleOptionViewItem& option,
                                     const ServerSelectRow& row) const
{
    const QRect rect = option.rect;
    const QColor text = selectTextColor(option);
    // The tick is found by the word's text in the chosen keywords; without a multi option it stays
    // off.
    const bool ticked = look_->multiOption && look_->multiOption->keywords.contains(row.text);
    const QRect check = partRect(row, rect, ServerSelectHit::check, *look_);
    drawSelectCheck(p, option, check, ticked);
    // The text starts 6 after the box, and the 16 taken from its width leaves the usual inset of
    // 10 at the right.
    RowPainter::text(p, option,
                     QRect(check.right() + 6, rect.top(), rect.right() - check.right() - 16, rect.height()),
                     row.text, RowPainter::font(option.font, 12), text);
}

void ServerSelectDelegate::paintTraffic(QPainter& p, const QStyleOptionViewItem& option,
                                        const ServerSelectRow& row) const
{
    // A profile without traffic figures leaves the row blank.
    if (!row.group || !row.group->traffic)
        return;
    // The indent of 26 puts the line under the title's text, past the arrow.
    const QRect line = option.rect.adjusted(kSelectInset + 26, 0, -kSelectInset, -6);
    // Line and button are both cut by 6 at the bottom so that they stay level; the tap area keeps
    // the full height of the row.
    const QRect reload =
        partRect(row, option.rect, ServerSelectHit::trafficReload, *look_).adjusted(0, 0, 0, -6);
    paintTrafficLine(p, option, line, reload, 0, *row.group, 16);
}

QString ServerSelectDelegate::toolTipOfRow(int index, int hit) const
{
    if (!look_->texts)
        return {};
    const ServerSelectRow& row = model_->row(index);
    const Translations& texts = *look_->texts;
    switch (ServerSelectHit(hit)) {
        case ServerSelectHit::groupTest:
        case ServerSelectHit::sectionAction:
            // Every row has a section value, whatever its kind, so the kind is checked as well
            // before the button is described as removing.
            return row.section == ServerSelectSection::recent && row.kind == ServerSelectRowKind::sectionTitle
                       ? texts.meta.remove()
                       : texts.meta.latencyTest();
        case ServerSelectHit::update:
            return texts.meta.update() + QLatin1Char(' ') + texts.meta.profile();
        case ServerSelectHit::info:
            return texts.ServerSelectScreen.autoSelectServer();
        case ServerSelectHit::expand:
            // Repeats the title in full, for when the row is too narrow to show all of it.
            return groupTitle(row, texts);
        case ServerSelectHit::row:
        case ServerSelectHit::latency:
            // Hovering over a server, or over its latency, gives the text for a failed test; other
            // kinds of rows have no tip there.
            return row.kind == ServerSelectRowKind::server && row.server ? latencyFailure(*row.server, texts)
                                                                         : QString();
        default:
            return {};
    }
}

// ---- view ----

ServerSelectListView::ServerSelectListView(ServerSelectModel* model, const ServerSelectLook* look,
                                           QWidget* parent)
    : ServerRowsListView(QStringLiteral("serverList"), model, new ServerSelectDelegate(model, look), parent)
{
}
