#include "screens/monitor/net_connections_screen.h"

#include <qcoro/qcorofuture.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebSocket>
#include <QtConcurrent/QtConcurrentRun>

#include "foundation/http_utils.h"
#include "foundation/log.h"
#include "foundation/websocket.h"
#include "i18n/translations.h"
#include "screens/monitor/monitor_routes.h"
#include "screens/routing/routing_routes.h"
#include "settings_kit/group_screen.h"
#include "settings_kit/option_list_look.h"
#include "stores/server_manager.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/icon_set.h"
#include "ui/navigator.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"

#include "core/controller/clash_api.h"
#include "core/vpn_service.h"
#include "stores/setting_manager.h"

namespace {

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
    return {};
}

}  // namespace

NetConnectionsScreen::NetConnectionsScreen(NetConnectionsScreenArgs args)
    : args_(args.url.isEmpty() ? NetConnectionsScreenArgs{ClashApi::getConnectionsUrl(
                                                              SettingManager::getConfig().proxy.control_port),
                                                          args.checkStarted}
                               : std::move(args)),
      rows_([](const NetConnectionRow& row) { return row.key; },
            [](const NetConnectionRow& row) { return row.lines().join(QLatin1Char(' ')); })
{
    setObjectName(QStringLiteral("NetConnectionsScreen"));
}

NetConnectionsScreen::~NetConnectionsScreen() = default;

void NetConnectionsScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new PageHeader(this);
    auto* more = new GlyphButton(Icon::more, 22);
    more->setObjectName(QStringLiteral("moreButton"));
    more->setFixedSize(44, 30);
    connect(more, &QToolButton::clicked, this, [this] { onTapMore(); });
    header_->setAction(more);
    layout->addWidget(header_);
    list_ = new RowListView(this);
    list_->setObjectName(QStringLiteral("connectionList"));
    OptionListLook::setUp(list_);
    list_->setUniformItemSizes(false);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setRowDelegate(new NetConnectionRowDelegate);
    list_->setModel(&rows_);
    connect(list_, &RowListView::tapped, this, [this](int row) { onTapItem(row); });
    layout->addWidget(list_, 1);
}

void NetConnectionsScreen::initState()
{
    const QString custom = context().texts()->meta.custom();
    if (auto group = ServerManager::getCustomGroup())
        group->remark = custom;
    if (auto group = ServerManager::getDiversionCustomGroup())
        group->remark = custom;
    connectToService();
}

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

QCoro::Task<> NetConnectionsScreen::connectToService()
{
    QPointer<NetConnectionsScreen> self(this);
    if (args_.checkStarted) {
        auto asked = VPNService::getStarted();
        const bool started = co_await std::move(asked);
        if (!self || !started)
            co_return;
    }
    if (!self || !mounted() || websocket_)
        co_return;
    websocket_ = std::make_unique<Websocket>();
    websocket_->url = args_.url;
    websocket_->userAgent = HttpUtils::getUserAgent();
    websocket_->onMessage = [self](const QString& text) {
        if (self)
            self->onMessage(text);
    };
    websocket_->onDone = [self] {
        if (self)
            self->disconnectFromService();
    };
    websocket_->onError = [self](const QString&) {
        if (self)
            self->disconnectFromService();
    };
    auto connecting = websocket_->connect();
    co_await std::move(connecting);
}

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
    if (decoding_) {
        pending_ = text;
        return;
    }
    decode(text);
}

QCoro::Task<> NetConnectionsScreen::decode(QString text)
{
    QPointer<NetConnectionsScreen> self(this);
    decoding_ = true;
    while (true) {
        struct Decoded {
            std::optional<Connections> snapshot;
            QList<NetConnectionKey> keys;
            QString error;
        };
        QFuture<Decoded> running = QtConcurrent::run([text] {
            Decoded d;
            d.snapshot = NetConnectionsModel::parseMessage(text, &d.error);
            if (d.snapshot)
                d.keys = NetConnectionsModel::keysOf(*d.snapshot);
            return d;
        });
        Decoded decoded = co_await std::move(running);
        if (!self || !mounted())
            co_return;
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
        text = *std::exchange(pending_, std::nullopt);
    }
    decoding_ = false;
}

void NetConnectionsScreen::loadRows()
{
    const QDateTime now = model_.now();
    QList<NetConnectionRow> rows;
    if (showInbound_) {
        shownStates_ = model_.shown(*filter_, sortType_);
        rows = inboundRows_.rows(model_, shownStates_, now);
    } else {
        shownStates_.clear();
        const QList<NetConnectionStateOut> out = model_.sortedOutRows();
        rows.reserve(out.size());
        for (const NetConnectionStateOut& o : out)
            rows.append(NetConnectionRow::outbound(o, int(rows.size()) + 1, now));
    }
    rows_.setRows(std::move(rows));
}

