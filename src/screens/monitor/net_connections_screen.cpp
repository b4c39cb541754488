/*
 * Keeps a live list of connections on screen, fed by a websocket. Each message goes from
 * onMessage() to decode(), which parses it on a worker and folds it into model_ back on the
 * screen's side; a fold that changed something asks for a redraw, and render() ends in loadRows(),
 * which makes the rows and hands them to the list's model. The delegate then paints from those
 * rows alone, so row heights, line order and painted positions have to agree between the row
 * makers and paint(). Inbound rows are carried over between redraws, and shownStates_ stays in
 * step with them so that a tapped row leads back to its group. The coroutines may outlive the
 * screen, so they hold a QPointer and test it after a wait before touching members.
 */
#include "screens/monitor/net_connections_screen.h"

#include <qcoro/qcorofuture.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <QStringBuilder>
#include <QVBoxLayout>
#include <QWebSocket>
#include <QtConcurrent/QtConcurrentRun>

#include "foundation/http_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "foundation/websocket.h"
#include "i18n/translations.h"
#include "import/profile_download.h"
#include "screens/monitor/monitor_routes.h"
#include "screens/routing/routing_routes.h"
#include "settings_kit/group_screen.h"
#include "settings_kit/option_list_look.h"
#include "stores/remote_config.h"
#include "stores/server_manager.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/icon_set.h"
#include "ui/navigator.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

#include "core/controller/clash_api.h"
#include "core/vpn_service.h"
#include "stores/setting_manager.h"

namespace {

// Row heights are computed from the padding and line height when a row is made, and paint() places
// its lines with the same two values. The last line ends 8 pixels above the row's bottom: lines
// start at padding - 2 = 10, and the height is 18 more than the lines take.
constexpr int kConnPadding = 12;
constexpr int kConnLine = 18;
constexpr int kConnArrow = 24;

// The cast is unchecked: the index has to come straight from a KeyedRowModel of these rows. A
// proxy model put between it and the view would make the cast invalid.
const NetConnectionRow& connectionRowAt(const QModelIndex& index)
{
    return static_cast<const KeyedRowModel<NetConnectionRow>*>(index.model())->row(index.row());
}

// The count may be held as an integer or a double, and std::get throws when asked for the type not
// held, so the test picks the matching branch first.
QString traffic(const JsonNumber& n)
{
    return StatNumber::isInteger(n) ? ProxyConfUtils::convertTrafficToStringDouble(std::get<qint64>(n))
                                    : ProxyConfUtils::convertTrafficToStringDouble(std::get<double>(n));
}

QString sortName(const Translations& texts, ConnectionsSortType sort)
{
    switch (sort) {
        case ConnectionsSortType::none:
            return texts.meta.bydefault();
        case ConnectionsSortType::downloadSpeed:
            return texts.meta.downloadSpeed();
        case ConnectionsSortType::uploadSpeed:
            return texts.meta.uploadSpeed();
        case ConnectionsSortType::download:
            return texts.meta.download();
        case ConnectionsSortType::upload:
            return texts.meta.upload();
    }
    // Reached only by a value outside the enumerators above; the switch has no default, so a
    // compiler can warn when a new sort type has no name.
    return {};
}

}  // namespace

// ---- rows ----------------------------------------------------------------------------------------

QStringList NetConnectionRow::lines() const
{
    // A row without texts has no lines at all, and trafficLine() answers -1 for it too.
    if (!texts)
        return {};
    QStringList lines;
    // The 2 stands for the first line and the traffic line.
    lines.reserve(2 + texts->middle.size() + texts->tail.size());
    // An age of 0 seconds is still shown, since the test is whether an age is there and not its
    // value.
    lines.append(age ? QString(texts->head % QLatin1String("  ") % NetConnectionsModel::formatAge(*age))
                     : texts->head);
    lines.append(texts->middle);
    // Outbound rows end here: they have neither totals nor a tail.
    if (!inbound)
        return lines;
    // With network "tcp", 2 open and 5 closed connections this gives "tcp (2:5) ↑ … ↓ …". paint()
    // finds the counts by the first pair of parentheses to colour them, so the format and that
    // search have to change together.
    lines.append(texts->network % QLatin1String(" (") % QString::number(activeCount) % QLatin1Char(':') %
                 QString::number(closedCount) % QStringLiteral(") ↑ ") % traffic(upload) %
                 QStringLiteral(" ↓ ") % traffic(download));
    lines.append(texts->tail);
    return lines;
}

