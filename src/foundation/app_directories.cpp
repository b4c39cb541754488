/*
 * Hands out the one object that answers where the per-user folders are. It is created on first use
 * as the QStandardPaths version unless a test has put its own in place.
 */
#include "foundation/app_directories.h"

#include <QDir>
#include <QStandardPaths>

namespace {
std::unique_ptr<AppDirectories>& instance()
{
    static std::unique_ptr<AppDirectories> d;
    return d;
}
}  // namespace

const AppDirectories& AppDirectories::current()
{
    auto& d = instance();
    if (!d)
        d = std::make_unique<StandardAppDirectories>();
    return *d;
}

// Replacing the object destroys the previous one, so a reference obtained from current() must not
// be kept across this call.
void AppDirectories::setForTest(std::unique_ptr<AppDirectories> dirs)
{
    instance() = std::move(dirs);
}

// The next current() creates the standard folders again.
void AppDirectories::resetForTest()
{
    instance().reset();
}

QString StandardAppDirectories::applicationSupportDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString StandardAppDirectories::temporaryDir() const
{
    return QDir::tempPath();
}

QString StandardAppDirectories::documentsDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString StandardAppDirectories::userDataDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString StandardAppDirectories::userConfigDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}
