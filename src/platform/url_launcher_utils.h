#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "foundation/return_result.h"

// How an address should be opened. Every mode reaches the system's handler on this platform.
enum class LaunchMode { platformDefault, externalApplication };

// Opening addresses in the system's handler, and the maker's addresses completed with the signed
// device query.
class UrlLauncherUtils {
public:
    // Hands the address to the system. Addresses come from outside (remote configuration, notices,
    // pages), so only web and mail addresses are opened; any other scheme is refused with a log line.
    // Absent on success, else "launchUrl failed " + the address, or the text of an exception.
    static QCoro::Task<std::optional<ReturnResultError>> loadUrl(
        QString url, LaunchMode mode = LaunchMode::platformDefault);
    static bool allowedToOpen(const QUrl& url);

    // `url` rebuilt with `query` joined to its query (after "&" when it has one); absent when `url`
    // is not an absolute address.
    static std::optional<QString> reorganizationUrl(const QString& url, const QString& query);
    // `url` with the signed query for `bodyLen` added, or unchanged when it is not an absolute
    // address; then "#" unless the text already ends with one, then `anchor`.
    static QCoro::Task<QString> reorganizationUrlWithAnchor(QString url, QString anchor = QString(),
                                                            QString bodyLen = QStringLiteral("0"));
    // In-app web views close themselves on this platform.
    static void closeWebview() {}

    // What opens an address; true when the system took it. Tests install a recorder.
    using Opener = std::function<bool(const QUrl&)>;
    static void setOpenerForTest(Opener opener);
    static void resetForTest();
};
