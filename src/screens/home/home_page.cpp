// The home page around the connect road: its header, card area and pop-ups put together, the cards'
// options, the keys and the background.
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "online/auto_update_manager.h"
#include "online/notice_manager.h"
#include "screens/home/home_card_grid.h"
#include "screens/home/home_connect_button.h"
#include "screens/home/home_header.h"
#include "screens/home/home_live_cards.h"
#include "screens/home/home_screen.h"
#include "screens/home/home_status_polls.h"
#include "screens/settings/settings_routes.h"
#include "stores/server_manager.h"
#include "ui/navigator.h"

// Called by setupUi before it adds the state labels and the bottom bar, so the header and the
// cards take the top of the layout.
void HomeScreen::setupPage(QVBoxLayout* layout)
{
    header_ = new HomeHeader(this);
    // The handlers are coroutines whose tasks are dropped here: each starts at once and goes on by
    // itself after its first wait.
    connect(header_, &HomeHeader::settingsTapped, this, [this] { onTapSetting(); });
    connect(header_, &HomeHeader::addTapped, this, [this] { onTapAddWidget(); });
    connect(header_, &HomeHeader::importTapped, this, [this] { onTapWidgetImport(); });
    connect(header_, &HomeHeader::exportTapped, this, [this] { onTapWidgetExport(); });
    connect(header_, &HomeHeader::editTapped, this, [this] { onTapEditWidget(); });
    layout->addWidget(header_);
    layout->addSpacing(20);
    cards_ = new HomeCardGrid(
        *this, widgetOptions_, layout,
        [this](const QStringList& before, const QStringList& after) { handleWidgetChanged(before, after); });
    // Needs header_, below which the notices are placed.
    notices_ = new HomeNotices(*this, header_);
    // The page takes no focus itself; keyPressEvent gets the keys that a focused child left
    // unhandled.
    setFocusPolicy(Qt::NoFocus);
}

// The options hold addresses of the strings in cardTexts_, the same object polls_ was given, so a
// polled value reaches the cards without building the options again. cardTexts_ and cardActions_
// must therefore stay in place as long as any card uses these options.
void HomeScreen::buildWidgetOptions()
{
    HomeCardTexts& t = cardTexts_;
    const auto nothing = [] {};
    widgetOptions_.runTimeInfo = {&t.runTimeInfo, nothing, {}};
    widgetOptions_.memoryInfo = {&t.memoryInfo, nothing, {}};
    // The lambdas below capture this reference by reference, which binds them to the member
    // itself, not to the local name, so they stay valid after this method returns.
    HomeCardActions& act = cardActions_;
    widgetOptions_.connectionsInfo = {&t.connectionsInfo, [&act] { act.onConnectionsInfoPressed(); },
                                      [&act] { act.onConnectionsInfoLongPress(); }};
    widgetOptions_.outletIpByCurrentSelectedInfo =
        HomeWidgetCard1Options{&t.outletIpByCurrentSelectedInfo, [&act] { act.onTapOutletIp(); }, {}};
    widgetOptions_.trafficTotalInfo = {&t.trafficTotalUpload, &t.trafficTotalDownload, nothing};
    widgetOptions_.trafficProxyInfo = {&t.trafficProxyUpload, &t.trafficProxyDownload, nothing};
    widgetOptions_.trafficSpeedInfo = {&t.trafficSpeedUpload, &t.trafficSpeedDownload, nothing};
    widgetOptions_.profileSubTraffic = HomeWidgetProfileSubTrafficOptions{};
    // The chosen mode is not passed on, as the handler takes no argument.
    widgetOptions_.outboundMode = HomeWidgetOutboundModeOptions{[this](Mode) { onOutboundModeChanged(); }};
    widgetOptions_.tun =
        HomeWidgetSwitchOptions{[this](bool) { onTunChanged(); }, [&act] { act.onTapTun(); }};
    widgetOptions_.systemProxy = HomeWidgetSwitchOptions{[](bool) {}, nothing};
    // Turns a member function into a tap: shortcut(&HomeCardActions::onTapDNS) gives a card whose
    // tap runs act.onTapDNS() and drops its task.
    const auto shortcut = [&act](QCoro::Task<> (HomeCardActions::*handler)()) {
        return HomeWidgetCard0Options{[&act, handler] { (act.*handler)(); }};
    };
    widgetOptions_.myProfiles = shortcut(&HomeCardActions::onTapMyProfiles);
    widgetOptions_.addProfile = shortcut(&HomeCardActions::onTapAddProfile);
    // Built on other platforms only; the record is there for the registry all the same.
    widgetOptions_.perapp = HomeWidgetCard0Options{nothing};
    widgetOptions_.dns = shortcut(&HomeCardActions::onTapDNS);
    widgetOptions_.diversion = shortcut(&HomeCardActions::onTapDiversion);
    widgetOptions_.diversionRules = shortcut(&HomeCardActions::onTapDiversionRules);
    widgetOptions_.netCheck = shortcut(&HomeCardActions::onTapNetCheck);
    widgetOptions_.speedtest = shortcut(&HomeCardActions::onTapSpeedTest);
    widgetOptions_.myLink = shortcut(&HomeCardActions::onTapLink);
    widgetOptions_.appleTv = HomeWidgetCard0Options{nothing};
    widgetOptions_.htmlBoard = shortcut(&HomeCardActions::onTapHtmlBoard);
    widgetOptions_.netshare = shortcut(&HomeCardActions::onTapNetShare);
    widgetOptions_.statistics = shortcut(&HomeCardActions::onTapStatistics);
    widgetOptions_.backupAndSync = shortcut(&HomeCardActions::onTapBackupAndSync);
}

