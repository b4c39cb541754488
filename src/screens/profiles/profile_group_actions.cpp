/*
 * Runs latency tests, profile updates and traffic refreshes as coroutines that can outlive the
 * screen they began on. Those actions take the Screen by value and ask shown() again after a wait
 * before they touch the page, since it may be unmounted meanwhile. The stores do the work and
 * answer an optional error, where absent means success; the action then redraws with setState() or
 * alerts. Latency tests go on only when startVPN() answers true. The menu functions just report
 * the index of an entry.
 */
#include "screens/profiles/profile_group_actions.h"

#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "i18n/translations.h"
#include "screens/home/server_select_list.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/navigator.h"
#include "ui/subscription_traffic_row.h"

namespace {

// The parameters are taken by value because the coroutine frame has to own them while the alert is
// open; a reference could dangle once the caller has moved on.
QCoro::Task<> showUpdateFailed(ProfileGroupActions::Screen screen, QString error)
{
    if (!screen.shown())
        co_return;
    const PageContext context = screen.page->context();
    auto alert = DialogUtils::showAlertDialog(context, context.texts()->meta.updateFailed({.p = error}),
                                              ProfileGroupActions::errorAlert());
    co_await std::move(alert);
}

QCoro::Task<> afterLatencyTest(ProfileGroupActions::Screen screen, std::optional<QString> error)
{
    if (!error || !screen.shown())
        co_return;
    auto shown = ProfileGroupActions::showError(screen, *error);
    co_await std::move(shown);
}

}  // namespace

AlertOptions ProfileGroupActions::errorAlert()
{
    return AlertOptions{.showCopy = true, .showFAQ = true, .withVersion = true};
}

QCoro::Task<> ProfileGroupActions::showError(Screen screen, QString text)
{
    if (!screen.shown())
        co_return;
    screen.page->setState();
    auto alert = DialogUtils::showAlertDialog(screen.page->context(), text, errorAlert());
    co_await std::move(alert);
}

QCoro::Task<> ProfileGroupActions::testServerLatency(Screen screen, ProxyConfigPtr server)
{
    if (!server || !screen.shown())
        co_return;
    // The kind comes from the latency text the server holds now and picks the path: untested stops
    // here, failed asks first, and another kind goes straight on to the test.
    const LatencyKind kind = latencyKindOf(server->latency());
    if (kind == LatencyKind::untested)
        co_return;
    // Both ids are copied before the first wait, so the test is addressed by these values even if
    // the server object changes while a dialog is open or the core starts.
    const QString tag = server->tag();
    const QString groupId = server->groupid();
    const auto group = ServerManager::getByGroupId(groupId);
    // A group that is not found skips this check as a whole, the one for a running test included.
    if (group &&
        (ServerManager::isTestOutboundServerLatencying(groupId, tag) || group->groupTestQueue.contains(tag)))
        co_return;
    if (kind == LatencyKind::failed) {
        const PageContext context = screen.page->context();
        auto ask = DialogUtils::showConfirmDialog(
            context, server->latency() + QStringLiteral("\n\n") + context.texts()->meta.retry());
        const auto confirmed = co_await std::move(ask);
        if (!screen.shown() || !confirmed || !*confirmed)
            co_return;
    }
    auto start = screen.startVPN();
    const bool started = co_await std::move(start);
    if (!screen.shown() || !started)
        co_return;
    auto test = ServerManager::testOutboundLatencyForServer(tag, groupId);
    const std::optional<QString> error = co_await std::move(test);
    auto after = afterLatencyTest(screen, error);
    co_await std::move(after);
}

QCoro::Task<> ProfileGroupActions::testGroupLatency(Screen screen, QString groupId)
{
    if (!screen.shown())
        co_return;
    auto start = screen.startVPN();
    const bool started = co_await std::move(start);
    if (!screen.shown() || !started)
        co_return;
    auto test = ServerManager::testOutboundLatencyForGroup(groupId);
    const std::optional<QString> error = co_await std::move(test);
    auto after = afterLatencyTest(screen, error);
    co_await std::move(after);
}

