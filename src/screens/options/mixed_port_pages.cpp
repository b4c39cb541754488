/*
 * Shows the credentials page of the local mixed ports and brings up the web dashboard of the core.
 * The credentials page is a GroupScreen with two rows bound directly to their setting fields. The
 * dashboard goes through fixed stages: its files must be installed, its server must start, and
 * only then is its address loaded. A failure in the first two stages ends in an alert and opens
 * nothing.
 */
#include "screens/options/mixed_port_pages.h"

#include <QDir>

#include "core/zashboard.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "screens/options/options_routes.h"
#include "screens/options/proxy_credential_row.h"
#include "settings_kit/group_screen.h"
#include "settings_kit/setting_fields.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/webview_helper.h"

namespace {

QCoro::Task<QList<GroupItem>> socksLocalGroups(PageContext, GroupScreen::Refresh)
{
    co_return QList<GroupItem>{
        {.options = {
             ProxyCredentialRow::make(QStringLiteral("UserName"), SettingFields::socksLocalUsername, false),
             ProxyCredentialRow::make(QStringLiteral("Password"), SettingFields::socksLocalPassword, true),
         }}};
}

}  // namespace

QCoro::Task<void> MixedPortPages::showSocksLocal(PageContext context)
{
    if (!context.mounted())
        co_return;
    const QString title = context.texts()->meta.mixed();
    auto page = GroupScreen::open(context, OptionsRoutes::socksLocalPage, title, &socksLocalGroups);
    co_await std::move(page);
}

// Takes its title from LocaleSettings, as no page context exists when a route creates the screen.
GroupScreen* MixedPortPages::socksLocalScreen()
{
    return new GroupScreen(LocaleSettings::instance().translations()->meta.mixed(), &socksLocalGroups);
}

QCoro::Task<void> MixedPortPages::showHtmlBoard(PageContext context, QString caller)
{
    // No panel ships with the program: an empty page would only say "404".
    if (!Zashboard::installed()) {
        // The user sees this path and may copy it, so it is written with the separators of the
        // platform.
        const QString folder = QDir::toNativeSeparators(Zashboard::rootDir());
        auto told = DialogUtils::showAlertDialog(
            context, context.texts()->meta.htmlBoardMissing({.p = folder}), AlertOptions{.showCopy = true});
        co_await std::move(told);
        co_return;
    }
    const ReturnResult<QString> started = Zashboard::start();
    if (!context.mounted())
        co_return;
    // Data may be absent even without an error, so both are tested; past this point *started.data
    // is valid to read.
    if (started.error || !started.data) {
        const QString text = started.error ? started.error->message : QString();
        auto alert = DialogUtils::showAlertDialog(context, text);
        co_await std::move(alert);
        co_return;
    }
    WebviewLoadOptions options;
    options.title = context.texts()->SettingsScreen.htmlBoard();
    options.inappWebViewOpenExternal = true;
    auto opened = WebviewHelper::loadUrl(context, *started.data, caller, options);
    co_await std::move(opened);
}
