#include "online/url_launcher_utils.h"

#include <QUrl>

#include "foundation/service_query.h"

QCoro::Task<QString> UrlLauncherUtils::reorganizationUrlWithAnchor(QString url, QString anchor,
                                                                   QString bodyLen)
{
    QString out = url;
    const QUrl parsed(url, QUrl::StrictMode);
    if (parsed.isValid() && !parsed.host().isEmpty()) {
        const QString params = co_await AppUrlUtils::getQueryParamsForUrl(bodyLen);
        QUrl completed = parsed;
        const QString query = parsed.query(QUrl::FullyEncoded);
        completed.setQuery(query.isEmpty() ? params : query + QLatin1Char('&') + params, QUrl::StrictMode);
        out = completed.toString(QUrl::FullyEncoded);
    }
    if (!out.endsWith(QLatin1Char('#')))
        out += QLatin1Char('#');
    co_return out + anchor;
}