// Read anew on every render; the listeners on both checks call setState, so the badge follows
// their results.
bool HomeScreen::settingsBadgeShown() const
{
    return AutoUpdateManager::versionCheck().new_version || NoticeManager::hasUnread();
}

void HomeScreen::renderPage()
{
    header_->render(context(), cards_->editing(), settingsBadgeShown());
    cards_->render();
}

// The null tests here and in the getters below cover calls made before setupPage has created the
// grid.
bool HomeScreen::editing() const
{
    return cards_ && cards_->editing();
}

QStringList HomeScreen::gridIds() const
{
    return cards_ ? cards_->ids() : QStringList();
}

// Call only once setupPage has run, as the grid is used without a test.
int HomeScreen::gridUnits() const
{
    return cards_->units();
}

SuperGrid* HomeScreen::editableGrid() const
{
    return cards_ ? cards_->editableGrid() : nullptr;
}

QScrollArea* HomeScreen::cardArea() const
{
    return cards_ ? cards_->area() : nullptr;
}

// This and the three methods below are plain functions that hand on the grid's own task, so the
// caller awaits the grid's work directly.
QCoro::Task<> HomeScreen::onTapEditWidget()
{
    return cards_->toggleEditing();
}

QCoro::Task<> HomeScreen::onTapAddWidget()
{
    return cards_->addCard();
}

QCoro::Task<> HomeScreen::onTapWidgetExport()
{
    return cards_->exportLayout();
}

QCoro::Task<> HomeScreen::onTapWidgetImport()
{
    return cards_->importLayout();
}

// Asks for the outlet address only when its card is new: from [a] to [a, outlet] it does, while
// moving or removing the card does not.
void HomeScreen::handleWidgetChanged(const QStringList& before, const QStringList& after)
{
    const QString outlet = QLatin1String(HomeStatusPolls::kOutletIpCardId);
    if (after.contains(outlet) && !before.contains(outlet))
        polls_.updateWanIP();
}

QCoro::Task<> HomeScreen::onTapSetting()
{
    QPointer<HomeScreen> self(this);
    Navigator* nav = navigator();
    if (!nav)
        co_return;
    auto pushed = nav->push(SettingsRoutes::settingsScreen);
    // Resumes once the settings screen has closed, so checkAndReload runs once per visit and not
    // at every change made there.
    co_await std::move(pushed);
    // The home screen may be deleted during either wait, so `self` is tested after each before a
    // member is touched.
    if (!self)
        co_return;
    auto reloaded = road_.checkAndReload(false);
    co_await std::move(reloaded);
    if (self)
        setState();
}