void NetConnectionsScreen::onTapPause()
{
    model_.paused = !model_.paused;
    setState();
}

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

QCoro::Task<> NetConnectionsScreen::onTapMore()
{
    QPointer<NetConnectionsScreen> self(this);
    const auto texts = context().texts();
    QList<QWidget*> entries;
    auto chosen = std::make_shared<std::function<void()>>();
    const auto entry = [&](const QString& name, const QString& text, std::function<void()> run,
                           bool current = false) {
        auto* button = new QPushButton(text);
        button->setObjectName(name);
        button->setFlat(true);
        RenderUtils::setLook(button, current ? QStringLiteral("chosenChoice") : QStringLiteral("choice"));
        connect(button, &QPushButton::clicked, button, [this, button, chosen, run = std::move(run)] {
            *chosen = run;
            if (navigator())
                navigator()->close(button);
        });
        entries.append(button);
    };
    entry(QStringLiteral("pauseEntry"), model_.paused ? texts->meta.start() : texts->meta.pause(),
          [this] { onTapPause(); });
    entry(QStringLiteral("inboundEntry"), showInbound_ ? texts->meta.outbound() : texts->meta.inbound(),
          [this] { toggleInbound(); });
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
    if (self && *chosen)
        (*chosen)();
}

QCoro::Task<> NetConnectionsScreen::onTapFilter()
{
    QPointer<NetConnectionsScreen> self(this);
    NetConnectionsFilterArgs args{model_.filterCandidates(), filter_};
    auto pushed = navigator()->push(MonitorRoutes::netConnectionsFilterScreen, args);
    const auto result = co_await std::move(pushed);
    if (self && result && *result)
        setState();
}

QCoro::Task<> NetConnectionsScreen::onTapCopy()
{
    QPointer<NetConnectionsScreen> self(this);
    const QString csv = model_.toCsv(sortType_, model_.now());
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(csv);
    if (self && mounted()) {
        const PageContext page = context();
        auto alert = DialogUtils::showAlertDialog(page, page.texts()->NetConnectionsScreen.copyAsCSV());
        co_await std::move(alert);
    }
}

QCoro::Task<> NetConnectionsScreen::onTapItem(int shownRow)
{
    if (!showInbound_ || shownRow < 0 || shownRow >= shownStates_.size())
        co_return;
    const NetConnectionStateIn group = *shownStates_[shownRow];
    if (NetConnectionInboundRows::isSelf(group))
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
    if (!group.host.isEmpty())
        typeRows.append({texts->meta.domain(), group.host, 0.33, DiversionEditField::domain, group.host});
    if (!group.destinationIP.isEmpty())
        typeRows.append(
            {texts->meta.ip(), group.destinationIP, 0.33, DiversionEditField::ipCidr, group.destinationIP});
    if (!group.destinationPort.isEmpty())
        typeRows.append({texts->meta.port(), group.destinationPort, 0.33, DiversionEditField::port,
                         group.destinationPort});
    if (!group.processPath.isEmpty()) {
        typeRows.append({texts->meta.processName(), group.processName, 0.33, DiversionEditField::processName,
                         group.processName});
        // The path as the system gives it: the drive-letter shorthand of other systems means nothing here.
        typeRows.append({texts->meta.processPath(), group.processPath, 0.4, DiversionEditField::processPath,
                         group.processPath});
    }
    GroupScreen::Provider provider =
        [typeRows, picked](PageContext page, GroupScreen::Refresh) -> QCoro::Task<QList<GroupItem>> {
        GroupItem item;
        for (const TypeRow& r : typeRows) {
            GroupItemOptions options =
                GroupItemShapes::push(r.name, r.text, [page, picked, r]() -> QCoro::Task<void> {
                    *picked = std::make_pair(r.field, r.value);
                    if (page.navigator())
                        page.navigator()->close(page.screen());
                    co_return;
                });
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
    if (!picked->has_value() || !navigator())
        co_return;
    const DiversionGroupCustomArgs args{
        DiversionGroupCustomEditOptions::single((*picked)->first, (*picked)->second)};
    auto editor = navigator()->push(RoutingRoutes::diversionGroupCustomScreen, args);
    co_await std::move(editor);
    if (self)
        setState();
}
