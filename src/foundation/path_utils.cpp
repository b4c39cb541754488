/*
 * Builds the program's paths from two roots, the executable's folder and the profile directory,
 * plus a few folders the platform supplies. The profile directory is resolved on first need and
 * then kept in one static State, together with the asset folder and the portable flag. Paths are
 * put together by join, which turns an empty root into an empty result, so callers test for an
 * empty string to learn that a location is unavailable. Most getters only compute text, while a
 * few also create their folder. The test hooks write straight into the State and so bypass or
 * restart the resolution.
 */
#include "foundation/path_utils.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "foundation/app_directories.h"
#include "foundation/file_utils.h"

// An empty string means "not set": profileDir and assetsDir are then worked out on the next
// request, and an empty exeDirOverride selects the real executable. portableMode has meaning only
// once profileDir is filled.
struct PathUtils::State {
    QString profileDir;
    bool portableMode = false;
    QString assetsDir;
    QString exeDirOverride;
};

PathUtils::State& PathUtils::state()
{
    static State s;
    return s;
}

namespace {

// QDir("").filePath("app.log") would give plain "app.log", which resolves against the working
// folder. Returning an empty string instead also carries through nested calls, so a missing root
// empties the whole path.
QString join(const QString& base, const QString& name)
{
    if (base.isEmpty())
        return {};
    return QDir(base).filePath(name);
}

QString inProfile(const QString& name)
{
    return join(PathUtils::profileDir(), name);
}

// Attempts the creation on each call, so a folder deleted during the run comes back on the next
// request. The returned path is not proof that the folder exists.
QString createdInProfile(const QString& name)
{
    const QString dir = inProfile(name);
    FileUtils::createDir(dir);
    return dir;
}

}  // namespace

QString PathUtils::exeSuffix()
{
#ifdef Q_OS_WIN
    return QStringLiteral(".exe");
#else
    return {};
#endif
}

QString PathUtils::appExeName()
{
    return QStringLiteral("zelvin") + exeSuffix();
}

QString PathUtils::serviceExeName()
{
    return QStringLiteral("zelvinService") + exeSuffix();
}

// With an override the file name is the fixed appExeName; otherwise it is whatever name the
// running executable really has.
QString PathUtils::exePath()
{
    if (!state().exeDirOverride.isEmpty())
        return join(state().exeDirOverride, appExeName());
    return QCoreApplication::applicationFilePath();
}

QString PathUtils::exeDir()
{
    if (!state().exeDirOverride.isEmpty())
        return state().exeDirOverride;
    return QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
}

QString PathUtils::profileDirForPortableMode()
{
    return join(exeDir(), QStringLiteral("profiles"));
}

QString PathUtils::serviceExePath()
{
    return join(exeDir(), serviceExeName());
}

// Cached after the first call, so changing the executable folder must also clear assetsDir, as
// setExeDirForTest does.
QString PathUtils::appAssetsDir()
{
    auto& s = state();
    if (s.assetsDir.isEmpty())
        s.assetsDir = join(exeDir(), QStringLiteral("data"));
    return s.assetsDir;
}

QString PathUtils::uiAssetsFolderName()
{
    return QStringLiteral("ui");
}

QString PathUtils::uiAssetsDir()
{
    return join(appAssetsDir(), uiAssetsFolderName());
}

QString PathUtils::assetsDir()
{
    return join(uiAssetsDir(), QStringLiteral("assets"));
}

// With the executable in /opt/z this gives /opt/z/data/ui/assets/datas/geosite.
QString PathUtils::geoSiteDir()
{
    return join(join(assetsDir(), QStringLiteral("datas")), QStringLiteral("geosite"));
}

QString PathUtils::geoIpDir()
{
    return join(join(assetsDir(), QStringLiteral("datas")), QStringLiteral("geoip"));
}

QString PathUtils::geoAclDir()
{
    return join(join(assetsDir(), QStringLiteral("datas")), QStringLiteral("acl"));
}

QString PathUtils::userAgreementFilePath(bool chinese)
{
    return join(join(assetsDir(), QStringLiteral("txts")),
                chinese ? QStringLiteral("user_agreement_cn.txt") : QStringLiteral("user_agreement_en.txt"));
}

