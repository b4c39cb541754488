/*
 * Keeps one process-wide version object, which `current` builds on first use unless a test has put
 * in its own.
 */
#include "platform/os_version.h"

#include <QSysInfo>

namespace {
std::unique_ptr<OsVersion>& instance()
{
    static std::unique_ptr<OsVersion> v;
    return v;
}
}  // namespace

const OsVersion& OsVersion::current()
{
    auto& v = instance();
    if (!v)
        v = std::make_unique<HostOsVersion>();
    return *v;
}

void OsVersion::setForTest(std::unique_ptr<OsVersion> version)
{
    // Destroys the previous object, so a reference obtained from `current` earlier must not be
    // used afterwards.
    instance() = std::move(version);
}

void OsVersion::resetForTest()
{
    instance().reset();
}

OsVersionInfo HostOsVersion::info() const
{
    OsVersionInfo i;
    i.productName = QSysInfo::prettyProductName();
    return i;
}
