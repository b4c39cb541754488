/*
 * Turns connection groups into list rows and paints them. A row carries the numbers of the moment
 * plus a shared block of texts that do not change, and its lines are joined only when it is
 * painted. The inbound builder remembers the rows it made last, by each group's serial, so quiet
 * groups are reused whole and active ones reuse at least their texts. Row height is worked out
 * when the row is made, so the height formulas, lines() and the slots in paint have to agree on
 * the number of lines.
 */
#include "screens/monitor/net_connections_rows.h"

#include <QPainter>
#include <QStringBuilder>

#include "foundation/path_utils.h"
#include "import/profile_download.h"
#include "settings_kit/option_list_look.h"
#include "ui/icon_set.h"
#include "ui/themes.h"

namespace {

constexpr int kConnPadding = 12;
constexpr int kConnLine = 18;
constexpr int kConnArrow = 24;

// Requires a model of exactly this row type, as the cast is not checked; the reference lives only
// as long as the model keeps its rows.
const NetConnectionRow& connectionRowAt(const QModelIndex& index)
{
    return static_cast<const KeyedRowModel<NetConnectionRow>*>(index.model())->row(index.row());
}

// The number holds either an integer or a double, and std::get throws on the wrong one, so the
// kind is asked first.
QString traffic(const JsonNumber& n)
{
    return StatNumber::isInteger(n) ? ProxyConfUtils::convertTrafficToStringDouble(std::get<qint64>(n))
                                    : ProxyConfUtils::convertTrafficToStringDouble(std::get<double>(n));
}

}  // namespace

// The order is head, middle, then for an inbound row the traffic line and the tail. trafficLine()
// and the height formulas count on this order, so a line added here must be added there too.
QStringList NetConnectionRow::lines() const
{
    // A row without texts has no lines, which lets paint run through without drawing any.
    if (!texts)
        return {};
    QStringList lines;
    lines.reserve(2 + texts->middle.size() + texts->tail.size());
    // The explicit QString turns the lazy % expression into a string, so both arms of the choice
    // have the same type.
    lines.append(age ? QString(texts->head % QLatin1String("  ") % NetConnectionsModel::formatAge(*age))
                     : texts->head);
    lines.append(texts->middle);
    if (!inbound)
        return lines;
    // The part in brackets is open:closed, as in "tcp (3:12)". paint finds these brackets again to
    // colour the counts.
    lines.append(texts->network % QLatin1String(" (") % QString::number(activeCount) % QLatin1Char(':') %
                 QString::number(closedCount) % QStringLiteral(") ↑ ") % traffic(upload) %
                 QStringLiteral(" ↓ ") % traffic(download));
    lines.append(texts->tail);
    return lines;
}

// Shortens the head line to the given width. The line must begin with the host, hostLength
// characters long, as row() builds it.
QString NetConnectionRow::firstLine(const QString& line, const QFontMetrics& metrics, int width) const
{
    if (metrics.horizontalAdvance(line) <= width)
        return line;
    const qsizetype hostLength = texts ? texts->hostLength : 0;
    if (hostLength > 0) {
        // The host gives way in its middle, where a long name tells least; its port and age stay.
        const QString rest = line.mid(hostLength);
        const int room = width - metrics.horizontalAdvance(rest);
        // Below about eight average characters a cut host would say little, so the whole line is
        // cut at its end instead. With width 200, a rest of 60 and an average of 7, the room of
        // 140 is above 56 and the host is cut to fit it.
        if (room > metrics.averageCharWidth() * 8)
            return metrics.elidedText(line.left(hostLength), Qt::ElideMiddle, room) + rest;
    }
    return metrics.elidedText(line, Qt::ElideRight, width);
}

// Gives the index of the traffic line in lines(): one head plus the middle, so 3 for two middle
// lines. It is -1 for rows that have none.
int NetConnectionRow::trafficLine() const
{
    return inbound && texts ? 1 + int(texts->middle.size()) : -1;
}

QString NetConnectionRow::speeds() const
{
    const auto speed = [](const QString& arrow, double perSecond) {
        return QString(arrow % ProxyConfUtils::convertTrafficToStringDouble(perSecond) % QLatin1String("/s"));
    };
    const QString up = uploadSpeed ? speed(QStringLiteral("↑ "), *uploadSpeed) : QString();
    const QString down = downloadSpeed ? speed(QStringLiteral("↓ "), *downloadSpeed) : QString();
    // The space is added only when both speeds are there, so a single one stands without a stray
    // blank.
    return up.isEmpty() || down.isEmpty() ? up + down : QString(up % QLatin1Char(' ') % down);
}

