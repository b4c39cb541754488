/*
 * Plugs the profile manager's traffic reload and the FAQ page into the hooks of the traffic row
 * and the alert dialog, through small coroutines that fit the hooks' signatures.
 */
#include "ui/ui_hooks.h"

#include "stores/server_manager.h"
#include "ui/common_dialog.h"
#include "ui/dialog_utils.h"
#include "ui/subscription_traffic_row.h"

namespace {

QCoro::Task<std::optional<ReturnResultError>> reloadTrafficOfGroup(QString groupId)
{
    // Only the error goes back to the caller; the traffic value is dropped here.
    const ReturnResult<SubscriptionTraffic> result =
        co_await ServerManager::reloadTraffic(std::move(groupId));
    co_return result.error;
}

QCoro::Task<void> openFaqForAlert(PageContext context, QString text)
{
    co_await CommonDialog::loadFAQByError(context, std::move(text), true);
}

}  // namespace

void UiHooks::install()
{
    TrafficReload::install(&ServerManager::isReloadingTraffic, &reloadTrafficOfGroup);
    DialogUtils::installAlertFaqHandler(&openFaqForAlert);
}
