/*
 * Checks where the application keeps its files: in a "profiles" folder beside the executable when
 * that folder can be written to, otherwise in the application support folder. The fixture gives
 * each test an empty executable folder and resets PathUtils, and the test then prepares the disk
 * before it first asks for a path. That order matters, because the first successful answer is kept
 * and the other profile paths are built on it. The later tests pin down every path name and which
 * calls create folders.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "foundation/app_directories.h"
#include "foundation/path_utils.h"
#include "support/temp_profile_dir.h"

namespace {

// The executable's folder is a temporary one; the profile directory is resolved as in a real run.
class PathUtilsTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        // The reset is needed because the choice of directory outlives a single test: tests run in
        // one process would otherwise inherit the answer of the test before.
        TempProfileDir::SetUp();
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs with an
        // unusable executable folder.
        ASSERT_TRUE(exeDir_.isValid());
        PathUtils::resetForTest();
        PathUtils::setExeDirForTest(exeDir_.path());
    }
    QString exeDir() const { return exeDir_.path(); }
    // Only builds the path. A test that wants portable mode has to create the folder itself,
    // before the first call to profileDir().
    QString portableDir() const { return exeDir_.filePath("profiles"); }

private:
    // googletest builds a new fixture for each test, so each gets its own folder, deleted with its
    // contents when the fixture is destroyed.
    QTemporaryDir exeDir_;
};

TEST_F(PathUtilsTest, WithoutProfilesFolderTheApplicationSupportFolderIsUsed)
{
    // This first call makes the choice, while no "profiles" folder exists yet.
    EXPECT_EQ(PathUtils::profileDir(), appSupportDir());
    EXPECT_TRUE(QFileInfo(appSupportDir()).isDir());
    EXPECT_FALSE(PathUtils::portableMode());

    // Chosen once per run: a "profiles" folder made later changes nothing.
    ASSERT_TRUE(QDir().mkpath(portableDir()));
    EXPECT_EQ(PathUtils::profileDir(), appSupportDir());
}

TEST_F(PathUtilsTest, AWritableProfilesFolderMeansPortableMode)
{
    ASSERT_TRUE(QDir().mkpath(portableDir()));
    EXPECT_EQ(PathUtils::profileDir(), portableDir());
    EXPECT_TRUE(PathUtils::portableMode());
    // Whether the folder is writable is found out by making a sub-folder in it; that probe must be
    // gone afterwards.
    EXPECT_FALSE(QFileInfo::exists(portableDir() + "/__test_dir__"));
    // The web view's cache stays on this machine even in portable mode.
    EXPECT_EQ(PathUtils::webviewCacheDir(), appSupportDir() + "/webviewCache");
    EXPECT_TRUE(QFileInfo(PathUtils::webviewCacheDir()).isDir());
}

TEST_F(PathUtilsTest, AProfilesFolderThatCannotTakeASubFolderIsNotPortable)
{
    ASSERT_TRUE(QDir().mkpath(portableDir()));
    if (geteuid() == 0) {
        // Permissions do not stop the superuser; a file in the probe's place does.
        QFile blocker(portableDir() + "/__test_dir__");
        // Opening for writing creates the file, which stays on disk after blocker is closed, so no
        // folder of that name can be made.
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    } else {
        // Without write permission the folder can still be listed and entered, but nothing can be
        // created in it.
        ASSERT_TRUE(QFile::setPermissions(portableDir(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    EXPECT_EQ(PathUtils::profileDir(), appSupportDir());
    EXPECT_FALSE(PathUtils::portableMode());
    // Write permission is given back before the temporary folder is cleaned up. The checks above
    // are EXPECTs, so this line is reached even when one of them fails.
    QFile::setPermissions(portableDir(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(PathUtilsTest, ANonEmptyProbeFolderIsLeftAlone)
{
    // A probe folder that already holds a file counts against portable mode, and the file must
    // survive: removing the probe recursively would lose user data.
    ASSERT_TRUE(QDir().mkpath(portableDir() + "/__test_dir__"));
    QFile keep(portableDir() + "/__test_dir__/keep.txt");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    EXPECT_EQ(PathUtils::profileDir(), appSupportDir());
    EXPECT_TRUE(QFile::exists(portableDir() + "/__test_dir__/keep.txt"));
}

TEST_F(PathUtilsTest, NoApplicationSupportFolderGivesEmptyPathsAndIsAskedAgain)
{
    AppDirectories::setForTest(std::make_unique<FixedAppDirectories>(QString(), QString(), QString()));
    EXPECT_TRUE(PathUtils::profileDir().isEmpty());
    // Simply joining an empty directory and a name would give "/app.log", at the root of the disk;
    // the whole path must be empty instead.
    EXPECT_TRUE(PathUtils::logFilePath().isEmpty());
    EXPECT_TRUE(PathUtils::cacheDir().isEmpty());
    EXPECT_TRUE(PathUtils::statisticsDFilePaths().isEmpty());

    // There is no reset in between, so this passes only if the empty answer was not kept as the
    // choice for the run.
    AppDirectories::setForTest(std::make_unique<FixedAppDirectories>(appSupportDir(), QString(), QString()));
    EXPECT_EQ(PathUtils::profileDir(), appSupportDir());
}

TEST_F(PathUtilsTest, EveryPathName)
{
    const QString exe = exeDir();
    const QString ui = exe + "/data/ui";
    EXPECT_EQ(PathUtils::exeDir(), exe);
    EXPECT_EQ(PathUtils::exePath(), exe + "/zelvin");
    EXPECT_EQ(PathUtils::profileDirForPortableMode(), exe + "/profiles");
    EXPECT_EQ(PathUtils::serviceExePath(), exe + "/zelvinService");
    EXPECT_EQ(PathUtils::appAssetsDir(), exe + "/data");
    EXPECT_EQ(PathUtils::uiAssetsDir(), ui);
    EXPECT_EQ(PathUtils::assetsDir(), ui + "/assets");
    EXPECT_EQ(PathUtils::geoSiteDir(), ui + "/assets/datas/geosite");
    EXPECT_EQ(PathUtils::geoIpDir(), ui + "/assets/datas/geoip");
    EXPECT_EQ(PathUtils::geoAclDir(), ui + "/assets/datas/acl");

    const QString p = appSupportDir();
    // With no "profiles" folder present, every entry is expected directly under the application
    // support folder. The second value serves both as the expected name and as the label of a
    // failure.
    const std::pair<QString, const char*> files[] = {
        {PathUtils::logFilePath(), "app.log"},
        {PathUtils::serviceStdErrorFilePath(), "service_error.log"},
        {PathUtils::serviceLogFilePath(), "service_core.log"},
        {PathUtils::serviceCoreConfigFilePath(), "service_core.json"},
        {PathUtils::serviceConfigFilePath(), "service.json"},
        {PathUtils::cacheDBFilePath(), "cache.db"},
        {PathUtils::statisticsDBFilePath(), "db.db"},
        {PathUtils::settingFilePath(), "zelvin_setting.json"},
        {PathUtils::subscribeFilePath(), "zelvin_subscribe.json"},
        {PathUtils::subscribeUseFilePath(), "zelvin_subscribe_use.json"},
        {PathUtils::diversionGroupFilePath(), "zelvin_routing_group.json"},
        {PathUtils::storageFilePath(), "zelvin_storage.json"},
        {PathUtils::remoteConfigFilePath(), "remote_config.json"},
        {PathUtils::remoteISPConfigFilePath(), "isp_config.json"},
        {PathUtils::autoUpdateFilePath(), "auto_update.json"},
        {PathUtils::noticeFilePath(), "notice.json"},
        {PathUtils::ispNoticeFilePath(), "isp_notice.json"},
        {PathUtils::cacheDir(), "cache"},
        {PathUtils::backupDir(), "backup"},
        {PathUtils::profileDataDir(), "datas"},
        {PathUtils::webviewCacheDir(), "webviewCache"},
    };
    for (const auto& [actual, name] : files)
        EXPECT_EQ(actual, p + "/" + name) << name;
    // The database comes with the two side files SQLite uses in write-ahead mode. The lists are
    // compared in order.
    EXPECT_EQ(PathUtils::statisticsDFilePaths(),
              (QStringList{p + "/db.db", p + "/db.db-shm", p + "/db.db-wal"}));
}

TEST_F(PathUtilsTest, CreatedFoldersComeBackAfterDeletion)
{
    // The call itself creates the folder, which is why the next line can expect it without any
    // setup.
    const QString cache = PathUtils::cacheDir();
    ASSERT_TRUE(QFileInfo(cache).isDir());
    ASSERT_TRUE(QDir(cache).removeRecursively());
    // The path stays the same, but the folder must be made again: its creation may not be
    // remembered the way the profile directory is.
    EXPECT_EQ(PathUtils::cacheDir(), cache);
    EXPECT_TRUE(QFileInfo(cache).isDir());
    EXPECT_TRUE(QFileInfo(PathUtils::backupDir()).isDir());
    EXPECT_TRUE(QFileInfo(PathUtils::profileDataDir()).isDir());
    // Plain file paths create nothing.
    EXPECT_FALSE(QFileInfo::exists(PathUtils::logFilePath()));
}

}  // namespace