QCoro::Task<> ProfileGroupActions::updateProfile(Screen screen, QString groupId, UpdateReply reply)
{
    if (!screen.shown())
        co_return;
    if (reply.quietWhileReloading && ServerManager::isReloading(groupId))
        co_return;
    // A QCoro task starts running at the call, not at the co_await. Calling reload first and
    // awaiting it after the redraw lets setState() draw the update as already under way.
    auto pending = ServerManager::reload(groupId);
    // The update control turns into its spinner at once.
    screen.page->setState();
    const auto error = co_await std::move(pending);
    if (!screen.shown())
        co_return;
    // The rows are rebuilt after a failed update too, and before setState(), so that the redraw
    // works on the new rows.
    screen.rebuild();
    screen.page->setState();
    if (error) {
        auto failed = showUpdateFailed(screen, error->message);
        co_await std::move(failed);
        co_return;
    }
    const auto group = ServerManager::getByGroupId(groupId);
    if (!reply.tellServerCount || !group)
        co_return;
    const PageContext context = screen.page->context();
    const auto texts = context.texts();
    const QString done = texts->meta.updateSuccess() + QLatin1Char('\n') +
                         texts->meta.serversCount({.p = QString::number(group->servers.size())});
    auto alert = DialogUtils::showAlertDialog(context, done);
    co_await std::move(alert);
}

QCoro::Task<> ProfileGroupActions::reloadTraffic(Screen screen, QString groupId, bool serverDirtyAfterUpdate)
{
    if (!screen.shown() || TrafficReload::isReloading(groupId))
        co_return;
    auto pending = TrafficReload::reload(groupId);
    screen.page->setState();
    const std::optional<ReturnResultError> result = co_await std::move(pending);
    if (!screen.shown())
        co_return;
    screen.page->setState();
    if (!result)
        co_return;
    // Without "405" in the message the traffic error itself is reported. With it, failure takes
    // the outcome of the full update instead, so an update that succeeds clears it and no alert
    // follows.
    std::optional<ReturnResultError> failure = result;
    if (result->message.contains(QLatin1String("405"))) {
        auto update = ServerManager::reload(groupId);
        failure = co_await std::move(update);
        const auto group = ServerManager::getByGroupId(groupId);
        // This stands before the shown() test because the flag belongs to the stores: it is set
        // even when the screen closed during the update.
        if (serverDirtyAfterUpdate && group && group->enable && group->reloadAfterProfileUpdate)
            ServerManager::setDirty(true);
        if (!screen.shown())
            co_return;
        screen.page->setState();
    }
    if (failure) {
        auto failed = showUpdateFailed(screen, failure->message);
        co_await std::move(failed);
    }
    if (screen.shown())
        screen.page->setState();
}

void ProfileGroupActions::toggleFav(const ProxyConfigPtr& server)
{
    if (!server)
        return;
    ServerManager::toggleFav(server);
    if (SettingManager::getConfig().auto_select.prioritize_my_fav)
        ServerManager::setDirty(true);
}

QCoro::Task<std::optional<int>> ProfileGroupActions::showServerSheet(PageContext context, QStringList entries)
{
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("serverMenuSheet"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    for (int i = 0; i < entries.size(); ++i) {
        auto* button = new QPushButton(entries.at(i), body);
        button->setObjectName(QStringLiteral("serverMenuEntry"));
        button->setFlat(true);
        button->setMinimumHeight(44);
        QObject::connect(button, &QPushButton::clicked, button, [button, i] {
            if (auto* nav = Navigator::navigatorOf(button))
                nav->close(button, QVariant(i));
        });
        layout->addWidget(button);
    }
    layout->addStretch(1);
    auto sheet = DialogUtils::showSheet(context, body);
    const std::optional<QVariant> chosen = co_await std::move(sheet);
    // Index 0 still makes a valid QVariant, so the first entry is told apart from a sheet closed
    // without a choice, which testing the number alone could not do.
    if (!chosen || !chosen->isValid())
        co_return std::nullopt;
    co_return chosen->toInt();
}

void ProfileGroupActions::popupServerMenu(QWidget* parent, const QStringList& entries, QPoint globalPos,
                                          std::function<void(int)> chosen)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("serverContextMenu"));
    // popup() returns at once, so the menu has to live on the heap; it deletes itself on closing
    // instead of piling up under parent.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (int i = 0; i < entries.size(); ++i) {
        QAction* action = menu->addAction(entries.at(i));
        // Every action holds its own copy of chosen, since this function has returned by the time
        // an entry is triggered. Dismissing the menu does not call it.
        QObject::connect(action, &QAction::triggered, menu, [chosen, i] { chosen(i); });
    }
    menu->popup(globalPos);
}