int NetConnectionRow::trafficLine() const
{
    // Mirrors the order in lines(): index 0 is the first line, then come the middle ones. With a
    // source and a process line the totals stand at 1 + 2 = 3.
    return inbound && texts ? 1 + int(texts->middle.size()) : -1;
}

QString NetConnectionRow::speeds() const
{
    // The explicit QString builds the text at once; the % operator yields a builder object that
    // can refer to its operands, and some of those are temporaries gone when the lambda returns.
    const auto speed = [](const QString& arrow, double perSecond) {
        return QString(arrow % ProxyConfUtils::convertTrafficToStringDouble(perSecond) % QLatin1String("/s"));
    };
    const QString up = uploadSpeed ? speed(QStringLiteral("↑ "), *uploadSpeed) : QString();
    const QString down = downloadSpeed ? speed(QStringLiteral("↓ "), *downloadSpeed) : QString();
    // With one side missing, plain joining gives the other side alone, and with both missing an
    // empty text; the space is added just when there are two parts to separate.
    return up.isEmpty() || down.isEmpty() ? up + down : QString(up % QLatin1Char(' ') % down);
}

// The height was settled when the row was made, so asking for it during layout doesn't put any
// texts together.
int NetConnectionRowDelegate::rowHeight(const QModelIndex& index) const
{
    return connectionRowAt(index).height;
}

// Decides the hover tint and the arrow in paint(). onTapItem() makes the same two checks for
// itself, so a change in what can be tapped belongs in both places.
bool NetConnectionRowDelegate::rowTaps(const QModelIndex& index) const
{
    const NetConnectionRow& row = connectionRowAt(index);
    return row.inbound && !row.isSelf;
}

