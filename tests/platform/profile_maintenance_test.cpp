// Preparing the portable folder from a profile directory, and clearing the caches of a profile
// directory without reaching outside it.
#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "foundation/path_utils.h"
#include "platform/profile_maintenance.h"
#include "support/small_volume.h"
#include "support/temp_profile_dir.h"

namespace {

// The inherited folder is the profile directory and the source of the copies; exe plays the
// program's folder, in which the portable "profiles" folder is to appear.
class ProfileMaintenanceTest : public test::TempProfileDir {
protected:
    // Creates missing parent folders, so a test can name a nested file directly. A failed ASSERT
    // leaves only this helper: the test is marked failed but goes on.
    void put(const QString& path, const QByteArray& content = "x") const
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Every entry below `dir`, relative, sorted; folders end with "/".
    static QStringList tree(const QString& dir)
    {
        QStringList out;
        // Hidden and System make dot files and broken links show up as well, so nothing left
        // behind escapes a comparison. Links to folders are listed but not entered, as
        // FollowSymlinks is not given.
        QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            out << QDir(dir).relativeFilePath(entry) +
                       (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
        }
        // The iterator promises no order; sorting lets callers compare with a fixed list, in which
        // "backup/" comes before "backup/one.zip".
        out.sort();
        return out;
    }

    QTemporaryDir exe;
};

TEST_F(ProfileMaintenanceTest, PortableFolderGetsStoresAndFirstLevelFilesButNoLogsCachesOrLinks)
{
    QTemporaryDir outside;
    put(outside.filePath(QStringLiteral("secret.txt")));
    put(file(QStringLiteral("app.log")));
    put(file(QStringLiteral("zelvin_setting.json")), "{\"a\":1}");
    put(file(QStringLiteral("backup/one.zip")), "zip");
    put(file(QStringLiteral("backup/old.log")));
    put(file(QStringLiteral("backup/deeper/two.zip")));
    put(file(QStringLiteral("cache/download.bin")));
    put(file(QStringLiteral("webviewCache/blob")));
    ASSERT_TRUE(QFile::link(outside.path(), file(QStringLiteral("linked"))));
    // The link is named like a store, so only its being a link can keep it out of the copy.
    ASSERT_TRUE(
        QFile::link(outside.filePath(QStringLiteral("secret.txt")), file(QStringLiteral("secret.json"))));

    const QString portable = exe.filePath(QStringLiteral("profiles"));
    EXPECT_EQ(ProfileMaintenance::copyToPortable(path(), portable), std::nullopt);
    // The log in "backup" is missing as well as the one at the top, and "deeper/" is not even
    // created as an empty folder.
    EXPECT_EQ(tree(portable), (QStringList{QStringLiteral("backup/"), QStringLiteral("backup/one.zip"),
                                           QStringLiteral("zelvin_setting.json")}))
        << "only the files directly inside a folder are copied";
    QFile copied(QDir(portable).filePath(QStringLiteral("zelvin_setting.json")));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), QByteArray("{\"a\":1}"));
}

TEST_F(ProfileMaintenanceTest, AnExistingPortableFolderIsLeftAsItIs)
{
    put(file(QStringLiteral("zelvin_setting.json")));
    const QString portable = exe.filePath(QStringLiteral("profiles"));
    // Even an empty folder counts as existing: nothing is copied into it, and the call still
    // reports success.
    QDir().mkpath(portable);
    EXPECT_EQ(ProfileMaintenance::copyToPortable(path(), portable), std::nullopt);
    EXPECT_TRUE(tree(portable).isEmpty());
}

TEST_F(ProfileMaintenanceTest, AFailedCopyLeavesNoHalfFilledPortableFolder)
{
    put(file(QStringLiteral("a_first.json")));
    // The one byte of a_first.json fits on the 64 KiB volume, the 256 KiB of this file cannot, so
    // the copy must fail here, possibly with the first file already written.
    put(file(QStringLiteral("b_large.db")), QByteArray(256 * 1024, 'd'));
    test::SmallVolume volume(exe.path(), 64 * 1024);
    if (!volume.mounted())
        GTEST_SKIP() << "no right to mount a small volume";
    const QString portable = exe.filePath(QStringLiteral("profiles"));
    const std::optional<QString> error = ProfileMaintenance::copyToPortable(path(), portable);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains(QStringLiteral("b_large.db"))) << error->toStdString();
    // The folder itself has to go, not just its files: an existing one is left as it is, so a
    // partial copy would block every later attempt.
    EXPECT_FALSE(QFileInfo::exists(portable));
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("a_first.json")))) << "the source is never touched";
}

TEST_F(ProfileMaintenanceTest, CleanupKeepsTheCoreFilesWhileConnectedAndNeverFollowsALink)
{
    QTemporaryDir outside;
    put(outside.filePath(QStringLiteral("keep/precious.db")));
    const QStringList coreFiles{QStringLiteral("service_core.log"), QStringLiteral("cache.db"),
                                QStringLiteral("db.db"), QStringLiteral("db.db-shm"),
                                QStringLiteral("db.db-wal")};
    // Suffix alone does not decide: app.log stays although service_core.log may go, and
    // "sub/nested.log" lies below the first level.
    const QStringList kept{QStringLiteral("app.log"), QStringLiteral("zelvin_setting.json"),
                           QStringLiteral("backup/auto.zip"), QStringLiteral("sub/nested.log")};

    struct Case {
        const char* name;
        bool connected;
        bool webPageOpen;
        bool coreFilesGone;
        bool webCacheGone;
    };
    // The two rounds are opposites: with both flags true the core files and web cache survive,
    // with both false they go.
    for (const Case& c : {Case{"connected, page open", true, true, false, false},
                          Case{"disconnected, no page", false, false, true, true}}) {
        SCOPED_TRACE(c.name);
        // Put anew each round, since the round before may have deleted them.
        for (const QString& name : coreFiles + kept)
            put(file(name));
        put(file(QStringLiteral("cache/update.exe")));
        put(file(QStringLiteral("datas/x.json")));
        // Deleting "cache" with its content must drop this link without descending into the folder
        // it points to.
        ASSERT_TRUE(
            QFile::link(outside.filePath(QStringLiteral("keep")), file(QStringLiteral("cache/link"))));
        ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("keep/precious.db")),
                                file(QStringLiteral("linked.db"))));
        const QString webCache = PathUtils::webviewCacheDir();
        put(QDir(webCache).filePath(QStringLiteral("blob")));

        ProfileMaintenance::cleanCache(c.connected, c.webPageOpen);

        // These two folders go in both rounds, whatever the flags say.
        EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("cache"))));
        EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("datas"))));
        for (const QString& name : kept)
            EXPECT_TRUE(QFileInfo::exists(file(name))) << name.toStdString();
        for (const QString& name : coreFiles)
            EXPECT_EQ(QFileInfo::exists(file(name)), !c.coreFilesGone) << name.toStdString();
        EXPECT_EQ(QFileInfo::exists(QDir(webCache).filePath(QStringLiteral("blob"))), !c.webCacheGone);
        // Compares the whole outside tree, so a deletion through either link would show.
        EXPECT_EQ(tree(outside.path()),
                  (QStringList{QStringLiteral("keep/"), QStringLiteral("keep/precious.db")}));
        // Removes the link, not its target. QFile::link fails on a name already taken, so a
        // leftover would stop the next round.
        QFile::remove(file(QStringLiteral("linked.db")));
    }
}

}  // namespace
