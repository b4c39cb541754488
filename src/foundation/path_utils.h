#pragma once

#include <QString>
#include <QStringList>

// The one place that names the program's files and folders. Everything derives from the executable's
// folder or from the profile directory, which is chosen once per run (portable "profiles" folder
// beside the executable when it is writable, else the application-support folder).
class PathUtils {
public:
    // Executable names carry the platform's suffix (none on this machine).
    static QString exeSuffix();
    static QString appExeName();      // "zelvin"
    static QString serviceExeName();  // "zelvinService"

    // Executable-relative.
    static QString exePath();
    static QString exeDir();
    static QString profileDirForPortableMode();
    static QString serviceExePath();
    static QString appAssetsDir();
    // The folder below the asset folder that holds the program's own assets; the core finds rule sets
    // relative to its work folder through this name.
    static QString uiAssetsFolderName();
    static QString uiAssetsDir();
    static QString assetsDir();
    static QString geoSiteDir();
    static QString geoIpDir();
    static QString geoAclDir();
    static QString userAgreementFilePath(bool chinese);

    // The desktop entry that names this program as the handler of its URL schemes, in the user's
    // data folder; empty when the platform gives no such folder.
    static QString urlSchemeHandlerEntryPath();
    // The user's list of default handlers by type, in the user's configuration folder; empty when
    // the platform gives no such folder.
    static QString mimeAppsListPath();
    // The program's own menu entry in the user's data folder, and its icon of `size` pixels in the
    // user's icon theme; empty when the platform gives no such folder.
    static QString desktopEntryPath();
    static QString desktopIconPath(int size);

    // Profile-relative. These are empty while the profile directory cannot be had, so nothing is
    // ever written relative to the working folder.
    static QString profileDir();
    static QString profileDirNonPortable();
    // Makes the profile directory and its backup and cache folders owner-only, narrowing any that an
    // earlier version or the user left wider. False when one of them cannot be had or narrowed.
    static bool narrowProfileDirs();
    static bool portableMode();
    static QString logFilePath();
    static QString serviceStdErrorFilePath();
    // The desktop proxy values in place before the program's own, until they are put back.
    static QString systemProxySaveFilePath();
    // The id of the core service process this profile's program started, in the user's runtime folder
    // (gone at log-out, like the process), named after the profile so installations never share one.
    static QString corePidFilePath();
    static QString serviceLogFilePath();
    static QString serviceCoreConfigFilePath();
    static QString serviceConfigFilePath();
    static QString cacheDBFilePath();
    static QString statisticsDBFilePath();
    static QStringList statisticsDFilePaths();
    static QString settingFilePath();
    static QString subscribeFilePath();
    static QString subscribeUseFilePath();
    static QString diversionGroupFilePath();
    static QString storageFilePath();
    static QString remoteConfigFilePath();
    static QString remoteISPConfigFilePath();
    static QString autoUpdateFilePath();
    static QString noticeFilePath();
    static QString ispNoticeFilePath();
    static QString cacheDir();
    static QString backupDir();
    // The template of the folder a restore unpacks into before it replaces any store (same volume as
    // the stores, so the replacement is a rename).
    static QString restoreStagingTemplate();
    static QString profileDataDir();
    static QString webviewCacheDir();
    // Remote images (the home background) kept between runs: "Zelvin" in the user's documents folder.
    static QString networkImageCacheDir();

    // Test hooks: a fixed profile directory (no resolution), a fixed executable folder, and the
    // state of a fresh run.
    static void setProfileDirForTest(const QString& dir, bool portable = false);
    static void setExeDirForTest(const QString& dir);
    static void resetForTest();

private:
    struct State;
    static State& state();
};