// Works along the row from its left edge, with x moving past the dot and the number to where the
// texts start. Rectangles are computed for a left-to-right row and passed through visual(), which
// mirrors them for a right-to-left one.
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
    // The tint is drawn before anything else so that the texts lie on top of it.
    if (option.state & QStyle::State_MouseOver && rowTaps(index)) {
        QColor hover = option.palette.color(QPalette::Text);
        hover.setAlphaF(0.05);
        painter->fillRect(rect, hover);
    }
    QFont font = option.font;
    // One point smaller than the list's font but at least 7. A font sized in pixels reports a
    // point size of -1, and the lower bound then gives 7 instead of an invalid size.
    font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1));
    const QFontMetrics metrics(font);
    painter->setFont(font);
    int x = rect.left() + kConnPadding;
    if (row.inbound) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(row.active ? colors().good : colors().inactive);
        const QRect dot(x, rect.top() + kConnPadding + 4, 8, 8);
        painter->drawEllipse(visual(option, dot));
        x += 14;
    }
    const QString number = QString::number(row.number);
    // Room for three digits is the least a number gets, so the texts of rows 1 to 999 start at the
    // same x unless a number is wider than "000"; longer numbers push their own row's text further
    // in.
    const int numberWidth = std::max(textWidth(font, QStringLiteral("000")), textWidth(font, number));
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(visual(option, QRect(x, rect.top() + kConnPadding - 2, numberWidth, kConnLine)),
                      startAligned(option), number);
    x += numberWidth + 8;
    // Inbound rows keep the arrow's space even when they can't be tapped and show no arrow, so the
    // texts of all inbound rows end at the same edge.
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
    // A slot is a position on the row, not an index into `lines`: the two part ways below the
    // totals of an active group.
    const auto lineBox = [&](int slot) {
        return QRect(x, rect.top() + kConnPadding - 2 + slot * kConnLine, width, kConnLine);
    };
    for (int i = 0; i < lines.size(); ++i) {
        // Lines below the totals move down by one to leave a slot for the speeds. With the totals
        // at index 3, the speeds take slot 4 and the line at index 4 goes to slot 5. The slot is
        // kept even when there is no speed to show, because the height of an active row counts it.
        const QRect box = lineBox(speedLine && i > trafficLine ? i + 1 : i);
        painter->setPen(i == 0 ? option.palette.color(QPalette::Text) : muted);
        if (i != trafficLine) {
            painter->drawText(visual(option, box), startAligned(option),
                              metrics.elidedText(lines[i], Qt::ElideRight, box.width()));
            continue;
        }
        // The traffic line: network, the counts (red above 100 open), then the totals.
        const QString& text = lines[i];
        const qsizetype open = text.indexOf(QLatin1Char('('));
        const qsizetype close = text.indexOf(QLatin1Char(')'));
        // "tcp (2:5) ↑ …" is split into "tcp ", "(2:5)" and " ↑ …"; the spaces stay with the outer
        // pieces, so drawing them side by side gives back the whole line.
        QStringList pieces = {text.left(open), text.mid(open, close - open + 1), text.mid(close + 1)};
        const QColor pens[] = {muted, row.manyOpen ? theme.danger : muted, muted};
        // The line reads left to right in every language: its pieces are laid out in that order inside
        // a block that stands at the row's start side.
        int total = 0;
        for (const QString& piece : pieces)
            total += metrics.horizontalAdvance(piece);
        // The block as a whole is mirrored, not its pieces, and it is no wider than the line's
        // box.
        const QRect block =
            visual(option, QRect(box.left(), box.top(), std::min(total, box.width()), box.height()));
        int px = block.left();
        // Stops once the block is full, so pieces that no longer fit are left out and the one
        // crossing the edge is cut there.
        for (int p = 0; p < 3 && px < block.right(); ++p) {
            const int w = metrics.horizontalAdvance(pieces[p]);
            painter->setPen(pens[p]);
            // One spare pixel keeps rounding from clipping a piece's last glyph. right() is the
            // last pixel inside the block, hence the + 1 for what is left: a block at 100 that is
            // 50 wide has right() 149, and 149 + 1 - 100 = 50. AlignAbsolute keeps left as left in
            // either layout direction.
            painter->drawText(QRect(px, block.top(), std::min(w + 1, block.right() + 1 - px), block.height()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::AlignAbsolute, pieces[p]);
            px += w;
        }
        if (speedLine && !speeds.isEmpty()) {
            const QRect speedBox = lineBox(i + 1);
            painter->setPen(QColor(Themes::checkGreen));
            const QString shown = metrics.elidedText(speeds, Qt::ElideRight, speedBox.width());
            // The box shrinks to the text before it is mirrored, so in a right-to-left layout the
            // speeds stand at the row's start side, in line with the totals above.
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
    // Restored before the separator is drawn, so the separator starts from the painter's own font,
    // pen, brush and direction and not the ones set above.
    painter->restore();
    OptionListLook::paintRowSeparator(painter, option.palette, index, rect);
}

// ---- screen --------------------------------------------------------------------------------------

NetConnectionsScreen::NetConnectionsScreen(NetConnectionsScreenArgs args)
    : args_(args.url.isEmpty() ? NetConnectionsScreenArgs{ClashApi::getConnectionsUrl(
                                                              SettingManager::getConfig().proxy.control_port),
                                                          args.checkStarted}
                               : std::move(args)),
      rows_([](const NetConnectionRow& row) { return row.key; },
            [](const NetConnectionRow& row) { return row.lines().join(QLatin1Char(' ')); })
{
    // An empty URL in the arguments has been replaced above by the controller's connections URL at
    // the configured control port, with checkStarted carried over; any other URL is taken as
    // given. The two functions handed to rows_ give a row's key and its full text.
    setObjectName(QStringLiteral("NetConnectionsScreen"));
}

// Defined here, where Websocket is a complete type, as deleting it through websocket_ requires.
NetConnectionsScreen::~NetConnectionsScreen() = default;

void NetConnectionsScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new PageHeader(this);
    auto* more = new GlyphButton(Icon::more, 22);
    // render() looks the button up by this name to set its tooltip.
    more->setObjectName(QStringLiteral("moreButton"));
    more->setFixedSize(44, 30);
    connect(more, &QToolButton::clicked, this, [this] { onTapMore(); });
    header_->setAction(more);
    layout->addWidget(header_);
    list_ = new RowListView(this);
    list_->setObjectName(QStringLiteral("connectionList"));
    OptionListLook::setUp(list_);
    // Rows differ in height with their number of lines and whether they are active, so the view
    // has to ask for each height instead of reusing the first.
    list_->setUniformItemSizes(false);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setRowDelegate(new NetConnectionRowDelegate);
    // The model is a member of the screen, and the view doesn't take ownership of it.
    list_->setModel(&rows_);
    connect(list_, &RowListView::tapped, this, [this](int row) { onTapItem(row); });
    layout->addWidget(list_, 1);
}

void NetConnectionsScreen::initState()
{
    const QString custom = context().texts()->meta.custom();
    // Either custom group may be missing. The name is the translated one of the moment the screen
    // starts; render() doesn't set it again.
    if (auto group = ServerManager::getCustomGroup())
        group->remark = custom;
    if (auto group = ServerManager::getDiversionCustomGroup())
        group->remark = custom;
    // Not awaited: the coroutine runs up to its first wait and carries on by itself later.
    connectToService();
}

// Texts are read afresh each time, so a redraw after a language change shows the new ones. The
// rows are rebuilt on every call, which makes setState() enough to show a new sort order, filter
// or direction.
void NetConnectionsScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->meta.connect());
    if (auto* more = header_->findChild<QToolButton*>(QStringLiteral("moreButton")))
        more->setToolTip(texts->meta.more());
    loadRows();
}