// The key is made from the number in the list, so it names a position and not a lasting
// connection.
NetConnectionRow NetConnectionRow::outbound(const NetConnectionStateOut& o, int number, const QDateTime& now)
{
    NetConnectionRow row;
    row.inbound = false;
    row.number = number;
    row.key = QStringLiteral("out:%1").arg(number);
    auto texts = std::make_shared<NetConnectionRowTexts>();
    texts->head = o.destinationText();
    texts->middle = {o.network, o.outbound};
    row.texts = std::move(texts);
    if (o.startTime)
        row.age = o.startTime->secsTo(now);
    // Three lines for the head and the two middle texts: 24 + 54 - 6 = 72. The lines start at 10
    // and end at 64, which leaves 8 below them.
    row.height = 2 * kConnPadding + 3 * kConnLine - 6;
    return row;
}

// Reads the height stored when the row was made, so asking for it does not build the lines.
int NetConnectionRowDelegate::rowHeight(const QModelIndex& index) const
{
    return connectionRowAt(index).height;
}

// Only inbound groups that are not the program's own can be opened; paint uses the same answer for
// the hover tint and the arrow.
bool NetConnectionRowDelegate::rowTaps(const QModelIndex& index) const
{
    const NetConnectionRow& row = connectionRowAt(index);
    return row.inbound && !row.isSelf;
}

void NetConnectionRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    const NetConnectionRow& row = connectionRowAt(index);
    const QRect rect = option.rect;
    const ThemeData& theme = colors();
    painter->save();
    // Addresses, counts and amounts read left to right in every language; only the row's layout is
    // mirrored (through visual()), so a right-to-left base direction must not reorder their parts.
    painter->setLayoutDirection(Qt::LeftToRight);
    if (option.state & QStyle::State_MouseOver && rowTaps(index)) {
        QColor hover = option.palette.color(QPalette::Text);
        hover.setAlphaF(0.05);
        painter->fillRect(rect, hover);
    }
    QFont font = option.font;
    // One point smaller than the list's font but never below 7, so 9 becomes 8 and 7.5 becomes 7.
    font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1));
    const QFontMetrics metrics(font);
    painter->setFont(font);
    int x = rect.left() + kConnPadding;
    if (row.inbound) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(row.active ? colors().good : colors().inactive);
        const QRect dot(x, rect.top() + kConnPadding + 4, 8, 8);
        painter->drawEllipse(visual(option, dot));
        // The dot's 8 pixels and a gap of 6; an outbound row has no dot and starts its number
        // further out.
        x += 14;
    }
    const QString number = QString::number(row.number);
    // Room for three digits at least, so the texts of rows 1 to 999 start in one column; a longer
    // number widens its own row.
    const int numberWidth = std::max(textWidth(font, QStringLiteral("000")), textWidth(font, number));
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(visual(option, QRect(x, rect.top() + kConnPadding - 2, numberWidth, kConnLine)),
                      startAligned(option), number);
    x += numberWidth + 8;
    // The arrow's room is kept in every inbound row, even in one that shows no arrow, so their
    // texts end at the same place.
    const int right = rect.right() - kConnPadding - (row.inbound ? kConnArrow : 0);
    const int width = right - x;
    QColor muted = option.palette.color(QPalette::Text);
    muted.setAlphaF(0.7);
    // Only the rows in sight are painted, so their texts are put together here.
    const QStringList lines = row.lines();
    const int trafficLine = row.trafficLine();
    const QString speeds = row.speeds();
    // An active group keeps a line of its own for the speeds, under its totals, so neither is cut.
    const bool speedLine = row.active && trafficLine >= 0;
    const auto lineBox = [&](int slot) {
        return QRect(x, rect.top() + kConnPadding - 2 + slot * kConnLine, width, kConnLine);
    };
    for (int i = 0; i < lines.size(); ++i) {
        // Lines after the traffic line move one slot down to leave room for the speeds. With one
        // middle line, traffic is in slot 2, the speeds in 3, the tail in 4 and 5.
        const QRect box = lineBox(speedLine && i > trafficLine ? i + 1 : i);
        painter->setPen(i == 0 ? option.palette.color(QPalette::Text) : muted);
        if (i == 0) {
            painter->drawText(visual(option, box), startAligned(option),
                              row.firstLine(lines[i], metrics, box.width()));
            continue;
        }
        if (i != trafficLine) {
            painter->drawText(visual(option, box), startAligned(option),
                              metrics.elidedText(lines[i], Qt::ElideRight, box.width()));
            continue;
        }
        // The traffic line: network, the counts (red above 100 open), then the totals.
        const QString& text = lines[i];
        const qsizetype open = text.indexOf(QLatin1Char('('));
        const qsizetype close = text.indexOf(QLatin1Char(')'));
        // Cuts "tcp (3:12) ↑ …" into "tcp ", "(3:12)" and the totals. This relies on the first
        // pair of brackets in the line being the counts, so the network text must hold none.
        QStringList pieces = {text.left(open), text.mid(open, close - open + 1), text.mid(close + 1)};
        const QColor pens[] = {muted, row.manyOpen ? theme.danger : muted, muted};
        // The line reads left to right in every language: its pieces are laid out in that order inside
        // a block that stands at the row's start side.
        int total = 0;
        for (const QString& piece : pieces)
            total += metrics.horizontalAdvance(piece);
        const QRect block =
            visual(option, QRect(box.left(), box.top(), std::min(total, box.width()), box.height()));
        int px = block.left();
        // Stops where the block ends, so pieces beyond a narrow box are left out, and the width
        // below clips the last one that still begins inside it.
        for (int p = 0; p < 3 && px < block.right(); ++p) {
            const int w = metrics.horizontalAdvance(pieces[p]);
            painter->setPen(pens[p]);
            painter->drawText(QRect(px, block.top(), std::min(w + 1, block.right() + 1 - px), block.height()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::AlignAbsolute, pieces[p]);
            px += w;
        }
        // The slot stays reserved while an active group has no speeds, so its height does not jump
        // when traffic starts or pauses.
        if (speedLine && !speeds.isEmpty()) {
            const QRect speedBox = lineBox(i + 1);
            painter->setPen(theme.good);
            const QString shown = metrics.elidedText(speeds, Qt::ElideRight, speedBox.width());
            const QRect speedBlock =
                visual(option, QRect(speedBox.left(), speedBox.top(),
                                     std::min(metrics.horizontalAdvance(shown) + 1, speedBox.width()),
                                     speedBox.height()));
            painter->drawText(speedBlock, Qt::AlignLeft | Qt::AlignVCenter | Qt::AlignAbsolute, shown);
        }
    }
    if (rowTaps(index)) {
        const QRect arrow(rect.right() - kConnPadding - 20, rect.center().y() - 10, 20, 20);
        IconSet::paint(*painter, visual(option, arrow), Icon::chevronForward, muted, option.direction);
    }
    // The separator is drawn with the painter's former state, not with the pen, font and direction
    // set for the texts.
    painter->restore();
    OptionListLook::paintRowSeparator(painter, option.palette, index, rect);
}

