#pragma once

#include <QString>
#include <QStringList>

// One system-proxy setting: where the system proxy points and what bypasses it.
struct ProxyOption {
    QString host;
    int port = 0;
    QStringList bypassDomain;
};

class ProxyManager {
public:
    // The system proxy text of Windows: host, ":", port and ";" ("127.0.0.1:3067;").
    static QString getProxyUrlWindows(const ProxyOption& option)
    {
        return option.host + QLatin1Char(':') + QString::number(option.port) + QLatin1Char(';');
    }
};