void NetConnectionsScreen::dispose()
{
    disconnectFromService();
}

// Opens the feed at most once in the screen's life: a client that exists, even a disconnected one,
// makes a later call return without doing anything.
QCoro::Task<> NetConnectionsScreen::connectToService()
{
    QPointer<NetConnectionsScreen> self(this);
    // With checkStarted set, a service that isn't running leaves the screen without a client, and
    // its list stays empty.
    if (args_.checkStarted) {
        auto asked = VPNService::getStarted();
        const bool started = co_await std::move(asked);
        if (!self || !started)
            co_return;
    }
    // The wait above may have seen the screen unmounted, or another call may have made the client
    // meanwhile.
    if (!self || !mounted() || websocket_)
        co_return;
    websocket_ = std::make_unique<Websocket>();
    websocket_->url = args_.url;
    websocket_->userAgent = HttpUtils::getUserAgent();
    // The handlers are in place before connect(), so nothing that arrives while connecting is
    // lost. They hold the guarded pointer, since the client may call them when the screen is gone.
    websocket_->onMessage = [self](const QString& text) {
        if (self)
            self->onMessage(text);
    };
    websocket_->onDone = [self] {
        if (self)
            self->disconnectFromService();
    };
    // An error ends the feed just as a normal close does; there is no retry.
    websocket_->onError = [self](const QString&) {
        if (self)
            self->disconnectFromService();
    };
    auto connecting = websocket_->connect();
    co_await std::move(connecting);
}

// May run before any client exists and more than once, since the feed's end, an error and
// dispose() each lead here.
void NetConnectionsScreen::disconnectFromService()
{
    // The client is kept: the feed is never opened again, and a handler may be running inside it.
    if (websocket_)
        websocket_->disconnect();
}

void NetConnectionsScreen::onMessage(const QString& text)
{
    if (!mounted())
        return;
    // One message is decoded at a time, and one more can wait. If messages 2, 3 and 4 arrive while
    // 1 is being decoded, each replaces the one before and 4 is decoded next, so a slow decode
    // skips messages instead of building a queue.
    if (decoding_) {
        pending_ = text;
        return;
    }
    decode(text);
}