QString PathUtils::urlSchemeHandlerEntryPath()
{
    const QString applications =
        join(AppDirectories::current().userDataDir(), QStringLiteral("applications"));
    return join(applications, QStringLiteral("zelvin-url-handler.desktop"));
}

QString PathUtils::desktopEntryPath()
{
    const QString applications =
        join(AppDirectories::current().userDataDir(), QStringLiteral("applications"));
    return join(applications, QStringLiteral("zelvin.desktop"));
}

// One arg() call fills both %1 markers: size 48 gives icons/hicolor/48x48/apps/zelvin.png below
// the user's data folder.
QString PathUtils::desktopIconPath(int size)
{
    const QString theme = join(join(AppDirectories::current().userDataDir(), QStringLiteral("icons")),
                               QStringLiteral("hicolor"));
    const QString apps = join(join(theme, QStringLiteral("%1x%1").arg(size)), QStringLiteral("apps"));
    return join(apps, QStringLiteral("zelvin.png"));
}

QString PathUtils::mimeAppsListPath()
{
    return join(AppDirectories::current().userConfigDir(), QStringLiteral("mimeapps.list"));
}

// The first successful resolution is kept, and later calls return it without touching the disk.
// The portable folder is only considered if it already exists; it is not created here. If the
// fallback is empty too, nothing is cached and the next call tries again.
QString PathUtils::profileDir()
{
    auto& s = state();
    if (!s.profileDir.isEmpty())
        return s.profileDir;
    const QString portable = profileDirForPortableMode();
    if (QFileInfo(portable).isDir()) {
        // The folder decides portable mode only when a sub-folder can be made and removed in it.
        const QString probe = join(portable, QStringLiteral("__test_dir__"));
        // Tries real writes instead of reading permission flags. Both steps must succeed: a folder
        // where the probe can be made but not removed falls through to the application-support
        // folder.
        if (QDir().mkpath(probe) && FileUtils::deletePath(probe)) {
            s.profileDir = portable;
            s.portableMode = true;
            return s.profileDir;
        }
    }
    s.profileDir = profileDirNonPortable();
    return s.profileDir;
}

// Creates the folder as a side effect but leaves the cached profile alone, so webviewCacheDir can
// ask for this location even in portable mode.
QString PathUtils::profileDirNonPortable()
{
    const QString dir = AppDirectories::current().applicationSupportDir();
    FileUtils::createDir(dir);
    return dir;
}

bool PathUtils::narrowProfileDirs()
{
    const QString profile = profileDir();
    if (profile.isEmpty())
        return false;
    bool narrowed = FileUtils::ownerOnlyDir(profile);
    // The call stands left of && so that it runs for every folder. In the other order, a failure
    // on the profile directory would skip "backup" and "cache"; this way they are still narrowed
    // and the result stays false.
    for (const QString& name : {QStringLiteral("backup"), QStringLiteral("cache")})
        narrowed = FileUtils::ownerOnlyDir(inProfile(name)) && narrowed;
    return narrowed;
}

bool PathUtils::portableMode()
{
    // Called for its side effect: the flag is set while the profile directory is being resolved,
    // so reading it earlier would report false for a portable installation.
    profileDir();
    return state().portableMode;
}

QString PathUtils::logFilePath()
{
    return inProfile(QStringLiteral("app.log"));
}

QString PathUtils::corePidFilePath()
{
    const QString profile = profileDir();
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (profile.isEmpty() || runtime.isEmpty())
        return {};
    // Hashing the absolute path gives a name free of separators and of fixed length, however long
    // the path is. The same profile yields the same name on every run, which lets a later run find
    // the file. The first 16 hex digits, 64 bits of the digest, are kept.
    const QByteArray id =
        QCryptographicHash::hash(QDir(profile).absolutePath().toUtf8(), QCryptographicHash::Sha256).toHex();
    return join(runtime,
                QStringLiteral("zelvin-core-") + QString::fromLatin1(id.left(16)) + QStringLiteral(".pid"));
}

