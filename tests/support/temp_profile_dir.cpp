/*
 * Gives a test the program's process-wide state as a fresh run would have it, with its folders,
 * registry and secure store placed in temporary folders. SetUp resets first and only then sets the
 * overrides, since a later reset would undo them; TearDown resets once more. The foundation reset
 * ends by installing the layer hooks again. The remaining functions are small file helpers for
 * test bodies, and the ones that read answer empty bytes when a file cannot be opened.
 */
#include "support/temp_profile_dir.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/core_hooks.h"
#include "foundation/app_directories.h"
#include "foundation/app_lifecycle_state_nofity.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/local_storage.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "import/import_hooks.h"
#include "platform/accessibility_utils.h"
#include "platform/device_identity.h"
#include "platform/file_secure_store.h"
#include "platform/move_to_background_utils.h"
#include "platform/network_image_cache.h"
#include "platform/os_version.h"
#include "platform/process_runner.h"
#include "platform/registry.h"
#include "platform/system_utils.h"
#include "platform/url_launcher_utils.h"
#include "platform/version_helper.h"
#include "stores/store_hooks.h"
#include "support/reset_all_state.h"
#include "support/test_paths.h"

namespace test {

void resetFoundationState()
{
    // Every line is written whatever the build type: tests read the debug lines of the roads they drive,
    // and a release build's log would leave them out. The release filter has tests of its own.
    Log::resetForTest(false);
    // Waiting for the log is waiting for these pauses: a test has no use for the real second.
    FileLogOutput::delays = FileLogDelays{.writeGapMs = 20, .cleanUpMs = 20};
    PathUtils::resetForTest();
    ErrorReporterUtils::resetForTest();
    AppDirectories::resetForTest();
    Registry::resetForTest();
    SecureStore::resetForTest();
    OsVersion::resetForTest();
    VersionHelper::resetForTest();
    ProcessRunner::resetForTest();
    SystemUtils::resetForTest();
    AccessibilityUtils::resetForTest();
    MoveToBackgroundUtils::resetForTest();
    UrlLauncherUtils::resetForTest();
    Did::resetForTest();
    InstallDateUtils::resetForTest();
    SecureStorageUtils::resetForTest();
    LocalStorage::resetForTest();
    AppLifecycleStateNofity::resetForTest();
    NetworkImageCache::resetForTest();
    // Last, so that hooks a test replaced are back in place once the layers are reset.
    installLayerHooks();
}

void installLayerHooks()
{
    StoreHooks::install();
    CoreHooks::install();
    ImportHooks::install();
}

void TempProfileDir::SetUp()
{
    // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs.
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(platformDir_.isValid());
    resetAllState();
    PathUtils::setProfileDirForTest(dir_.path());
    AppDirectories::setForTest(std::make_unique<FixedAppDirectories>(
        appSupportDir(), platformDir_.filePath(QStringLiteral("tmp")),
        platformDir_.filePath(QStringLiteral("documents")), userDataDir(), userConfigDir()));
    Registry::setCurrentUserForTest(std::make_unique<IniRegistry>(registryFile()));
    // The path is copied into the lambda, so the factory does not refer back to the fixture. Each
    // call makes a new store object on the same file.
    SecureStore::setFactoryForTest(
        [path = secureStoreFile()] { return std::make_unique<FileSecureStore>(path); });
}

void TempProfileDir::TearDown()
{
    // The temporary folders are members and go only with the fixture, so they still exist while
    // the state is reset.
    resetAllState();
}

void TempProfileDir::writeFile(const QString& name, const QByteArray& content) const
{
    // The name may hold folders: for "a/b.json" the folder "a" is made first. A failed open ends
    // only this helper, and the test body goes on after the call.
    const QString p = file(name);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

QByteArray TempProfileDir::readFile(const QString& name) const
{
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool isOwnerOnly(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600 and passes, while
    // 0640 does not.
    return (st.st_mode & 0777) == 0600;
}

QByteArray fixture(const QString& relativePath)
{
    QFile f(test::testDataDir() + QLatin1Char('/') + relativePath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

}  // namespace test