// Takes the text by value: the coroutine goes on after the caller's reference has ended.
QCoro::Task<> NetConnectionsScreen::decode(QString text)
{
    QPointer<NetConnectionsScreen> self(this);
    // Set before the first wait, so a message arriving during it is put in pending_ and no second
    // decode starts.
    decoding_ = true;
    while (true) {
        struct Decoded {
            std::optional<Connections> snapshot;
            QList<NetConnectionKey> keys;
            QString error;
        };
        // The worker gets its own copy of the text and touches no member of the screen; model_ is
        // changed only after the wait.
        QFuture<Decoded> running = QtConcurrent::run([text] {
            Decoded d;
            d.snapshot = NetConnectionsModel::parseMessage(text, &d.error);
            if (d.snapshot)
                d.keys = NetConnectionsModel::keysOf(*d.snapshot);
            return d;
        });
        Decoded decoded = co_await std::move(running);
        // The screen may have been deleted or unmounted during the decode, so this has to come
        // before any use of model_.
        if (!self || !mounted())
            co_return;
        // A message that can't be parsed is logged and dropped, and the loop goes on with the next
        // one. A fold that reports no change causes no redraw.
        if (!decoded.snapshot)
            Log::w(QStringLiteral("connections feed: ") + decoded.error);
        else if (model_.fold(*decoded.snapshot, decoded.keys))
            setState();
        // The groups share what they keep of the snapshot; the rest, tens of thousands of small
        // blocks, is freed on a worker too.
        if (decoded.snapshot)
            (void)QtConcurrent::run([gone = std::move(decoded)] { (void)gone; });
        if (!pending_)
            break;
        // pending_ is emptied as its text is taken, so a newer message can wait there during the
        // next round.
        text = *std::exchange(pending_, std::nullopt);
    }
    // No wait lies between finding pending_ empty and this line, so a message can't slip in
    // between and be left waiting.
    decoding_ = false;
}

// True when one of three things matches: the host, the path of the executable, or the rule text.
bool NetConnectionsScreen::isSelf(const NetConnectionStateIn& group)
{
    const RemoteConfigHosts& hosts = RemoteConfigHosts::current();
    // The domain with a dot in front of it, looked for without making that text: every new row asks.
    const auto underDomain = [&](const QString& host) {
        for (qsizetype at = host.indexOf(hosts.domain, 1); at >= 1; at = host.indexOf(hosts.domain, at + 1))
            if (host[at - 1] == QLatin1Char('.'))
                return true;
        return false;
    };
    // The report host is tested for being empty first: every string contains the empty one, so
    // without that test any group with a host would count as the program's own.
    if (!group.host.isEmpty() &&
        (group.host == hosts.domain || underDomain(group.host) ||
         (!hosts.errorReportHost.isEmpty() && group.host.contains(hosts.errorReportHost))))
        return true;
    // Compared without regard to case, so a path reported in other letter case still matches.
    if (!group.processPath.isEmpty() &&
        group.processPath.compare(PathUtils::exePath(), Qt::CaseInsensitive) == 0)
        return true;
    return group.ruleText == QLatin1String("protocol=dns");
}

// `before` has to be a row of this same group, because its key, isSelf and texts are taken over
// unchecked. A taken-over isSelf holds only while the configured hosts stay the same;
// NetConnectionInboundRows::rows() forgets its old rows when they change.
NetConnectionRow NetConnectionsScreen::inboundRow(const NetConnectionsModel& model,
                                                  const NetConnectionStateIn& g, int number,
                                                  const QDateTime& now, const NetConnectionRow* before)
{
    // Thousands of rows are made on every redraw: a row takes the group's numbers, and the texts a group
    // never changes are made once and shared through the row it showed before.
    NetConnectionRow row;
    // The prefix keeps these keys apart from the "out:" keys that loadRows() gives to outbound
    // rows in the same model.
    row.key = before ? before->key : QString(QStringLiteral("in:") % g.key);
    row.number = number;
    row.active = g.isActive();
    row.isSelf = before ? before->isSelf : isSelf(g);
    row.activeCount = g.activeCount();
    row.closedCount = g.closedCount;
    // Exactly 100 open connections are still shown in the ordinary colour; 101 turn the counts
    // red.
    row.manyOpen = row.activeCount > 100;
    if (before && before->texts) {
        row.texts = before->texts;
    } else {
        auto texts = std::make_shared<NetConnectionRowTexts>();
        texts->head = g.displayHost % QLatin1Char(':') % g.destinationPort;
        texts->middle.append(g.sourceIP % QLatin1Char(':') % g.sourcePort % QLatin1String("  ") % g.protocol);
        // An empty name adds no line. The height below and trafficLine() both count the entries of
        // `middle`, so they follow by themselves.
        if (!g.processName.isEmpty())
            texts->middle.append(g.processName);
        if (!g.packageName.isEmpty())
            texts->middle.append(g.packageName);
        texts->network = g.network;
        // Two entries even if one of the texts is empty: the fixed 4 in the height counts on both.
        texts->tail = {g.ruleText, g.chainText};
        row.texts = std::move(texts);
    }
    row.age = NetConnectionsModel::ageSeconds(g, now);
    row.upload = g.getUpload();
    row.download = g.getDownload();
    // A direction that moved nothing since the last count gets no speed, and speeds() then leaves
    // it out instead of showing zero.
    if (row.active) {
        const JsonNumber up = g.getUploadDiff();
        const JsonNumber down = g.getDownloadDiff();
        if (StatNumber::toDouble(up) != 0)
            row.uploadSpeed = model.perSecond(up);
        if (StatNumber::toDouble(down) != 0)
            row.downloadSpeed = model.perSecond(down);
    }
    // The 4 are the first line, the traffic line, the rule and the chain; an active group adds its
    // speed line. With a source and a process line that is 24 + (4 + 1 + 2) * 18 - 6 = 144, and
    // 126 once the group is quiet.
    row.height =
        2 * kConnPadding + (4 + (row.active ? 1 : 0) + int(row.texts->middle.size())) * kConnLine - 6;
    return row;
}

