// What the blocks and server rows of the profile list start: the enable switch, removal, the action
// line (update, QR code, add, share, edit, latency, website, deleted list), the traffic line, and the
// favourite, latency and menu actions of a server.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "foundation/error_reporter_utils.h"
#include "foundation/file_utils.h"
#include "i18n/app_locale.h"
#include "i18n/translations.h"
#include "platform/url_launcher_utils.h"
#include "screens/profiles/my_profiles_screen.h"
#include "screens/profiles/profile_share.h"
#include "screens/profiles/profiles_routes.h"
#include "screens/profiles/server_editor.h"
#include "screens/settings/settings_routes.h"
#include "settings_kit/list_add_screen.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/file_dialogs.h"
#include "ui/navigator.h"
#include "ui/render_utils.h"
#include "ui/screen_reader.h"

namespace {

// The desktop's share: the user picks where a copy of the file goes. A file already there is replaced
// only once the whole copy is written beside it, so a failed copy leaves it as it was. `saved`, which
// the caller awaits with, receives where the copy went; it stays empty when none was made.
QCoro::Task<std::optional<ReturnResultError>> profilesSaveCopy(QWidget* origin, QString path, QString* saved)
{
    // The dialog proposes the source's own file name.
    auto picking = FileDialogs::saveFile(PageContext::of(origin), QString(), QFileInfo(path).fileName(),
                                         {QStringLiteral("json")});
    const std::optional<QString> chosen = co_await std::move(picking);
    if (!chosen)
        co_return std::nullopt;
    const QString target = *chosen;
    // Choosing the source itself would copy the file onto itself. It counts as no copy, so saved
    // stays empty and the caller reports no export.
    if (QFileInfo(target).absoluteFilePath() == QFileInfo(path).absoluteFilePath())
        co_return std::nullopt;
    QFile source(path);
    std::optional<QString> error;
    if (!source.open(QIODevice::ReadOnly))
        error = FileUtils::ioErrorText(QStringLiteral("open"), source);
    else
        error = FileUtils::writeBytes(target, source.readAll());
    if (error)
        co_return ReturnResultError{QStringLiteral("copy failed: ") + target + QStringLiteral(": ") + *error};
    *saved = target;
    co_return std::nullopt;
}

// Keeps the order of entries, so an index chosen in the menu is also the index of its entry.
QStringList menuTexts(const QList<MyProfilesServerMenuEntry>& entries)
{
    QStringList texts;
    for (const auto& entry : entries)
        texts << entry.text;
    return texts;
}

}  // namespace

// ---- profile actions ----

QCoro::Task<> MyProfilesScreen::onChangedGroup(QString groupId, bool enable)
{
    // Enabling is awaited and the screen may be gone afterwards; the store is still marked dirty
    // then, and only the redraw is skipped.
    QPointer<MyProfilesScreen> self(this);
    const auto group = ServerManager::getByGroupId(groupId);
    if (!group)
        co_return;
    const auto texts = context().texts();
    // Spoken at once, before the change is carried out, so that a screen reader user hears the tap
    // take effect.
    ScreenReader::announce(
        this, group->remark + QLatin1Char(' ') + (enable ? texts->meta.enable() : texts->meta.disable()));
    auto changed = ServerManager::enableGroup(groupId, enable);
    co_await std::move(changed);
    ServerManager::setDirty(true);
    if (self && self->mounted())
        setState();
}

QCoro::Task<> MyProfilesScreen::onTapRemoveGroup(QString groupId)
{
    QPointer<MyProfilesScreen> self(this);
    // This lookup only supplies the name for the question.
    const auto asked = ServerManager::getByGroupId(groupId);
    if (!asked)
        co_return;
    auto ask = DialogUtils::confirmRemoval(context(), asked->remark);
    const bool confirmed = co_await std::move(ask);
    if (!self || !self->mounted() || !confirmed)
        co_return;
    // Looked up again, since the group may have been removed or replaced while the dialog was
    // open.
    const auto group = ServerManager::getByGroupId(groupId);
    if (!group)
        co_return;
    // Read before the removal. Only the loss of an enabled group marks the store dirty.
    const bool enabled = group->enable;
    ServerManager::removeGroup(groupId, true);
    if (enabled)
        ServerManager::setDirty(true);
    // The rows are rebuilt before the redraw, otherwise the list would still show the removed
    // group.
    _buildData();
    setState();
}

// Hands the shared profile actions what they need of this screen: the page, the VPN start and the
// rebuilding of the rows.
ProfileGroupActions::Screen MyProfilesScreen::groupScreen()
{
    return {.page = this, .startVPN = [this] { return startVPN(); }, .rebuild = [this] { _buildData(); }};
}

