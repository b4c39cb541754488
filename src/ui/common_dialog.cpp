/*
 * Turns the text of a failed core start into a remedy and, where the text is known, a help page.
 * handleStartError classifies the text, starts the automatic repair for its kind, then either asks
 * to disable the servers found for the candidate tags or goes on to the alert. loadFAQByError runs
 * beside that alert without being awaited. Both are coroutines that take their arguments by value,
 * so these stay valid when the caller does not wait.
 */
#include "ui/common_dialog.h"

#include "foundation/app_flags.h"
#include "foundation/app_platform.h"
#include "foundation/file_utils.h"
#include "foundation/path_utils.h"
#include "i18n/translations.h"
#include "platform/url_launcher_utils.h"
#include "platform/windows_tun_fix_utils.h"
#include "stores/remote_config.h"
#include "stores/server_manager.h"
#include "ui/dialog_utils.h"
#include "ui/start_error_dialog.h"
#include "ui/webview_helper.h"

namespace {

// The device's signed query goes only to the maker's own pages; any other FAQ address gets the anchor
// alone.
QCoro::Task<QString> faqAddressWithAnchor(QString faq, QString anchor)
{
    if (RemoteConfig::isSelfHost(faq))
        co_return co_await UrlLauncherUtils::reorganizationUrlWithAnchor(faq, anchor);
    // A trailing # is not doubled: "help" and "help#" with the anchor "tun" both give "help#tun".
    co_return (faq.endsWith(QLatin1Char('#')) ? faq : faq + QLatin1Char('#')) + anchor;
}

}  // namespace

QCoro::Task<void> CommonDialog::handleStartError(PageContext context, QString error)
{
    const auto texts = context.texts();
    const StartErrorRemedy remedy = StartErrorClassifier::classify(error, texts->CommonWidget.resetPort());
    if (remedy.kind == StartErrorKind::tunAdapter && AppPlatform::kWindowsFacilities) {
        // Its outcome is its own; nobody here waits for it.
        WindowsTunFixUtils::getDriverList();
    } else if (remedy.kind == StartErrorKind::cacheDamaged) {
        // Does not return: after the deletion the message still goes on to the question or the
        // alert below.
        FileUtils::deletePath(PathUtils::cacheDBFilePath());
    }

    const auto servers = StartErrorClassifier::findServers(ServerManager::getConfig(), remedy.candidateTags);
    if (!context.mounted())
        co_return;
    if (!servers.isEmpty()) {
        // Named values, not temporaries, around every co_await here: GCC 12 mishandles the lifetime of
        // temporaries in a co_await expression.
        const QString question =
            StartErrorClassifier::disableQuestion(remedy.text, texts->meta.disable(), servers);
        // Only an explicit yes goes on; any other answer ends here, with neither the alert nor the
        // FAQ page.
        const auto answer = co_await DialogUtils::showConfirmDialog(context, question);
        if (answer != true)
            co_return;
        QStringList& disabled = ServerManager::getUse().disable;
        for (const auto& server : servers) {
            const QString entry = StartErrorClassifier::disableEntry(*server);
            if (!disabled.contains(entry))
                disabled << entry;
        }
        // Set before the save can suspend, so whatever runs meanwhile already sees the flag. It is
        // set even when each entry was already listed.
        AppFlags::serverDirty = true;
        co_await ServerManager::saveUse();
        co_return;
    }
    // Not awaited, so the alert does not wait for the page. With false, a text without a known
    // anchor opens nothing.
    loadFAQByError(context, remedy.text, false);
    QString shown = remedy.text;
    // The core's words name the device but not what the user can do about it.
    static const QString kTunDevice = QStringLiteral("/dev/net/tun");
    if (shown.contains(kTunDevice))
        shown = texts->meta.tunDeviceFailed({.p = kTunDevice}) + QStringLiteral("\n\n") + shown;
    DialogUtils::showAlertDialog(context, shown,
                                 AlertOptions{.showCopy = true, .showFAQ = true, .withVersion = true});
}

QCoro::Task<void> CommonDialog::loadFAQByError(PageContext context, QString errorText, bool openDefault)
{
    const auto texts = context.texts();
    const RemoteConfig& config = RemoteConfigManager::getConfig();
    // Copied before the first co_await; config is bound by reference and is not read after a
    // suspension.
    const QString faq = config.faq;
    if (const auto entry = StartErrorClassifier::matchFaqAnchor(config.faq_anchor, errorText)) {
        const QString anchor = StartErrorClassifier::faqAnchor(*entry);
        const QString address = co_await faqAddressWithAnchor(faq, anchor);
        if (!context.mounted())
            co_return;
        const QString route = QStringLiteral("loadFAQByError.faq.anchor");
        const WebviewLoadOptions options{.title = texts->meta.faq()};
        co_await WebviewHelper::loadUrl(context, address, route, options);
        co_return;
    }
    if (openDefault) {
        const QString route = QStringLiteral("loadFAQByError.faq");
        const WebviewLoadOptions options{.title = texts->isp.faq({.p = texts->meta.faq()})};
        co_await WebviewHelper::loadUrl(context, faq, route, options);
    }
}