QString PathUtils::systemProxySaveFilePath()
{
    return inProfile(QStringLiteral("system_proxy_before.json"));
}

QString PathUtils::serviceStdErrorFilePath()
{
    return inProfile(QStringLiteral("service_error.log"));
}

QString PathUtils::serviceLogFilePath()
{
    return inProfile(QStringLiteral("service_core.log"));
}

QString PathUtils::serviceCoreConfigFilePath()
{
    return inProfile(QStringLiteral("service_core.json"));
}

QString PathUtils::serviceConfigFilePath()
{
    return inProfile(QStringLiteral("service.json"));
}

QString PathUtils::cacheDBFilePath()
{
    return inProfile(QStringLiteral("cache.db"));
}

QString PathUtils::statisticsDBFilePath()
{
    return inProfile(QStringLiteral("db.db"));
}

QStringList PathUtils::statisticsDFilePaths()
{
    const QString db = statisticsDBFilePath();
    // Without this check an empty path would turn into the bare names "-shm" and "-wal".
    if (db.isEmpty())
        return {};
    // SQLite keeps these two companions beside a database in write-ahead mode; recent changes may
    // exist only in the -wal file, so the three belong together when copied or deleted.
    return {db, db + QStringLiteral("-shm"), db + QStringLiteral("-wal")};
}

QString PathUtils::settingFilePath()
{
    return inProfile(QStringLiteral("zelvin_setting.json"));
}

QString PathUtils::subscribeFilePath()
{
    return inProfile(QStringLiteral("zelvin_subscribe.json"));
}

QString PathUtils::subscribeUseFilePath()
{
    return inProfile(QStringLiteral("zelvin_subscribe_use.json"));
}

QString PathUtils::diversionGroupFilePath()
{
    return inProfile(QStringLiteral("zelvin_routing_group.json"));
}

QString PathUtils::storageFilePath()
{
    return inProfile(QStringLiteral("zelvin_storage.json"));
}

QString PathUtils::remoteConfigFilePath()
{
    return inProfile(QStringLiteral("remote_config.json"));
}

QString PathUtils::remoteISPConfigFilePath()
{
    return inProfile(QStringLiteral("isp_config.json"));
}

QString PathUtils::autoUpdateFilePath()
{
    return inProfile(QStringLiteral("auto_update.json"));
}

QString PathUtils::noticeFilePath()
{
    return inProfile(QStringLiteral("notice.json"));
}

QString PathUtils::ispNoticeFilePath()
{
    return inProfile(QStringLiteral("isp_notice.json"));
}

QString PathUtils::cacheDir()
{
    return createdInProfile(QStringLiteral("cache"));
}

QString PathUtils::backupDir()
{
    return createdInProfile(QStringLiteral("backup"));
}

// Returns only the pattern and creates nothing; the trailing XXXXXX is the placeholder that
// QTemporaryDir replaces with random characters.
QString PathUtils::restoreStagingTemplate()
{
    return QDir(profileDir()).filePath(QStringLiteral(".restore-XXXXXX"));
}

QString PathUtils::profileDataDir()
{
    return createdInProfile(QStringLiteral("datas"));
}

// Does not depend on the profile directory, so portable mode has no effect on it, and the folder
// is not created here.
QString PathUtils::networkImageCacheDir()
{
    return join(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                QStringLiteral("Zelvin"));
}

QString PathUtils::webviewCacheDir()
{
    // Never in the portable folder: the web view's cache is machine-specific.
    const QString dir = join(profileDirNonPortable(), QStringLiteral("webviewCache"));
    FileUtils::createDir(dir);
    return dir;
}

// A non-empty dir makes profileDir return at once, without the probe or the fallback; an empty one
// lets the next call resolve again.
void PathUtils::setProfileDirForTest(const QString& dir, bool portable)
{
    state().profileDir = dir;
    state().portableMode = portable;
}

void PathUtils::setExeDirForTest(const QString& dir)
{
    state().exeDirOverride = dir;
    // The cached asset folder came from the previous executable folder. A profile directory that
    // was already resolved is kept; resetForTest drops that as well.
    state().assetsDir.clear();
}

void PathUtils::resetForTest()
{
    state() = State{};
}
