/*
 * Lays out and paints the rows of the DNS server list, answers their tool tips and turns servers
 * into row data. rowFor combines a server with the shared latency results and the state of one
 * queue, and the delegate shows each latency as nothing, a spinner, a warning icon or a number.
 * dnsCell holds the geometry used both for painting and for partRect, so what is drawn and what is
 * found under the pointer agree. The view owns the model, and the delegate only points to it.
 */
#include "screens/routing/dns_server_list_view.h"

#include <QHelpEvent>
#include <QPainter>

#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "settings_kit/option_list_look.h"
#include "ui/check_mark.h"
#include "ui/icon_set.h"
#include "ui/latency_label.h"
#include "ui/themes.h"

namespace {

constexpr int kDnsInset = 10;
constexpr int kDnsLatencyWidth = LatencyLabel::kWidth;
constexpr int kDnsControlWidth = 34;

QFont dnsRowFont(const QFont& base, int points, QFont::Weight weight = QFont::Normal)
{
    QFont font = base;
    font.setPointSize(points);
    font.setWeight(weight);
    return font;
}

// The cells from the end of the row: remove, checkbox, current latency, direct latency.
QRect dnsCell(const QRect& row, const DnsServerRow& server, int part)
{
    // Works inwards from the end of the row. QRect::right() is the last pixel inside the
    // rectangle, hence the + 1 below. For a row 400 wide starting at 0, right() is 399 and the
    // inset gives 389, so the remove cell spans 356 to 389 and the checkbox 322 to 355.
    int right = row.right() - kDnsInset;
    const auto take = [&](int width) {
        const QRect cell(right - width + 1, row.top(), width, row.height());
        right -= width;
        return cell;
    };
    // The order of the take calls sets the order of the cells, since each call moves the edge for
    // the next. Rows that are not selectable reserve no control cells, and their latencies move to
    // the end of the row.
    const QRect remove = server.selectable ? take(kDnsControlWidth) : QRect();
    const QRect check = server.selectable ? take(kDnsControlWidth) : QRect();
    const QRect current = take(kDnsLatencyWidth);
    const QRect direct = take(kDnsLatencyWidth);
    switch (part) {
        case DnsServerRowDelegate::removePart:
            // A selectable row that cannot be removed keeps the space, so its checkbox lines up
            // with those of other rows, but reports an empty cell.
            return server.removable ? remove : QRect();
        case DnsServerRowDelegate::checkPart:
            return check;
        case DnsServerRowDelegate::currentPart:
            return current;
        case DnsServerRowDelegate::directPart:
            return direct;
        default:
            // The text gets what is left, with an inset on both sides. In a row starting at 0
            // whose direct cell starts at 200, it begins at 10 and is 180 wide, leaving ten pixels
            // before the latency.
            return QRect(row.left() + kDnsInset, row.top(), direct.left() - row.left() - 2 * kDnsInset,
                         row.height());
    }
}

void paintDnsLatency(QPainter& p, const QStyleOptionViewItem& option, const QRect& cell, bool pending,
                     bool running, const QString& latency)
{
    const auto look = LatencyLabel::appearanceOf(pending, running, latency);
    const ThemeData& colors = RowDelegate::colors();
    const QRect box = RowDelegate::visual(option, cell);
    switch (look.kind) {
        case LatencyLabel::Kind::empty:
            return;
        case LatencyLabel::Kind::spinner: {
            const QRectF ring(box.center().x() - 9, box.center().y() - 9, 18, 18);
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            // The colour separates a measurement running now from one still waiting for its turn.
            p.setPen(QPen(running ? colors.good : option.palette.color(QPalette::Highlight), 2, Qt::SolidLine,
                          Qt::RoundCap));
            // Qt counts arc angles in sixteenths of a degree, and a negative span runs clockwise.
            // The arc goes from twelve o'clock through three quarters of the circle to nine
            // o'clock.
            p.drawArc(ring, 90 * 16, -270 * 16);
            p.restore();
            return;
        }
        case LatencyLabel::Kind::failed:
            IconSet::paint(p, QRectF(box.center().x() - 10, box.center().y() - 10, 20, 20), Icon::warning,
                           colors.danger);
            return;
        case LatencyLabel::Kind::delay:
            break;
    }
    // Pen and font are changed without being restored here; the save and restore around the whole
    // row in paint undo that.
    p.setPen(LatencyLabel::delayColor(look, option.palette.color(QPalette::Text), colors));
    p.setFont(dnsRowFont(option.font, 10));
    p.drawText(box, Qt::AlignCenter, look.text);
}

}  // namespace

