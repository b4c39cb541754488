#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>
#include <utility>

#include "core/vpn_service/vpn_service_types.h"

// Sends one command to the running core service on its loopback command port.
class HttpRequest {
public:
    using Query = QList<std::pair<QString, QString>>;

    // GET http://127.0.0.1:<port>/<command>?<key>=<value>&… with the user agent "vpn-service" and
    // "Authorization: Bearer <secret>" (the "secret" of "service.json"; the service refuses a command
    // without it), raced against `timeout`. Never throws: every failure is a text in `err`.
    static QCoro::Task<HttpResponseResult> request(QString command, int port, std::optional<Query> query,
                                                   std::chrono::milliseconds timeout, QString secret);

    // "/" + command + "?" + every query entry as key "=" URI-component-encoded value "&".
    static QByteArray requestPath(const QString& command, const std::optional<Query>& query);
};
