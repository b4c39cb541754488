// The bypass list of the settings (typed by the user, or brought by a restored backup or a remote
// configuration) as the desktop's proxy setting is given it. Whatever the entries, the reading ends,
// no entry is empty or padded, and every network it writes for a wildcard entry is one whose start lies
// on its own boundary, written once. The same bytes as the desktop's own text of a list (what gsettings
// prints, which the user's entries come back in): the reading ends, and what it read is written in a
// form that reads back the same; entries written in that form read back exactly as they were.
#include <QHostAddress>
#include <QSet>
#include <cstdint>

#include "fuzz_check.h"
#include "platform/desktop_proxy_setting.h"
#include "platform/gvariant_text.h"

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

    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const std::optional<QStringList> read = GVariantText::parseStringArray(text)) {
        const QString again = GVariantText::printStringArray(*read);
        FUZZ_CHECK(GVariantText::parseStringArray(again) == read);
        FUZZ_CHECK(GVariantText::printStringArray(*GVariantText::parseStringArray(again)) == again);
    }
    // A text holds no NUL in the desktop's settings.
    QStringList entries;
    for (const QString& entry : list)
        if (!entry.contains(QChar(0)))
            entries << entry;
    const std::optional<QStringList> back =
        GVariantText::parseStringArray(GVariantText::printStringArray(entries));
    FUZZ_CHECK(back == entries);
    for (const QString& entry : entries)
        FUZZ_CHECK(GVariantText::parseString(GVariantText::printString(entry)) == entry);
    return 0;
}
