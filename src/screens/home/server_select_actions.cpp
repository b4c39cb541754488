// What the rows of the server selection start: choosing, favourites, the enable/disable menu, latency
// tests, profile and traffic updates, and the ticks of multi-select mode.
#include "foundation/app_flags.h"
#include "foundation/network_utils.h"
#include "i18n/translations.h"
#include "screens/home/server_select_screen.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"
#include "ui/render_utils.h"

// Builds the switches of the settings page: the hide toggles in single selection only, and the
// server filter and sort toggles in both modes. The result is empty when the context has no texts.
QCoro::Task<QList<GroupItem>> ServerSelectScreen::settingGroups(PageContext context, bool single,
                                                                ServerSelectScreenSingleSelectedOption option)
{
    QList<GroupItem> groups;
    const auto texts = context.texts();
    if (!texts)
        co_return groups;
    auto& ui = SettingManager::getConfig().ui_screen;
    if (single) {
        GroupItem first;
        // A section the caller did not ask for gets no hide toggle. If none was asked for, the
        // whole group is left out instead of showing up empty.
        if (option.showRecommend)
            first.options << GroupItemShapes::toggleField(texts->SettingsScreen.selectServerHideRecommand(),
                                                          ui.select_server_hide_recommand);
        if (option.showRecent)
            first.options << GroupItemShapes::toggleField(texts->SettingsScreen.selectServerHideRecent(),
                                                          ui.select_server_hide_recent);
        if (option.showMyFav)
            first.options << GroupItemShapes::toggleField(texts->SettingsScreen.selectServerHideFav(),
                                                          ui.select_server_hide_fav);
        if (!first.options.isEmpty())
            groups << first;
    }
    GroupItem second;
    second.options << GroupItemShapes::toggleField(texts->SettingsScreen.hideInvalidServer(),
                                                   ui.hide_invalid_server_select_server)
                   << GroupItemShapes::toggleField(texts->SettingsScreen.sortServer(),
                                                   ui.sort_server_select_server);
    groups << second;
    co_return groups;
}

// Routes a tap by row kind first and then by the part that was hit; combinations not named do
// nothing. The tasks started here are not awaited: a QCoro task runs at once and continues after
// its Task object is dropped, so each must cope by itself with the page closing meanwhile.
void ServerSelectScreen::onPartTapped(int index, ServerSelectHit part)
{
    if (index < 0 || index >= model_.rowCount())
        return;
    // A copy, so `row.server` stays valid while toggleFav, which takes it by reference, rebuilds
    // the data.
    const ServerSelectRow row = model_.row(index);
    switch (row.kind) {
        case ServerSelectRowKind::server:
        case ServerSelectRowKind::customUrltest:
            // Ticks exist only for plain servers in multi-select mode. Favourite and latency work
            // in both modes, while a tap on the row itself chooses a server only in single
            // selection.
            if (part == ServerSelectHit::check && multi() && row.kind == ServerSelectRowKind::server)
                toggleServerTick(row.server);
            else if (part == ServerSelectHit::fav)
                toggleFav(row.server);
            else if (part == ServerSelectHit::latency)
                onTapLatency(row.server);
            else if (part == ServerSelectHit::row && !multi())
                onTapServer(row.server);
            return;
        case ServerSelectRowKind::groupTitle:
            if (part == ServerSelectHit::check)
                toggleGroupTick(row.group);
            else if (part == ServerSelectHit::expand)
                onTapGroupTitle(row.group->groupid);
            else if (part == ServerSelectHit::update)
                onTapUpdateProfile(row.group->groupid);
            else if (part == ServerSelectHit::groupTest)
                onTapGroupTest(row.group->groupid);
            return;
        case ServerSelectRowKind::sectionTitle:
            // The title text itself does nothing; its action clears the recent list or tests the
            // favourites, depending on the section.
            if (part != ServerSelectHit::sectionAction)
                return;
            if (row.section == ServerSelectSection::recent)
                onTapClearRecent();
            else if (row.section == ServerSelectSection::fav)
                onTapFavTest();
            return;
        case ServerSelectRowKind::pseudo:
            if (part == ServerSelectHit::info) {
                DialogUtils::showAlertDialog(context(),
                                             context().texts()->ServerSelectScreen.autoSelectServer());
                return;
            }
            // Closes the page with the row's server as the result, without the checks of
            // onTapServer.
            if (navigator() && !multi())
                navigator()->close(this, QVariant::fromValue(row.server));
            return;
        // The whole row acts as the tick, so the part that was hit does not matter.
        case ServerSelectRowKind::candidateWord:
            toggleWordTick(row.text);
            return;
        case ServerSelectRowKind::groupTraffic:
            if (part == ServerSelectHit::trafficReload)
                onTapTrafficReload(row.group->groupid);
            return;
    }
}