// Tells whether a group counts as the program's own traffic: by its host, by the path of its
// process, or because it matched the DNS protocol rule.
bool NetConnectionInboundRows::isSelf(const NetConnectionStateIn& group)
{
    const RemoteConfigHosts& hosts = RemoteConfigHosts::current();
    // The domain with a dot in front of it, looked for without making that text: every new row asks.
    const auto underDomain = [&](const QString& host) {
        // The search starts at 1 because a dot has to stand before the match. For the domain
        // example.com, "api.example.com" matches at 4 after a dot, while "notexample.com" matches
        // at 3 after a "t" and is passed over.
        for (qsizetype at = host.indexOf(hosts.domain, 1); at >= 1; at = host.indexOf(hosts.domain, at + 1))
            if (host[at - 1] == QLatin1Char('.'))
                return true;
        return false;
    };
    if (!group.host.isEmpty() &&
        (group.host == hosts.domain || underDomain(group.host) ||
         (!hosts.errorReportHost.isEmpty() && group.host.contains(hosts.errorReportHost))))
        return true;
    // An unknown path is skipped, and the comparison ignores case.
    if (!group.processPath.isEmpty() &&
        group.processPath.compare(PathUtils::exePath(), Qt::CaseInsensitive) == 0)
        return true;
    return group.ruleText == QLatin1String("protocol=dns");
}