// Looks each group up by serial among the rows of the last redraw and either reuses its row whole
// or lends it to inboundRow(). The member lists are read throughout the loop and replaced together
// at the end.
QList<NetConnectionRow> NetConnectionInboundRows::rows(const NetConnectionsModel& model,
                                                       const QList<const NetConnectionStateIn*>& shown,
                                                       const QDateTime& now)
{
    // With at_ emptied no group finds its earlier row, so isSelf is worked out anew for every one.
    if (!(hosts_ == RemoteConfigHosts::current())) {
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
        // Active groups are remade on each redraw, as their age and speeds move. A quiet one is
        // remade when a fold has changed it since: if its last connection closes in fold 12 and
        // the row was made from fold 11, the numbers differ and it is made once more, then reused.
        if (before && !g->isActive() && changedIn_[*was] == g->changedIn()) {
            rows.append(*before);
            // Sorting or new groups may have moved it; everything else in the row, its age
            // included, stays as it was.
            rows.last().number = number;
        } else {
            rows.append(NetConnectionsScreen::inboundRow(model, *g, number, now, before));
        }
        changedIn.append(g->changedIn());
        // The position of the row just added, which is also the position of its entry in
        // changedIn; the lookup above relies on the two lists running in parallel.
        at.insert(g->serial(), rows.size() - 1);
    }
    rows_ = rows;  // shared with the list's model, not copied
    // Groups not in `shown` drop out here, so one that a filter hid and then shows again gets a
    // new row and new texts.
    changedIn_ = std::move(changedIn);
    at_ = std::move(at);
    return rows;
}

void NetConnectionsScreen::loadRows()
{
    // One time for the whole list, so ages in the same redraw can be compared.
    const QDateTime now = model_.now();
    QList<NetConnectionRow> rows;
    if (showInbound_) {
        // Pointers to the model's groups in the order of the rows; onTapItem() uses a row's
        // position as an index into this list.
        shownStates_ = model_.shown(*filter_, sortType_);
        rows = inboundRows_.rows(model_, shownStates_, now);
    } else {
        // Outbound rows have no group behind them, and the empty list makes a tap on one do
        // nothing.
        shownStates_.clear();
        const QList<NetConnectionStateOut> out = model_.sortedOutRows();
        rows.reserve(out.size());
        int number = 0;
        for (const NetConnectionStateOut& o : out) {
            NetConnectionRow row;
            row.inbound = false;
            row.number = ++number;
            // The key follows the position and not the connection: when the order changes, "out:1"
            // stands for whichever connection is now first.
            row.key = QStringLiteral("out:%1").arg(number);
            auto texts = std::make_shared<NetConnectionRowTexts>();
            texts->head = o.destinationText();
            texts->middle = {o.network, o.outbound};
            row.texts = std::move(texts);
            // Without a start time the row shows no age.
            if (o.startTime)
                row.age = o.startTime->secsTo(now);
            // Three lines: the destination, the network and the outbound, so 24 + 54 - 6 = 72.
            row.height = 2 * kConnPadding + 3 * kConnLine - 6;
            rows.append(std::move(row));
        }
    }
    rows_.setRows(std::move(rows));
}

