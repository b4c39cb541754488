#include "support/free_ports.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QUdpSocket>

#include "stores/setting_config.h"

namespace test {

namespace {

// Below the system's range for port 0 and outgoing connections (32768 and up by default), above the
// program's own defaults and the usual servers of a desktop.
constexpr int kFirstPort = 20000;
constexpr int kPortCount = 12000;

bool bindable(quint16 port)
{
    QTcpServer tcp;
    if (!tcp.listen(QHostAddress::LocalHost, port))
        return false;
    QUdpSocket udp;
    return udp.bind(QHostAddress::LocalHost, port);
}

}  // namespace

quint16 freeLoopbackPort()
{
    // Each process walks the range from a start of its own, so two processes picking at the same moment
    // rarely try the same port, and one never answers a port twice even after its server closed.
    static int next = int(QRandomGenerator::global()->bounded(kPortCount));
    static QSet<quint16> given;
    for (int tried = 0; tried < kPortCount; ++tried) {
        const auto port = quint16(kFirstPort + next);
        next = (next + 1) % kPortCount;
        if (given.contains(port) || !bindable(port))
            continue;
        given.insert(port);
        return port;
    }
    return 0;
}

void useFreePorts(SettingConfig& config)
{
    auto& proxy = config.proxy;
    for (int* port : {&proxy.mixed_port, &proxy.mixed_direct_port, &proxy.mixed_forword_port,
                      &proxy.mixed_net_share_port, &proxy.mixed_forword_net_share_port, &proxy.control_port,
                      &proxy.cluster_port, &config.html_board_port})
        *port = freeLoopbackPort();
    if (config.dev.pprof_port != 0)
        config.dev.pprof_port = freeLoopbackPort();
}

QString usePrivateRuntimeDir()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/zelvin-test-run-XXXXXX"));
    if (!dir.isValid())
        return {};
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    return dir.path();
}

}  // namespace test