// Builds the row of one group. before is the row the same group showed last, or null for a new
// one; it is only read during the call.
NetConnectionRow NetConnectionInboundRows::row(const NetConnectionsModel& model,
                                               const NetConnectionStateIn& g, int number,
                                               const QDateTime& now, const NetConnectionRow* before)
{
    // Thousands of rows are made on every redraw: a row takes the group's numbers, and the texts a group
    // never changes are made once and shared through the row it showed before.
    NetConnectionRow row;
    row.key = before ? before->key : QString(QStringLiteral("in:") % g.key);
    row.number = number;
    row.active = g.isActive();
    // Taken over from the earlier row to spare the host search; rows() forgets its earlier rows
    // when the hosts change, so that this is worked out again.
    row.isSelf = before ? before->isSelf : isSelf(g);
    row.activeCount = g.activeCount();
    row.closedCount = g.closedCount;
    // 100 open connections are still normal, 101 turn the counts red.
    row.manyOpen = row.activeCount > 100;
    if (before && before->texts) {
        row.texts = before->texts;
    } else {
        auto texts = std::make_shared<NetConnectionRowTexts>();
        // A group without a host is headed by its destination address, and hostLength then
        // measures that address for firstLine.
        const QString& host = g.host.isEmpty() ? g.destinationIP : g.host;
        texts->head = host % QLatin1Char(':') % g.destinationPort;
        texts->hostLength = host.size();
        // The source line is always there, so the middle has one to three lines, depending on the
        // process and package names.
        texts->middle.append(g.sourceIP % QLatin1Char(':') % g.sourcePort % QLatin1String("  ") % g.protocol);
        if (!g.processName.isEmpty())
            texts->middle.append(g.processName);
        if (!g.packageName.isEmpty())
            texts->middle.append(g.packageName);
        texts->network = g.network;
        texts->tail = {g.ruleText, g.chainText};
        row.texts = std::move(texts);
    }
    row.age = NetConnectionsModel::ageSeconds(g, now);
    row.upload = g.getUpload();
    row.download = g.getDownload();
    if (row.active) {
        const JsonNumber up = g.getUploadDiff();
        const JsonNumber down = g.getDownloadDiff();
        // A direction without new traffic keeps its speed unset, and speeds() leaves it out
        // instead of showing a zero.
        if (StatNumber::toDouble(up) != 0)
            row.uploadSpeed = model.perSecond(up);
        if (StatNumber::toDouble(down) != 0)
            row.downloadSpeed = model.perSecond(down);
    }
    // The 4 stands for head, traffic and the two tail lines. An active group with two middle lines
    // has 4 + 1 + 2 = 7, so 24 + 126 - 6 = 144.
    row.height =
        2 * kConnPadding + (4 + (row.active ? 1 : 0) + int(row.texts->middle.size())) * kConnLine - 6;
    return row;
}

// Returns the rows in the order of shown, numbered from 1. rows_, changedIn_ and at_ describe the
// previous call and share their indexes, so they have to be replaced together.
QList<NetConnectionRow> NetConnectionInboundRows::rows(const NetConnectionsModel& model,
                                                       const QList<const NetConnectionStateIn*>& shown,
                                                       const QDateTime& now)
{
    if (!(hosts_ == RemoteConfigHosts::current())) {
        // Without the index no earlier row is found, so each one is made from scratch, its isSelf
        // included.
        at_.clear();  // which rows are the program's own may have changed
        hosts_ = RemoteConfigHosts::current();
    }
    // A quiet group shows what it showed before, under its new number; the others are made anew.
    QList<NetConnectionRow> rows;
    QList<quint64> changedIn;
    QHash<quint64, qsizetype> at;
    rows.reserve(shown.size());
    changedIn.reserve(shown.size());
    at.reserve(shown.size());
    for (const NetConnectionStateIn* g : shown) {
        const int number = int(rows.size()) + 1;
        const auto was = at_.constFind(g->serial());
        const NetConnectionRow* before = was == at_.cend() ? nullptr : &rows_[*was];
        // An active group is always made anew, since its age and speeds move on; an inactive one
        // is reused only while its change mark is the same as last time.
        if (before && !g->isActive() && changedIn_[*was] == g->changedIn()) {
            rows.append(*before);
            // The place may have shifted although the group did not change: if a row above it has
            // gone, number 5 becomes 4.
            rows.last().number = number;
        } else {
            rows.append(row(model, *g, number, now, before));
        }
        changedIn.append(g->changedIn());
        // Points at the row just added. Only groups in shown are entered, so one that is left out
        // for a while is built from scratch when it returns.
        at.insert(g->serial(), rows.size() - 1);
    }
    // Replaced only after the loop, because before points into the old rows until then.
    rows_ = rows;  // shared with the list's model, not copied
    changedIn_ = std::move(changedIn);
    at_ = std::move(at);
    return rows;
}
