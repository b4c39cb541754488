// The home screen's side of the connect road: the server selection it opens, the latency events of the
// current server, and what the road shows on the page.
#include "core/vpn_service.h"
#include "foundation/app_flags.h"
#include "screens/frame/biz.h"
#include "screens/home/home_routes.h"
#include "screens/home/home_screen.h"
#include "screens/options/tun_right_dialogs.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/common_dialog.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"

namespace {

const QString kHomeUrltestGroup = QStringLiteral("urltest");

}  // namespace

QCoro::Task<> HomeScreen::showAlert(QString text)
{
    return DialogUtils::showAlertDialog(context(), std::move(text), AlertOptions{true, true, true});
}

QCoro::Task<> HomeScreen::showInfo(QString text, QString details)
{
    AlertOptions options;
    options.showCopy = true;
    options.details = std::move(details);
    return DialogUtils::showAlertDialog(context(), std::move(text), std::move(options));
}

QCoro::Task<bool> HomeScreen::showAlertOfferingSilence(QString text)
{
    return DialogUtils::showAlertDialogOfferingSilence(context(), std::move(text), AlertOptions{});
}

QCoro::Task<> HomeScreen::showStartError(QString text)
{
    return CommonDialog::handleStartError(context(), std::move(text));
}

QCoro::Task<ConnectRoad::View::TunChoice> HomeScreen::askTunWithoutRight(QString text)
{
    QPointer<HomeScreen> self(this);
    // The dialog reads the same refusal in the language of the moment.
    Q_UNUSED(text);
    auto asked = TunRightDialogs::askConnect(context());
    const TunChoice choice = co_await std::move(asked);
    // The TUN card shows whether TUN is in force after the choice.
    if (self)
        refreshLiveCards();
    co_return choice;
}

void HomeScreen::redraw()
{
    setState();
}

void HomeScreen::notify(const QString& text)
{
    notices_->showTip(text);
}

QCoro::Task<bool> HomeScreen::startVPN()
{
    return Biz::startOrRestartIfDirtyVPN(context(), QStringLiteral("HomeScreen"));
}

QCoro::Task<> HomeScreen::onTapServerSelect()
{
    QPointer<HomeScreen> self(this);
    ServerSelectScreenArgs args;
    args.currentIsUrltest = state_.currentServer->groupid() == kHomeUrltestGroup;
    args.singleSelectedOption.selectedServer = state_.currentServer;
    Navigator* nav = navigator();
    auto pushed = nav->push(HomeRoutes::serverSelectScreen, args);
    const std::optional<ProxyConfigPtr> result = co_await std::move(pushed);
    if (!self)
        co_return;
    const ProxyConfigPtr chosen = result.value_or(nullptr);
    if (!chosen) {
        // Nothing chosen: whatever changed on the way stays pending for the next reload.
        setState();
        co_return;
    }
    co_await road_.choose(chosen);
}

QCoro::Task<> HomeScreen::onOutboundModeChanged()
{
    co_await road_.setServerAndReload();
}

QCoro::Task<> HomeScreen::_onEventTestLatency(QString groupId, QString tag, bool started, bool finished)
{
    Q_UNUSED(started);
    if (!mounted())
        co_return;
    const ProxyConfigPtr current = state_.currentServer;
    if (!tag.isEmpty() &&
        ((groupId == current->groupid() && tag == current->tag()) || tag == state_.currentUrltest.now)) {
        if (const auto group = ServerManager::getByGroupId(groupId)) {
            if (const auto server = group->getByTag(tag)) {
                current->setLatency(server->latency());
                setState();
            }
        }
    }
    // Not over a core that runs only for the tests: the card would show what the user is not using.
    if (finished && state_.serviceState == VpnServiceState::connected &&
        current->groupid() == kHomeUrltestGroup &&
        SettingManager::getConfig().auto_select.update_current_server_after_manual_urltest) {
        co_await polls_.refreshAfterManualTest();
    }
}