QCoro::Task<> MyProfilesScreen::onTapUpdate(QString groupId)
{
    // A second tap while the spinner turns is no failure to report.
    return ProfileGroupActions::updateProfile(groupScreen(), std::move(groupId),
                                              {.quietWhileReloading = true, .tellServerCount = true});
}

void MyProfilesScreen::onTapQrcode(const QString& groupId)
{
    // A group that has gone since the row was drawn makes the tap do nothing.
    const auto group = ServerManager::getByGroupId(groupId);
    if (!group || !navigator())
        return;
    navigator()->push(SettingsRoutes::qrcodeScreen, QrcodeScreenArgs{QString(), group->urlOrPath});
}

QCoro::Task<> MyProfilesScreen::onTapAdd(QString groupId)
{
    QPointer<MyProfilesScreen> self(this);
    const auto group = ServerManager::getByGroupId(groupId);
    if (!group)
        co_return;
    // The editor gets the page as a QPointer, because it may outlive the screen. The rows are
    // rebuilt afterwards even if nothing was added.
    auto added = ServerEditor::addServer(QPointer<QWidget>(this), group);
    co_await std::move(added);
    if (!self || !self->mounted())
        co_return;
    _buildData();
    setState();
}

QCoro::Task<> MyProfilesScreen::onTapShare(QString groupId)
{
    if (!mounted())
        co_return;
    auto shared = writeAndShare(groupId);
    co_await std::move(shared);
}

// Builds the group's configuration, writes it to a cache file, lets the user save a copy elsewhere
// and reports where it went.
QCoro::Task<> MyProfilesScreen::writeAndShare(QString groupId)
{
    QPointer<MyProfilesScreen> self(this);
    const QString path = ProfileShare::sharePath();
    // Clears an earlier export first, so a failed write cannot pass old contents on as this
    // group's.
    FileUtils::deletePath(path);
    const ReturnResult<Json> config = ProfileShare::buildConfig(groupId);
    // A configuration that cannot be built ends here, before the user is asked for a place to save
    // it.
    if (config.error) {
        auto alert =
            DialogUtils::showAlertDialog(context(), config.error->message, ProfileGroupActions::errorAlert());
        co_await std::move(alert);
        co_return;
    }
    if (const auto error = ProfileShare::writeConfig(path, *config.data))
        ErrorReporterUtils::tryReportNoSpace(*error);
    QString saved;
    // saved lives in this coroutine's frame. The address stays valid because the copy is awaited
    // here before the frame ends.
    auto handed = profilesSaveCopy(this, path, &saved);
    const auto error = co_await std::move(handed);
    // The file holds every server's secrets: it does not stay in the cache once it was handed on.
    FileUtils::deletePath(path);
    if (!self || !self->mounted())
        co_return;
    if (!error) {
        const auto group = ServerManager::getByGroupId(groupId);
        // No error and no path means the user cancelled, which needs no message. Without the group
        // there is no server count to tell.
        if (saved.isEmpty() || !group)
            co_return;
        // The count is written in the app's language, not the system's: 1234 servers read 1,234 in
        // English.
        const QLocale locale = AppLocaleUtils::toQLocale(context().texts()->locale());
        const QString done = context().texts()->meta.exportedServers(
            {.p = locale.toString(group->servers.size()), .p1 = QDir::toNativeSeparators(saved)});
        auto told = DialogUtils::showAlertDialog(context(), done);
        co_await std::move(told);
        co_return;
    }
    auto alert = DialogUtils::showAlertDialog(context(), error->message, ProfileGroupActions::errorAlert());
    co_await std::move(alert);
}

QCoro::Task<> MyProfilesScreen::onTapEdit(QString groupId)
{
    QPointer<MyProfilesScreen> self(this);
    if (!navigator())
        co_return;
    auto pushed = navigator()->push(ProfilesRoutes::myProfilesEditScreen, groupId);
    const auto changed = co_await std::move(pushed);
    // The edit screen answers whether something changed; none or false leaves the rows as they
    // are.
    if (!self || !self->mounted() || !changed || !*changed)
        co_return;
    _buildData();
    setState();
}

QCoro::Task<> MyProfilesScreen::onTapGroupLatency(QString groupId)
{
    return ProfileGroupActions::testGroupLatency(groupScreen(), std::move(groupId));
}

void MyProfilesScreen::onTapWebsite(const QString& groupId)
{
    const auto group = ServerManager::getByGroupId(groupId);
    if (!group || group->site.isEmpty())
        return;
    // The plain site address is opened when the parameter cannot be added to it.
    const QString url = UrlLauncherUtils::reorganizationUrl(group->site, QStringLiteral("_from_=zelvin"))
                            .value_or(group->site);
    UrlLauncherUtils::loadUrl(url);
}