// ---- keys, size and background

void HomeScreen::keyPressEvent(QKeyEvent* event)
{
    // While the cards are arranged, render hides the bottom bar with the connect button, and a
    // hidden widget cannot take the focus; the edit button gets it instead.
    if (event->key() == Qt::Key_Menu) {
        QWidget* target =
            editing() ? static_cast<QWidget*>(header_->editButton()) : static_cast<QWidget*>(connectButton_);
        target->setFocus(Qt::ShortcutFocusReason);
        event->accept();
        return;
    }
    LasyRenderingState::keyPressEvent(event);
}

void HomeScreen::resizeEvent(QResizeEvent* event)
{
    LasyRenderingState::resizeEvent(event);
    // Resized once before the widgets exist, when the navigator shows the page.
    if (!cards_)
        return;
    const QWidget* win = window();
    // The grid is fitted to the width of the whole window, not of this page.
    cards_->fitToWidth(win ? win->width() : width());
}

void HomeScreen::paintEvent(QPaintEvent* event)
{
    // The background goes over what the base class drew but under the header and the cards, as Qt
    // paints child widgets after their parent.
    LasyRenderingState::paintEvent(event);
    QPainter painter(this);
    background_.paint(painter);
}

// ---- notices

void HomeScreen::_showNotify()
{
    notices_->showFirstUnread();
}

QString HomeScreen::shownNoticeTitle() const
{
    return notices_->shownTitle();
}

QCoro::Task<> HomeScreen::onTapNotice(HomeNoticeItem item)
{
    // open takes the item by value, so its coroutine keeps its own copy through the waits.
    return notices_->open(std::move(item));
}

QString HomeScreen::notifyText() const
{
    return notices_ ? notices_->tipText() : QString();
}

// Finds the group whose profile the traffic card shows: the chosen server's own group or, under
// automatic selection, the group of the server now in use. "urltest" comes back when no single
// group can be told. state_.currentServer must not be null.
QString HomeScreen::getCurrentGroupId() const
{
    const QString urltest = QStringLiteral("urltest");
    const ProxyConfigPtr current = state_.currentServer;
    // An empty group id is the automatic selection too.
    if (!current->groupid().isEmpty() && current->groupid() != urltest)
        return current->groupid();
    // The tag of the server the automatic selection uses now; empty while it is not known, for
    // instance after pickCurrentServer has cleared it.
    const QString now = state_.currentUrltest.now;
    const QList<ServerConfigGroupItemPtr>& groups = ServerManager::getConfig().items;
    if (now.isEmpty()) {
        // The custom group is always in the store; only the user's profiles count.
        QList<ServerConfigGroupItemPtr> profiles;
        for (const ServerConfigGroupItemPtr& group : groups)
            if (group && group->groupid != QLatin1String("custom"))
                profiles << group;
        // With one profile the server can only come from there, so its id is returned even without
        // a tag; with none, or with two or more, the answer stays "urltest".
        return profiles.size() == 1 ? profiles.first()->groupid : urltest;
    }
    // The first enabled group that holds the tag wins, so if two groups share a tag, their order
    // in the store decides.
    for (const ServerConfigGroupItemPtr& group : groups)
        if (group && group->enable && group->getByTag(now))
            return group->groupid;
    return urltest;
}

// Runs at every render. The group id is set before the loop, so the cards refresh with the current
// profile.
void HomeScreen::refreshLiveCards()
{
    if (auto& record = widgetOptions_.profileSubTraffic)
        record->groupIdNotifier->setValue(getCurrentGroupId());
    // The search goes through all levels below the page, so it finds the cards inside the grid,
    // and only those that exist now.
    for (HomeLiveCard* card : findChildren<HomeLiveCard*>())
        card->refresh();
}
