#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "foundation/return_result.h"
#include "stores/isp_config.h"
#include "ui/page_context.h"

class Uri;

// Turns a link of the program's schemes ("zelvin", "clash", "sing-box") into its action: open the
// add-by-link screen, connect, disconnect or reconnect through the home screen's entries, or restore a
// backup archive. No state of its own; every answer is an error, or none when the link was handled or
// needed nothing.
class SchemeHandler {
public:
    using Result = std::optional<ReturnResultError>;

    static QCoro::Task<Result> handle(PageContext context, QString link);
    // The three schemes, lower case: registered with the desktop and let through from the arguments.
    static const QStringList& schemes();
    // Opens the add-by-link screen for `url` unless a stored profile already has it as its source.
    static QCoro::Task<Result> addConfigBySubscriptionLink(PageContext context, QString url,
                                                           std::optional<QString> name,
                                                           std::optional<QString> ispUser,
                                                           std::optional<RemoteISPConfig> ispConfig,
                                                           bool autoAdd, std::optional<bool> xhwid);

    // Whether `text` is a local-network sync link ("zelvin://sync-..."), which the program shows as a
    // code for another device but does not act on itself.
    static bool isLanSyncLink(const QString& text);
    // A query value as the parser decoded it, decoded once more only while it still is a
    // percent-encoded link ("https%3A%2F%2F..."): a second decoding of any other value would change
    // escapes that belong to the value itself.
    static QString decodeValue(const QString& value);
    // "true", "1", "yes" turn the headers on, "false", "0", "no" off; anything else gives none. The
    // first of "x-hwid", "xhwid", "hwid" present in the query counts.
    static std::optional<bool> xhwidOf(const Uri& link);

    // The ISP's configuration document; the online fetch unless a test replaces it.
    using IspConfigSource = std::function<QCoro::Task<ReturnResult<RemoteISPConfig>>(QString ispId)>;
    static void setIspConfigSourceForTest(IspConfigSource source);
    // Binds an ISP; `RemoteISPConfigManager::reset` and then the ISP's notice source, unless a test
    // replaces it.
    using BindIsp = std::function<void(const RemoteISPConfig&)>;
    static void setBindIspForTest(BindIsp bind);
    // Asks, downloads and restores the archive at `url`; `BackupLinkRestore` unless a test replaces it.
    using RestoreFromUrl = std::function<QCoro::Task<Result>(PageContext context, QString url)>;
    static void setRestoreBackupFromUrlForTest(RestoreFromUrl restore);

    static void resetForTest();

private:
    static QCoro::Task<Result> _installConfig(PageContext context, Uri link);
    static QCoro::Task<Result> _restoreBackup(PageContext context, Uri link);
    static QCoro::Task<void> bindIspWithNotices(RemoteISPConfig config);
};