// The feed stays connected; the pause is a flag in the model.
void NetConnectionsScreen::onTapPause()
{
    model_.paused = !model_.paused;
    setState();
}

// loadRows() applies the order on the redraw, and onTapCopy() uses the same one for the CSV.
void NetConnectionsScreen::setSortType(ConnectionsSortType sort)
{
    sortType_ = sort;
    setState();
}

void NetConnectionsScreen::toggleInbound()
{
    showInbound_ = !showInbound_;
    setState();
}

// A tapped entry only notes its action and closes the sheet; the action runs here after the sheet
// is gone, so a page or alert it opens doesn't come up on top of a closing sheet.
QCoro::Task<> NetConnectionsScreen::onTapMore()
{
    QPointer<NetConnectionsScreen> self(this);
    const auto texts = context().texts();
    QList<QWidget*> entries;
    // Shared between the buttons and this coroutine, and left empty when the sheet is dismissed
    // without a choice.
    auto chosen = std::make_shared<std::function<void()>>();
    const auto entry = [&](const QString& name, const QString& text, std::function<void()> run,
                           bool current = false) {
        auto* button = new QPushButton(text);
        button->setObjectName(name);
        button->setFlat(true);
        RenderUtils::setLook(button, current ? QStringLiteral("chosenChoice") : QStringLiteral("choice"));
        // The button is the connection's context object, so the connection ends with it. The
        // action is stored before close(), which is what lets the wait below finish.
        connect(button, &QPushButton::clicked, button, [this, button, chosen, run = std::move(run)] {
            *chosen = run;
            if (navigator())
                navigator()->close(button);
        });
        entries.append(button);
    };
    entry(QStringLiteral("pauseEntry"), model_.paused ? texts->meta.start() : texts->meta.pause(),
          [this] { onTapPause(); });
    // Names the list a tap switches to, not the one on screen.
    entry(QStringLiteral("inboundEntry"), showInbound_ ? texts->meta.outbound() : texts->meta.inbound(),
          [this] { toggleInbound(); });
    // Filter, copy and sorting act on inbound groups, so the outbound list doesn't offer them.
    if (showInbound_) {
        entry(QStringLiteral("filterEntry"), texts->meta.filter(), [this] { onTapFilter(); });
        entry(QStringLiteral("copyEntry"), texts->meta.copy(), [this] { onTapCopy(); });
        for (const ConnectionsSortType sort :
             {ConnectionsSortType::none, ConnectionsSortType::downloadSpeed, ConnectionsSortType::uploadSpeed,
              ConnectionsSortType::download, ConnectionsSortType::upload})
            entry(
                QStringLiteral("sortEntry%1").arg(int(sort)),
                texts->meta.sort() + QLatin1Char('-') + sortName(*texts, sort),
                [this, sort] { setSortType(sort); }, sort == sortType_);
    }
    const PageContext page = context();
    auto sheet = DialogUtils::showSheetWidgets(page, entries);
    co_await std::move(sheet);
    // The stored actions use the plain `this`, so they may run only while the screen still exists.
    if (self && *chosen)
        (*chosen)();
}

QCoro::Task<> NetConnectionsScreen::onTapFilter()
{
    QPointer<NetConnectionsScreen> self(this);
    // The filter page gets filter_ itself; nothing is copied back here, and its answer only tells
    // whether to redraw.
    NetConnectionsFilterArgs args{model_.filterCandidates(), filter_};
    auto pushed = navigator()->push(MonitorRoutes::netConnectionsFilterScreen, args);
    const auto result = co_await std::move(pushed);
    // Leaving the page without an answer and answering false both skip the redraw.
    if (self && result && *result)
        setState();
}

