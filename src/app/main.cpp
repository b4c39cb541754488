#include <QApplication>
#include <QTimer>

#include "app/app_start.h"
#include "app/my_app.h"
#include "core/core_hooks.h"
#include "core/vpn_service.h"
#include "import/auto_conf.h"
#include "import/profile_download.h"
#include "stores/profile_converter_hook.h"
#include "stores/server_manager.h"
#include "stores/store_hooks.h"
#include "ui/common_dialog.h"
#include "ui/dialog_utils.h"
#include "ui/subscription_traffic_row.h"
#include "webview/webview_hooks.h"

namespace {

QCoro::Task<void> openFaqForAlert(PageContext context, QString text)
{
    co_await CommonDialog::loadFAQByError(context, std::move(text), true);
}

QCoro::Task<std::optional<ReturnResultError>> reloadTrafficOfRow(QString groupId)
{
    const ReturnResult<SubscriptionTraffic> result =
        co_await ServerManager::reloadTraffic(std::move(groupId));
    co_return result.error;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        AppStart::processArgs << QString::fromLocal8Bit(argv[i]);

    // The in-app web page draws with the window's graphics context: asked for before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zelvin"));
    // The window hides to the tray: only the shut-down road ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // The lower layers' hooks into the ones above them, before anything runs.
    StoreHooks::install();
    CoreHooks::install();
    ProfileConverterHook::install(
        {&AutoConfUtils::tryConvert, &ProxyConfUtils::getTraffic, &VPNService::getPortsBySetting});
    TrafficReload::isReloadingTraffic = &ServerManager::isReloadingTraffic;
    TrafficReload::reloadTraffic = &reloadTrafficOfRow;
    WebviewHooks::install();
    DialogUtils::alertFaqHandler = openFaqForAlert;

    MyAppState state(AppStart::processArgs);
    QTimer::singleShot(0, &app, [&state] { AppStart::start(state); });
    return app.exec();
}