// Closes the page with the tapped server as its result. A disabled server is refused; a local
// address or an IPv6 address under an IPv4-only strategy only brings up a notice, after which the
// choice goes through. The server is taken by value so that it stays alive while a dialog is open.
QCoro::Task<> ServerSelectScreen::onTapServer(ProxyConfigPtr server)
{
    // Taken before the first wait, because the page may be destroyed while a dialog is open; after
    // each wait, `this` may be used only once the pointer has been tested.
    QPointer<ServerSelectScreen> self(this);
    if (!server || multi())
        co_return;
    const auto texts = context().texts();
    // The checks concern one server's own key and address, so a urltest entry skips them all.
    if (server->type() != QLatin1String("urltest")) {
        if (ServerManager::getUse().disable.contains(ServerUse::getDisableKey(*server))) {
            auto refused =
                DialogUtils::showAlertDialog(context(), texts->ServerSelectScreen.selectDisabled());
            co_await std::move(refused);
            co_return;
        }
        const QString& address = server->server();
        if (address == QLatin1String("127.0.0.1") || address == QLatin1String("localhost")) {
            auto local = DialogUtils::showAlertDialog(context(),
                                                      texts->ServerSelectScreen.selectLocal({.p = address}));
            co_await std::move(local);
            if (!self || !self->mounted())
                co_return;
        }
        // At most one notice appears per tap, since neither of the two local names above is an
        // IPv6 address.
        if (SettingManager::getConfig().ip_strategy == IPStrategy::ipv4Only &&
            NetworkUtils::isIpv6(address)) {
            auto ipv6 =
                DialogUtils::showAlertDialog(context(), texts->ServerSelectScreen.selectRequireEnableIPv6());
            co_await std::move(ipv6);
            if (!self || !self->mounted())
                co_return;
        }
    }
    if (navigator())
        navigator()->close(this, QVariant::fromValue(server));
}

// The rows must be rebuilt before setState, so that the redraw shows the changed favourites.
void ServerSelectScreen::toggleFav(const ProxyConfigPtr& server)
{
    if (!server)
        return;
    ProfileGroupActions::toggleFav(server);
    buildData();
    setState();
}

void ServerSelectScreen::toggleDisable(const ProxyConfigPtr& server)
{
    if (!server)
        return;
    auto& disabled = ServerManager::getUse().disable;
    const QString key = ServerUse::getDisableKey(*server);
    // removeAll returns the number of entries removed: zero means the server was enabled and now
    // gets disabled. Repeated keys go together, so one tap is enough to enable it again.
    if (!disabled.removeAll(key))
        disabled.append(key);
    ServerManager::setDirty(true);
    // Recommendations are reloaded before the rows are built, so buildData runs after both the
    // disable list and the reload are done.
    loadRecommend();
    buildData();
    setState();
}

// Names the action, not the state: a disabled server gets "enable". An empty result means there is
// no menu to show, because the page is gone or the server's group is no longer known; both callers
// stop on it.
QString ServerSelectScreen::serverMenuText(const ProxyConfig& server) const
{
    if (!mounted() || !ServerManager::getByGroupId(server.groupid()))
        return {};
    // The cast is needed because context() is not a const method; nothing is modified through it.
    const auto texts = const_cast<ServerSelectScreen*>(this)->context().texts();
    const bool disabled = ServerManager::getUse().disable.contains(ServerUse::getDisableKey(server));
    return (disabled ? texts->meta.enable() : texts->meta.disable()) +
           RenderUtils::leftToRightPiece(
               QStringLiteral("[%1;%2;%3]").arg(server.type(), server.server()).arg(server.server_port()));
}