QCoro::Task<> NetConnectionsScreen::onTapCopy()
{
    QPointer<NetConnectionsScreen> self(this);
    // The sort order is passed on but the filter isn't, and the text is made from the model's
    // groups, not from the rows shown.
    const QString csv = model_.toCsv(sortType_, model_.now());
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(csv);
    if (self && mounted()) {
        const PageContext page = context();
        auto alert = DialogUtils::showAlertDialog(page, page.texts()->NetConnectionsScreen.copyAsCSV());
        co_await std::move(alert);
    }
}

// Leads from a tapped row to a new routing rule in two pages: the first asks which property of the
// connection the rule should match, the second edits the rule with that value filled in.
QCoro::Task<> NetConnectionsScreen::onTapItem(int shownRow)
{
    // Covers a tap that arrives after the list has been switched or has become shorter.
    if (!showInbound_ || shownRow < 0 || shownRow >= shownStates_.size())
        co_return;
    // A copy, because the feed goes on changing the model while the pages are open.
    const NetConnectionStateIn group = *shownStates_[shownRow];
    if (isSelf(group))
        co_return;
    QPointer<NetConnectionsScreen> self(this);
    const auto texts = context().texts();
    // The rule type the user picks, and the value it starts with.
    auto picked = std::make_shared<std::optional<std::pair<DiversionEditField, QString>>>();
    struct TypeRow {
        QString name;
        QString text;
        double share;
        DiversionEditField field;
        QString value;
    };
    QList<TypeRow> typeRows;
    // Only properties the group has are offered, so the editor doesn't start from an empty host,
    // address or port.
    if (!group.host.isEmpty())
        typeRows.append({texts->meta.domain(), group.host, 0.33, DiversionEditField::domain, group.host});
    if (!group.destinationIP.isEmpty())
        typeRows.append(
            {texts->meta.ip(), group.destinationIP, 0.33, DiversionEditField::ipCidr, group.destinationIP});
    if (!group.destinationPort.isEmpty())
        typeRows.append({texts->meta.port(), group.destinationPort, 0.33, DiversionEditField::port,
                         group.destinationPort});
    // The path decides for both entries: a group with a process name but no path gets neither.
    if (!group.processPath.isEmpty()) {
        typeRows.append({texts->meta.processName(), group.processName, 0.33, DiversionEditField::processName,
                         group.processName});
        // The path as the system gives it: the drive-letter shorthand of other systems means nothing here.
        typeRows.append({texts->meta.processPath(), group.processPath, 0.4, DiversionEditField::processPath,
                         group.processPath});
    }
    // Captures by value, as the page may ask for its items at a later time; `picked` is the shared
    // place where the answer comes back.
    GroupScreen::Provider provider =
        [typeRows, picked](PageContext page, GroupScreen::Refresh) -> QCoro::Task<QList<GroupItem>> {
        GroupItem item;
        for (const TypeRow& r : typeRows) {
            // The pick is stored before the page closes, since closing it lets the wait on
            // typePage end and the value is read right after.
            GroupItemOptions options =
                GroupItemShapes::push(r.name, r.text, [page, picked, r]() -> QCoro::Task<void> {
                    *picked = std::make_pair(r.field, r.value);
                    if (page.navigator())
                        page.navigator()->close(page.screen());
                    co_return;
                });
            // The share of the width given to the value: 0.4 for a path, 0.33 for the others.
            options.pushOptions->textWidthPercent = r.share;
            item.options.append(options);
        }
        co_return QList<GroupItem>{item};
    };
    const PageContext page = context();
    auto typePage = GroupScreen::open(page, MonitorRoutes::selectTypePage,
                                      texts->NetConnectionsScreen.selectType(), provider);
    co_await std::move(typePage);
    if (!self)
        co_return;
    setState();
    // Going back without a pick leaves `picked` empty, and no editor is opened.
    if (!picked->has_value() || !navigator())
        co_return;
    const DiversionGroupCustomArgs args{
        DiversionGroupCustomEditOptions::single((*picked)->first, (*picked)->second)};
    auto editor = navigator()->push(RoutingRoutes::diversionGroupCustomScreen, args);
    co_await std::move(editor);
    // Redrawn once more, since time and the feed have moved on while the editor was open.
    if (self)
        setState();
}