QCoro::Task<> MyProfilesScreen::onTapDeleted(QString groupId)
{
    QPointer<MyProfilesScreen> self(this);
    const auto group = ServerManager::getByGroupId(groupId);
    if (!group)
        co_return;
    // The page edits a copy, so the group keeps its list until the result is known.
    auto list = std::make_shared<QStringList>(group->proxyFilterRemove);
    const qsizetype before = list->size();
    auto page = ListRemoveScreen::open(context(), context().texts()->meta.removed(), list);
    co_await std::move(page);
    // Entries are taken off the list on that page, so an equal size means that nothing changed and
    // there is nothing to store.
    if (!self || !self->mounted() || list->size() == before)
        co_return;
    // Nothing is downloaded: the servers taken off the list come back with the next update.
    if (const auto stored = ServerManager::getByGroupId(groupId))
        stored->proxyFilterRemove = *list;
    _buildData();
    setState();
}

QCoro::Task<> MyProfilesScreen::onTapTrafficReload(QString groupId)
{
    return ProfileGroupActions::reloadTraffic(groupScreen(), std::move(groupId), false);
}

// ---- server actions ----

void MyProfilesScreen::toggleFav(const ProxyConfigPtr& server)
{
    if (!server)
        return;
    // The favourite is changed by the shared action; here the page is only redrawn and the rows
    // are not rebuilt.
    ProfileGroupActions::toggleFav(server);
    setState();
}

QCoro::Task<> MyProfilesScreen::onTapServerLatency(ProxyConfigPtr server)
{
    return ProfileGroupActions::testServerLatency(groupScreen(), std::move(server));
}

// Collects the entries that fit the server's present state. The result is empty when the screen is
// unmounted or the group is gone, and both callers then open no menu.
QList<MyProfilesServerMenuEntry> MyProfilesScreen::getLongPressServerWidgets(const ProxyConfig& server,
                                                                             bool indented) const
{
    QList<MyProfilesServerMenuEntry> entries;
    const auto group = ServerManager::getByGroupId(server.groupid());
    if (!mounted() || !group)
        return entries;
    // context() is not const, so the cast is needed to read the texts from this const method.
    const auto texts = const_cast<MyProfilesScreen*>(this)->context().texts();
    const QString indent = indented ? QStringLiteral("  ") : QString();
    using Action = MyProfilesServerMenuEntry::Action;
    // The label names what the tap will do: a server on the disable list is offered Enable, any
    // other one Disable.
    const bool disabled = ServerManager::getUse().disable.contains(ServerUse::getDisableKey(server));
    entries.append(
        {Action::toggleDisable, indent + (disabled ? texts->meta.enable() : texts->meta.disable()) +
                                    RenderUtils::leftToRightPiece(QStringLiteral("[%1;%2;%3]")
                                                                      .arg(server.type(), server.server())
                                                                      .arg(server.server_port()))});
    entries.append({Action::share, indent + texts->meta.share()});
    entries.append({Action::view, indent + texts->meta.view()});
    const bool running =
        group->enable && ServerManager::isTestOutboundServerLatencying(group->groupid, server.tag());
    const bool waiting = group->enable && group->groupTestQueue.contains(server.tag());
    // Remove appears only when this server is not being tested and both queues of its group are
    // empty, so it cannot pull a server out of a group with tests waiting.
    if (!running && !waiting && group->groupTestQueue.isEmpty() && group->serverTestQueue.isEmpty())
        entries.append({Action::remove, indent + texts->meta.remove()});
    // Novice mode hides Edit; the other entries do not depend on it.
    if (!SettingManager::getConfig().novice)
        entries.append({Action::edit, indent + texts->meta.edit()});
    return entries;
}

QCoro::Task<> MyProfilesScreen::onLongPressServer(ProxyConfigPtr server)
{
    QPointer<MyProfilesScreen> self(this);
    if (!server)
        co_return;
    // The list is kept across the wait, so the chosen index refers to the entries the user saw
    // even if the server's state has changed since.
    const QList<MyProfilesServerMenuEntry> entries = getLongPressServerWidgets(*server, false);
    if (entries.isEmpty())
        co_return;
    auto sheet = ProfileGroupActions::showServerSheet(context(), menuTexts(entries));
    const std::optional<int> chosen = co_await std::move(sheet);
    // A dismissed sheet gives no index, and one outside the list is ignored before entries.at()
    // would fail on it.
    if (!self || !self->mounted() || !chosen || *chosen < 0 || *chosen >= entries.size())
        co_return;
    auto run = runServerMenuEntry(entries.at(*chosen).action, server);
    co_await std::move(run);
}

