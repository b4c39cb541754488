#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <memory>
#include <utility>

#include "stores/isp_config.h"
#include "webview/inapp_webview_screen.h"

// The configuration the bind page fills, shared by the page's handler calls for as long as it is open.
using PreparedIspConfig = std::shared_ptr<RemoteISPConfig>;
Q_DECLARE_METATYPE(PreparedIspConfig)

// The handlers the ISP bind page calls: "ispPrepare" checks an ISP id and fills the prepared
// configuration, "ispInstallConfig" adds the ISP's subscription, "ispInfo" reads the prepared
// configuration back. Each answers an empty text on success and an error text otherwise; a call from a
// page that is not the bind page's own https host is refused.
class WebviewISPHelper {
public:
    static QList<std::pair<QString, JavaScriptHandler>> getJavaScriptHandlers();
    // A new prepared configuration (defaults, no ISP), as the handlers' argument.
    static QVariant newHandlerArgument();

    static QCoro::Task<QJsonValue> ispPrepare(PageContext context, QString currentUrl, QVariant argument,
                                              QJsonArray args);
    static QCoro::Task<QJsonValue> ispInstallConfig(PageContext context, QString currentUrl,
                                                    QVariant argument, QJsonArray args);
    static QCoro::Task<QJsonValue> ispInfo(PageContext context, QString currentUrl, QVariant argument,
                                           QJsonArray args);

    // True when `pageUrl` is an https address on the host of the bind-page link.
    static bool isBindPage(const QString& pageUrl);
    static inline const QString kRefused = QStringLiteral("not allowed from this page");

    // A bind page served over plain "http" by the loopback test servers; every real one must be https.
    static void setAllowPlainHttpForTest(bool allow);
    static void resetForTest();

private:
    static inline bool allowPlainHttp_ = false;
};
