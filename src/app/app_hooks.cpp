#include "app/app_hooks.h"

#include <QPointer>

#include "app/my_app.h"
#include "foundation/error_reporter_utils.h"
#include "i18n/translations.h"
#include "screens/frame/biz.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "stores/store_file.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"

namespace {

PageContext topContext(const QPointer<MyApp>& window)
{
    if (!window || !window->navigator())
        return PageContext::of(nullptr);
    const Route* top = window->navigator()->topRoute();
    return PageContext::of(top && top->widget ? top->widget.data() : window.data());
}

// The disk-full alert over the page on top; one at a time, since every failing save of a full disk asks.
QCoro::Task<> showNoSpaceAlert(QPointer<MyApp> window)
{
    static bool showing = false;
    if (showing || !window || !window->navigator())
        co_return;
    const PageContext context = topContext(window);
    if (!context.mounted())
        co_return;
    showing = true;
    const QString text = context.texts()->meta.deviceNoSpace();
    co_await DialogUtils::showAlertDialog(context, text);
    showing = false;
}

// Failed saves other than a full disk, one alert after the other: each cause is told once, so none may
// be dropped while another is up.
QCoro::Task<> showSaveFailedAlerts(QPointer<MyApp> window, QString path, QString error)
{
    static QList<std::pair<QString, QString>> pending;
    static bool showing = false;
    pending.append({path, error});
    if (showing)
        co_return;
    showing = true;
    while (!pending.isEmpty()) {
        const std::pair<QString, QString> next = pending.takeFirst();
        const PageContext context = topContext(window);
        if (!context.mounted())
            break;
        const QString text = context.texts()->meta.storeSaveFailed({.p = next.first, .p1 = next.second});
        co_await DialogUtils::showAlertDialog(context, text);
    }
    pending.clear();
    showing = false;
}

// A store that could not be read is kept as it is until the user says what to do with it: keep it
// (nothing is saved over it in this run, and the next start asks again) or set it aside and start
// that store empty.
QCoro::Task<> askAboutUnreadStores(QPointer<MyApp> window)
{
    bool setAside = false;
    const QList<std::pair<QString, QString>> held = StoreFile::heldFiles();
    for (const std::pair<QString, QString>& file : held) {
        const PageContext context = topContext(window);
        if (!context.mounted())
            co_return;
        const QString text = context.texts()->meta.storeKeptUnreadAsk({.p = file.first, .p1 = file.second});
        const std::optional<bool> answer = co_await DialogUtils::showConfirmDialog(context, text);
        if (answer.value_or(false) && StoreFile::setAsideHeld(file.first))
            setAside = true;
    }
    if (!setAside)
        co_return;
    // The stores start empty as the program holds them now.
    co_await SettingManager::save();
    co_await ServerManager::saveServerConfig();
    co_await ServerManager::saveDiversionGroupConfig();
    co_await ServerManager::saveUse();
}

}  // namespace

void AppHooks::install(MyAppState& state)
{
    Biz::onEventInitHomeFinish().add([&state] {
        ErrorReporterUtils::setNoSpaceAlert([&state] { showNoSpaceAlert(state.window()); });
        ErrorReporterUtils::setSaveFailedHandler([&state](const QString& path, const QString& error) {
            showSaveFailedAlerts(state.window(), path, error);
        });
    });
    Biz::onEventInitAllFinish().add([&state] { askAboutUnreadStores(state.window()); });
}