QCoro::Task<> ServerSelectScreen::onLongPressServer(ProxyConfigPtr server)
{
    QPointer<ServerSelectScreen> self(this);
    if (!server || multi() || server->type() == QLatin1String("urltest"))
        co_return;
    const QString text = serverMenuText(*server);
    if (text.isEmpty())
        co_return;
    auto sheet = ProfileGroupActions::showServerSheet(context(), {text});
    const std::optional<int> chosen = co_await std::move(sheet);
    // No value means the sheet was dismissed. It has a single entry, so the chosen index itself
    // need not be looked at.
    if (!self || !self->mounted() || !chosen)
        co_return;
    toggleDisable(server);
}

// Offers the same toggle as the long press, but in a popup that reports through a callback instead
// of being awaited. Rows without a server, such as titles, have no menu.
void ServerSelectScreen::showContextMenu(int index, QPoint globalPos)
{
    if (index < 0 || index >= model_.rowCount() || !model_.row(index).server)
        return;
    // Holding the pointer itself keeps the callback on the right server even if the rows have
    // changed by the time an entry is picked.
    const ProxyConfigPtr server = model_.row(index).server;
    const QString text = serverMenuText(*server);
    if (text.isEmpty())
        return;
    QPointer<ServerSelectScreen> self(this);
    ProfileGroupActions::popupServerMenu(this, {QStringLiteral("  ") + text}, globalPos, [self, server](int) {
        if (self && self->mounted())
            self->toggleDisable(server);
    });
}

// Bundles what the shared profile actions need from this page. The callbacks capture the bare
// `this`, so they may be called only while the page exists; `rebuild` renews the data but does not
// redraw.
ProfileGroupActions::Screen ServerSelectScreen::groupScreen()
{
    return {.page = this, .startVPN = [this] { return startVPN(); }, .rebuild = [this] { buildData(); }};
}

// Not a coroutine itself: it passes on the task of the shared action, as the group test, profile
// update and traffic reload below do.
QCoro::Task<> ServerSelectScreen::onTapLatency(ProxyConfigPtr server)
{
    return ProfileGroupActions::testServerLatency(groupScreen(), std::move(server));
}

QCoro::Task<> ServerSelectScreen::onTapGroupTest(QString groupId)
{
    return ProfileGroupActions::testGroupLatency(groupScreen(), std::move(groupId));
}

QCoro::Task<> ServerSelectScreen::onTapFavTest()
{
    QPointer<ServerSelectScreen> self(this);
    // The test needs the VPN running, so it ends here if the start fails or the page has closed in
    // the meantime.
    const bool started = co_await startVPN();
    if (!self || !self->mounted() || !started)
        co_return;
    // Targets are collected first, so the favourites are no longer being iterated when the tests
    // start and may change them.
    QList<std::pair<QString, QString>> targets;
    for (const auto& entry : ServerManager::getUse().fav) {
        const auto group = ServerManager::getByGroupId(entry->groupid());
        if (!group || !group->enable)
            continue;
        // Looks the favourite up by tag in its group as it is now; one whose server has
        // disappeared is skipped, as are those in disabled or missing groups.
        if (const auto live = group->getByTag(entry->tag()))
            targets.append({live->tag(), live->groupid()});
    }
    for (const auto& [tag, groupId] : targets)
        ServerManager::testOutboundLatencyForServer(tag, groupId);
}

void ServerSelectScreen::onTapClearRecent()
{
    ServerManager::clearRecent();
    buildData();
    setState();
}

QCoro::Task<> ServerSelectScreen::onTapUpdateProfile(QString groupId)
{
    return ProfileGroupActions::updateProfile(groupScreen(), std::move(groupId), {});
}

QCoro::Task<> ServerSelectScreen::onTapTrafficReload(QString groupId)
{
    return ProfileGroupActions::reloadTraffic(groupScreen(), std::move(groupId), true);
}
