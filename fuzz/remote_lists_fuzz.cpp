// Reading the maker's notice and update lists. Whatever the content, the readers answer without
// throwing: a picked notice is one that applies to the reader, and every update entry is a windows one.
#include <cstdint>

#include "fuzz_check.h"
#include "online/remote_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString content = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const NoticeAudience who{QStringLiteral("windows"), QStringLiteral("de"), QStringLiteral("1.2.3.4")};
    // 2026-03-01 08:00:00 UTC.
    const qint64 now = 1772352000000000LL;
    QString fault;
    if (const std::optional<ZelvinNoticeItem> notice = RemoteLists::pickNotice(content, who, now, &fault))
        FUZZ_CHECK(RemoteLists::noticeApplies(*notice, who, now));
    for (const AutoupdateItem& item : RemoteLists::readAutoupdate(content, &fault))
        FUZZ_CHECK(item.platform == QStringLiteral("windows"));
    return 0;
}