// Keeps the model's pointer without owning it, so the model has to outlive the delegate.
DnsServerRowDelegate::DnsServerRowDelegate(const DnsServerRowModel* model, QObject* parent)
    : RowDelegate(kRowHeight, parent), model_(model)
{
}

QList<int> DnsServerRowDelegate::parts(const QModelIndex&) const
{
    // The same list serves every row: partRect gives an empty rectangle for a control the row does
    // not have.
    return {directPart, currentPart, checkPart, removePart};
}

QRect DnsServerRowDelegate::partRect(const QStyleOptionViewItem& option, const QModelIndex& index,
                                     int part) const
{
    // An index past the model's current rows yields an empty rectangle, as the row lookup below
    // needs a valid position.
    if (!index.isValid() || index.row() >= model_->rowCount())
        return {};
    const DnsServerRow& server = model_->row(index.row());
    if (part == kRowPart)
        return dnsCell(option.rect, server, kRowPart);
    return dnsCell(option.rect, server, part);
}

bool DnsServerRowDelegate::rowTaps(const QModelIndex&) const
{
    return false;
}

void DnsServerRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= model_->rowCount())
        return;
    const DnsServerRow& server = model_->row(index.row());
    const QRect row = option.rect;
    const ThemeData& colors = RowDelegate::colors();
    painter->save();
    // Filled first, so that the text, icons and separator are drawn over it.
    if (server.disabled)
        painter->fillRect(row, colors.disabledFill);

    const QRect text = visual(option, dnsCell(row, server, kRowPart));
    const QFont ispFont = dnsRowFont(option.font, 12, QFont::Medium);
    const QFont urlFont = dnsRowFont(option.font, 10);
    const QFontMetrics ispMetrics(ispFont);
    const QFontMetrics urlMetrics(urlFont);
    // Centres the two lines and the two-pixel gap between them as one block. With line heights of
    // 18 and 14 the block is 34 high and starts 17 above the row's centre.
    const int top = row.center().y() - (ispMetrics.height() + urlMetrics.height() + 2) / 2;
    const QColor textColor =
        option.palette.color(server.disabled ? QPalette::PlaceholderText : QPalette::Text);
    painter->setPen(textColor);
    painter->setFont(ispFont);
    painter->drawText(QRect(text.left(), top, text.width(), ispMetrics.height()),
                      startAligned(option) | Qt::AlignVCenter,
                      ispMetrics.elidedText(server.isp, Qt::ElideRight, text.width()));
    painter->setFont(urlFont);
    painter->setPen(option.palette.color(QPalette::PlaceholderText));
    // Shortened in the middle, so a long URL keeps both its scheme and the end of its path; the
    // name above loses its end instead.
    painter->drawText(QRect(text.left(), top + ispMetrics.height() + 2, text.width(), urlMetrics.height()),
                      startAligned(option) | Qt::AlignVCenter,
                      urlMetrics.elidedText(server.url, Qt::ElideMiddle, text.width()));

    paintDnsLatency(*painter, option, dnsCell(row, server, directPart), server.directPending,
                    server.directRunning, server.directLatency);
    paintDnsLatency(*painter, option, dnsCell(row, server, currentPart), server.currentPending,
                    server.currentRunning, server.currentLatency);
    if (server.selectable) {
        const QRect cell = visual(option, dnsCell(row, server, checkPart));
        // A save of its own keeps the reduced opacity from reaching the remove icon and the
        // separator drawn afterwards.
        painter->save();
        if (server.disabled)
            painter->setOpacity(0.45);
        CheckMark::paint(*painter, CheckMark::centredIn(cell), server.checked, option.palette);
        painter->restore();
    }
    if (server.removable) {
        const QRect remove = visual(option, dnsCell(row, server, removePart));
        IconSet::paint(*painter, QRectF(remove.center().x() - 12, remove.center().y() - 12, 24, 24),
                       Icon::removeCircle, colors.danger);
    }
    OptionListLook::paintRowSeparator(painter, option.palette, index, row);
    painter->restore();
}

