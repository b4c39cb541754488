/*
 * Reads the system version on first use and keeps it for later calls.
 */
#include "platform/version_helper.h"

#include <optional>

#include "platform/os_version.h"

namespace {

constexpr quint32 kLastBuildWithoutShare = 17762;

std::optional<VersionHelper>& cached()
{
    static std::optional<VersionHelper> v;
    return v;
}

}  // namespace

const VersionHelper& VersionHelper::instance()
{
    auto& v = cached();
    if (!v) {
        const OsVersionInfo info = OsVersion::current().info();
        VersionHelper read;
        read.majorVersion = info.majorVersion;
        read.buildNumber = info.buildNumber;
        // Build 17762 gives false and 17763 gives true; an unread build of 0 gives false.
        read.shareSupported = info.buildNumber > kLastBuildWithoutShare;
        v = read;
    }
    return *v;
}

void VersionHelper::resetForTest()
{
    // References handed out by instance() end here and must be fetched again.
    cached().reset();
}