void MyProfilesScreen::showContextMenu(int index, QPoint globalPos)
{
    // Only server rows have this menu. The range is tested first, because row() is asked about the
    // index right after.
    if (index < 0 || index >= model_.rowCount() || model_.row(index).kind != MyProfilesRow::Kind::server)
        return;
    const ProxyConfigPtr server = model_.row(index).server;
    const QList<MyProfilesServerMenuEntry> entries = getLongPressServerWidgets(*server, true);
    if (entries.isEmpty())
        return;
    QPointer<MyProfilesScreen> self(this);
    // The callback holds its own copies of the server and the entries, as the menu can answer
    // after this function has returned. The QPointer covers a screen closed in between.
    ProfileGroupActions::popupServerMenu(this, menuTexts(entries), globalPos, [self, server, entries](int i) {
        if (self && self->mounted())
            self->runServerMenuEntry(entries.at(i).action, server);
    });
}

// Carries out one entry for both the sheet and the context menu. The server is taken by value, so
// it stays alive through the waits even if the group drops it.
QCoro::Task<> MyProfilesScreen::runServerMenuEntry(MyProfilesServerMenuEntry::Action action,
                                                   ProxyConfigPtr server)
{
    QPointer<MyProfilesScreen> self(this);
    using Action = MyProfilesServerMenuEntry::Action;
    // The group may have vanished while the menu was open; the choice is then ignored.
    const auto group = server ? ServerManager::getByGroupId(server->groupid()) : nullptr;
    if (!group || !navigator())
        co_return;
    switch (action) {
        case Action::toggleDisable:
            toggleDisable(server);
            co_return;
        case Action::share:
            navigator()->push(SettingsRoutes::qrcodeScreen,
                              QrcodeScreenArgs{QString(), serverShareLink(*server)});
            co_return;
        case Action::view: {
            // A server without raw data is shown as an empty object instead of a blank page.
            const QString content =
                server->raw() ? QString::fromUtf8(JsonUtils::dump(*server->raw(), 2)) : QStringLiteral("{}");
            navigator()->push(SettingsRoutes::fileViewScreen, FileViewScreenArgs{server->tag(), content});
            co_return;
        }
        case Action::remove: {
            // The entry sits right above Edit in the sheet: nothing is gone before the user says so.
            auto ask = DialogUtils::confirmRemoval(context(), server->tag());
            const bool confirmed = co_await std::move(ask);
            // removeServer() looks the group up once more, so a group that disappeared during the
            // question does no harm.
            if (self && self->mounted() && confirmed)
                removeServer(server);
            co_return;
        }
        case Action::edit: {
            auto edited = ServerEditor::editServer(QPointer<QWidget>(this), group, server);
            co_await std::move(edited);
            // The redraw is the only step after the editor closes, and it is skipped if the screen
            // has gone.
            if (self && self->mounted())
                setState();
            co_return;
        }
    }
}

void MyProfilesScreen::toggleDisable(const ProxyConfigPtr& server)
{
    const auto group = server ? ServerManager::getByGroupId(server->groupid()) : nullptr;
    if (!group)
        return;
    // A reference into the store, so the changes below alter the stored list itself.
    auto& disabled = ServerManager::getUse().disable;
    const QString key = ServerUse::getDisableKey(*server);
    // removeAll() returns how many entries it removed. A listed key gives 1 or more and is now
    // gone; an unlisted one gives 0 and is appended, so a second tap undoes the first.
    if (!disabled.removeAll(key))
        disabled.append(key);
    // The servers of a disabled group are not in use, so changing one does not mark the store
    // dirty.
    if (group->enable)
        ServerManager::setDirty(true);
    setState();
}

// Takes the server out of its group, records the removal for subscriptions and rebuilds the rows.
void MyProfilesScreen::removeServer(const ProxyConfigPtr& server)
{
    const auto group = server ? ServerManager::getByGroupId(server->groupid()) : nullptr;
    if (!group)
        return;
    // The server is matched by tag and not by pointer, because an update may have replaced the
    // objects in the group since the menu opened.
    const QString tag = server->tag();
    for (qsizetype i = 0; i < group->servers.size(); ++i)
        if (group->servers[i]->tag() == tag) {
            // Removing shifts the later indexes, so the loop stops at the first match.
            group->servers.removeAt(i);
            break;
        }
    if (group->enable)
        ServerManager::setDirty(true);
    // A later download of a subscription leaves the removed server out.
    if (group->isRemote() && !group->proxyFilterRemove.contains(tag))
        group->proxyFilterRemove.append(tag);
    _buildData();
    setState();
}

QString MyProfilesScreen::serverShareLink(ProxyConfig& server)
{
    return ProfileShare::serverLink(server);
}
