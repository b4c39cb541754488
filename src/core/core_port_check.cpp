/*
 * Finds the ports a core configuration asks for and tries to listen on each, so that a taken one
 * can be reported in the user's language. Control runs from `check` through `portsOf`, which turns
 * the JSON into host and port pairs, to `firstBusy`, which probes them in order and stops at the
 * first conflict. Malformed parts of the configuration are skipped rather than reported.
 */
#include "core/core_port_check.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <nlohmann/json.hpp>

#include "foundation/json_utils.h"
#include "i18n/locale_settings.h"

namespace {

std::optional<QHostAddress> portCheckAddress(const QString& host)
{
    // An inbound without "listen" arrives here with an empty host and is probed on IPv4 loopback.
    if (host.isEmpty() || host == QLatin1String("localhost"))
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress address;
    // `setAddress` takes literal addresses and does no name lookup, so another host name gives
    // none and `firstBusy` passes over it.
    if (!address.setAddress(host))
        return std::nullopt;
    return address;
}

void addPortOf(QList<CoreListenPort>& ports, const QString& host, qint64 port)
{
    // The range is tested while the value is still 64 bits wide; narrowed first, 65536 would
    // become port 0 in `quint16`.
    if (port > 0 && port <= 65535)
        ports.append(CoreListenPort{host, int(port)});
}

}  // namespace

QList<CoreListenPort> CorePortCheck::portsOf(const Json& config)
{
    QList<CoreListenPort> ports;
    if (!config.is_object())
        return ports;
    const auto inbounds = config.find("inbounds");
    if (inbounds != config.end() && inbounds->is_array()) {
        for (const Json& inbound : *inbounds) {
            if (!inbound.is_object())
                continue;
            const auto port = inbound.find("listen_port");
            if (port == inbound.end() || !port->is_number_integer())
                continue;
            const auto listen = inbound.find("listen");
            const QString host = listen != inbound.end() && listen->is_string()
                                     ? QString::fromStdString(listen->get<std::string>())
                                     : QString();
            addPortOf(ports, host, port->get<qint64>());
        }
    }
    const auto experimental = config.find("experimental");
    if (experimental == config.end() || !experimental->is_object())
        return ports;
    const auto clashApi = experimental->find("clash_api");
    if (clashApi == experimental->end() || !clashApi->is_object())
        return ports;
    const auto controller = clashApi->find("external_controller");
    if (controller == clashApi->end() || !controller->is_string())
        return ports;
    const QString text = QString::fromStdString(controller->get<std::string>());
    // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:9090"
    // gives port 9090 and, once the brackets are cut below, host "::1".
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const qint64 port = colon < 0 ? 0 : text.mid(colon + 1).toLongLong(&ok);
    QString host = colon < 0 ? QString() : text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (ok)
        addPortOf(ports, host, port);
    return ports;
}

std::optional<int> CorePortCheck::firstBusy(const QList<CoreListenPort>& ports)
{
    for (const CoreListenPort& entry : ports) {
        const std::optional<QHostAddress> address = portCheckAddress(entry.host);
        if (!address)
            continue;
        // Declared inside the loop so that its destructor releases the port before the next entry
        // is probed and before the function returns.
        QTcpServer probe;
        if (!probe.listen(*address, quint16(entry.port)) &&
            probe.serverError() == QAbstractSocket::AddressInUseError)
            return entry.port;
    }
    return std::nullopt;
}

std::optional<QString> CorePortCheck::check(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<Json> config = JsonUtils::parse(file.readAll());
    if (!config)
        return std::nullopt;
    return check(*config);
}

std::optional<QString> CorePortCheck::check(const Json& config)
{
    const std::optional<int> busy = firstBusy(portsOf(config));
    if (!busy)
        return std::nullopt;
    return LocaleSettings::instance().translations()->meta.portInUse({.p = *busy});
}
