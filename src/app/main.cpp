#include <QApplication>
#include <QPointer>
#include <QTimer>

#include "app/app_start.h"
#include "app/my_app.h"
#include "core/core_hooks.h"
#include "core/vpn_service.h"
#include "foundation/error_reporter_utils.h"
#include "i18n/translations.h"
#include "import/auto_conf.h"
#include "import/profile_download.h"
#include "screens/frame/biz.h"
#include "stores/profile_converter_hook.h"
#include "stores/server_manager.h"
#include "stores/store_hooks.h"
#include "ui/common_dialog.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"
#include "ui/subscription_traffic_row.h"
#include "webview/webview_hooks.h"

namespace {

QCoro::Task<void> openFaqForAlert(PageContext context, QString text)
{
    co_await CommonDialog::loadFAQByError(context, std::move(text), true);
}

// The disk-full alert over the page on top; one at a time, since every failing save of a full disk asks.
QCoro::Task<> showNoSpaceAlert(QPointer<MyApp> window)
{
    static bool showing = false;
    if (showing || !window || !window->navigator())
        co_return;
    const Route* top = window->navigator()->topRoute();
    const PageContext context = PageContext::of(top && top->widget ? top->widget.data() : window.data());
    if (!context.mounted())
        co_return;
    showing = true;
    const QString text = context.texts()->meta.deviceNoSpace();
    co_await DialogUtils::showAlertDialog(context, text);
    showing = false;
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
    // The disk-full alert needs a page to show over: it is installed once the home screen has laid out.
    Biz::onEventInitHomeFinish().add([&state] {
        ErrorReporterUtils::noSpaceAlertHandler = [&state] { showNoSpaceAlert(state.window()); };
    });
    QTimer::singleShot(0, &app, [&state] { AppStart::start(state); });
    return app.exec();
}