QString DnsServerRowDelegate::toolTipOf(int row, int part) const
{
    // Only the two latency cells have a tool tip; other parts and rows out of range get an empty
    // text.
    if (row < 0 || row >= model_->rowCount() || (part != directPart && part != currentPart))
        return {};
    const DnsServerRow& server = model_->row(row);
    const auto texts = LocaleSettings::instance().translations();
    const bool direct = part == directPart;
    const QString way = direct ? texts->outboundRuleMode.direct() : texts->outboundRuleMode.currentSelected();
    const auto look =
        direct
            ? LatencyLabel::appearanceOf(server.directPending, server.directRunning, server.directLatency)
            : LatencyLabel::appearanceOf(server.currentPending, server.currentRunning, server.currentLatency);
    switch (look.kind) {
        case LatencyLabel::Kind::delay:
            return way + QStringLiteral(": ") + look.text;
        case LatencyLabel::Kind::failed:
            // The cell shows just an icon for a failure, so the stored error text is given here in
            // full.
            return way + QStringLiteral(": ") + (direct ? server.directLatency : server.currentLatency);
        case LatencyLabel::Kind::empty:
        case LatencyLabel::Kind::spinner:
            break;
    }
    return way;
}

bool DnsServerRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                     const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (!event || !view || !index.isValid())
        return false;
    return showToolTip(event, view, toolTipOf(index.row(), partAt(option, index, event->pos())));
}

DnsServerListView::DnsServerListView(QWidget* parent)
    : RowListView(parent),
      model_([](const DnsServerRow& row) { return row.key; },
             [](const DnsServerRow& row) { return row.isp + QLatin1Char(' ') + row.url; })
{
    setObjectName(QStringLiteral("dnsServerList"));
    OptionListLook::setUp(this);
    // A permanent scroll bar keeps the viewport's width the same however many rows there are, so
    // the cells measured from the row's end do not shift.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setModel(&model_);
    setRowDelegate(new DnsServerRowDelegate(&model_));
}

QPoint DnsServerListView::pointOf(const QString& url, int part) const
{
    // Searches by URL, not by key, so for a repeated address this is the first match. A URL that
    // is not found gives (-1, -1).
    const int shown = model_.findIf([&](const DnsServerRow& row) { return row.url == url; });
    return shown < 0 ? QPoint(-1, -1) : RowListView::pointOf(shown, part);
}

DnsServerRow DnsServerListView::rowFor(int index, const DnsServerEntry& entry, DnsLatencyTests::Queue queue)
{
    using Tests = DnsLatencyTests;
    // Results are shared by all queues, but only this queue's test makes a row pending. Known
    // latencies therefore appear even when another screen measured them.
    const bool testing = Tests::testing(queue);
    const auto direct = Tests::latencyOf(Tests::directLatency(), entry.url);
    const auto current = Tests::latencyOf(Tests::currentLatency(), entry.url);
    const bool running = testing && Tests::running(queue, entry.url);
    DnsServerRow row;
    // Own servers may repeat an address, so the position keeps the keys apart.
    row.key = QString::number(index) + QLatin1Char('|') + entry.url;
    row.isp = entry.isp;
    row.url = entry.url;
    row.directLatency = direct.value_or(QString());
    row.currentLatency = current.value_or(QString());
    // A latency is pending while the queue exists and has no result for it, and an error text
    // counts as a result. If the direct value is written first, that cell already shows it while
    // the current one still spins.
    row.directPending = testing && !direct;
    row.currentPending = testing && !current;
    row.directRunning = row.directPending && running;
    row.currentRunning = row.currentPending && running;
    return row;
}
