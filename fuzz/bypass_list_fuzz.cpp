// The bypass list of the settings (typed by the user, or brought by a restored backup or a remote
// configuration) as the desktop's proxy setting is given it. Whatever the entries, the reading ends,
// no entry is empty or padded, and every network it writes for a wildcard entry is one whose start lies
// on its own boundary, written once.
#include <QHostAddress>
#include <QSet>
#include <cstdint>

#include "fuzz_check.h"
#include "platform/desktop_proxy_setting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QStringList list =
        QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)).split(QLatin1Char('\n'));
    QSet<QString> typed;
    for (const QString& entry : list)
        typed.insert(entry.trimmed());

    QSet<QString> written;
    for (const QString& entry : DesktopProxySetting::bypassEntries(list)) {
        FUZZ_CHECK(!entry.isEmpty() && entry == entry.trimmed());
        if (typed.contains(entry) || entry == QLatin1String("localhost") || entry == QLatin1String("::1"))
            continue;
        const std::pair<QHostAddress, int> net = QHostAddress::parseSubnet(entry);
        FUZZ_CHECK(net.first.protocol() == QAbstractSocket::IPv4Protocol);
        const quint32 start = net.first.toIPv4Address();
        const quint32 mask = net.second == 0 ? 0u : ~quint32(0) << (32 - net.second);
        FUZZ_CHECK((start & mask) == start);
        FUZZ_CHECK(!written.contains(entry));
        written.insert(entry);
    }
    return 0;
}
