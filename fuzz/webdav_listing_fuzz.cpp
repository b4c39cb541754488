// A WebDAV server's folder listing: whatever it answers, the names read from it are single file names
// (never empty, never a path), or the answer is refused with a reason.
#include <QByteArray>
#include <cstdint>

#include "fuzz_check.h"
#include "online/webdav_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray xml(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const std::optional<QStringList> names = WebdavUtils::parseListing(xml, &error);
    if (!names) {
        FUZZ_CHECK(error.startsWith(QLatin1String("unreadable answer: ")));
        return 0;
    }
    for (const QString& name : *names) {
        FUZZ_CHECK(!name.isEmpty());
        FUZZ_CHECK(!name.contains(QLatin1Char('/')));
    }
    return 0;
}
