#pragma once

#include <QByteArray>
#include <QNetworkProxy>
#include <QString>
#include <QUrl>

namespace test {

// Downloads `url` through `proxy` (`QNetworkProxy::NoProxy` for a program without proxy settings) and
// answers the bytes that arrived; on a failed download `*error` holds the reason. A download that
// stalls for `stallMs` ends; the wait as a whole is bounded by `limitMs` (default: the stall limit
// and two seconds), so a slow but moving one on a loaded machine can be given more.
QByteArray fetch(const QUrl& url, const QNetworkProxy& proxy, QString* error, int stallMs = 8000,
                 int limitMs = 0);

// The program's own mixed port as an HTTP proxy.
QNetworkProxy mixedPortProxy();

}  // namespace test
