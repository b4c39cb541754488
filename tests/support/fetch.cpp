/*
 * Downloads one address and holds the caller until the reply has finished or the time is up, so a
 * test gets the bytes as a plain return value.
 */
#include "support/fetch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "stores/setting_manager.h"
#include "support/wait.h"

namespace test {

QByteArray fetch(const QUrl& url, const QNetworkProxy& proxy, QString* error, int stallMs, int limitMs)
{
    QNetworkAccessManager manager;
    manager.setProxy(proxy);
    QNetworkRequest request(url);
    request.setTransferTimeout(stallMs);
    QNetworkReply* reply = manager.get(request);
    // With the defaults a download that never moves is aborted at 8 s, inside the 10 s wait, and
    // so still reports its error.
    waitUntil([reply] { return reply->isFinished(); }, limitMs > 0 ? limitMs : stallMs + 2000);
    const QByteArray received = reply->readAll();
    if (reply->error() != QNetworkReply::NoError && error)
        *error = reply->errorString();
    reply->deleteLater();
    return received;
}

QNetworkProxy mixedPortProxy()
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                         quint16(SettingManager::getConfig().proxy.mixed_forword_port));
}

}  // namespace test
