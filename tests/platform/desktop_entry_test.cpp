/*
 * Runs the installation of the desktop entry and its icons against a temporary profile, with the
 * program's directory pointed at a made-up place that holds copies of the real images. Each test
 * calls install() and then reads the resulting files back. To tell a rewritten file from one left
 * alone, the tests set the modification times to a fixed past moment between two installs and look
 * at them again afterwards. That order matters: ageing comes after any change to the files and
 * before the install under test.
 */
#include "platform/desktop_entry.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <functional>

#include "foundation/path_utils.h"
#include "support/image_checks.h"
#include "support/temp_profile_dir.h"
#include "support/test_paths.h"

namespace {

// Whole seconds in UTC, so the time reads back equal even from a file system that stores no
// fractions and in any time zone.
const QDateTime kLongAgo = QDateTime(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC);

class DesktopEntryTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        // The blank in this path makes the quotes around Exec matter: unquoted, the command would
        // break at "Program".
        moveProgramTo(platformPath() + "/Program Files/Zelvin");
    }

    // The program at a new place, with the tray image and the logo it ships beside it.
    void moveProgramTo(const QString& dir)
    {
        exeDir = dir;
        // Set before assetsDir() is asked, so that the images are put beside the program's new
        // place.
        PathUtils::setExeDirForTest(exeDir);
        const QString images = PathUtils::assetsDir() + "/images";
        QDir().mkpath(images);
        // QFile::copy does not overwrite, so moving back to an earlier place keeps the images
        // already there.
        for (const char* name : {"tray.ico", "app_icon.svg"})
            QFile::copy(test::sourceDir() + "/data/ui/assets/images/" + name, images + "/" + name);
    }

    static QString entryPath() { return PathUtils::desktopEntryPath(); }
    // A missing file reads as empty too, so where that difference counts the tests also look at
    // the file's time.
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Splits each line at its first equals sign, so a value may contain more of them. The group
    // header has none and is dropped; of a repeated key the last value stays.
    static QMap<QString, QString> keys(const QByteArray& text)
    {
        QMap<QString, QString> out;
        for (const QString& line : QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts))
            if (line.contains('='))
                out.insert(line.section('=', 0, 0), line.section('=', 1));
        return out;
    }
    static QStringList installedFiles()
    {
        QStringList files{entryPath()};
        for (const int size : DesktopEntry::iconSizes())
            files << PathUtils::desktopIconPath(size);
        return files;
    }
    // ReadWrite opens without truncating, so only the time changes and the content stays.
    static void ageAll()
    {
        for (const QString& path : installedFiles()) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << path.toStdString();
            ASSERT_TRUE(f.setFileTime(kLongAgo, QFileDevice::FileModificationTime));
        }
    }
    // A missing file has no valid time and so does not count as untouched.
    static bool untouched(const QString& path) { return QFileInfo(path).lastModified().toUTC() == kLongAgo; }

    QString exeDir;
};

TEST_F(DesktopEntryTest, TheFirstStartInstallsAVisibleEntryAndItsIcons)
{
    EXPECT_EQ(entryPath(), userDataDir() + "/applications/zelvin.desktop");
    ASSERT_EQ(DesktopEntry::install(), std::nullopt);

    const QByteArray text = read(entryPath());
    ASSERT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.toStdString();
    const QMap<QString, QString> found = keys(text);
    const QMap<QString, QString> wanted{{"Type", "Application"},
                                        {"Name", "Zelvin"},
                                        {"Exec", "\"" + exeDir + "/zelvin\""},
                                        {"Icon", "zelvin"},
                                        {"Terminal", "false"},
                                        {"Categories", "Network;"},
                                        {"StartupWMClass", "Zelvin"},
                                        {"X-Zelvin-Generated", "true"}};
    // The whole map is compared, so an extra key fails just as a missing or wrong one does.
    EXPECT_EQ(found, wanted) << text.toStdString();
    EXPECT_FALSE(found.contains("NoDisplay"));
    EXPECT_TRUE(test::isOwnerOnly(entryPath()));

    for (const int size : DesktopEntry::iconSizes()) {
        const QString icon = PathUtils::desktopIconPath(size);
        // One argument fills both places: 48 gives "48x48".
        EXPECT_EQ(icon, userDataDir() + QString("/icons/hicolor/%1x%1/apps/zelvin.png").arg(size));
        QImageReader reader(icon);
        EXPECT_EQ(reader.format(), "png") << icon.toStdString();
        const QImage image = reader.read();
        // Must hold before pixels are read below, as an image that failed to load has none.
        ASSERT_EQ(image.size(), QSize(size, size)) << icon.toStdString();
        // The tray image's middle is drawn, not a transparent square.
        EXPECT_GT(qAlpha(image.pixel(size / 2, size / 2)), 0) << icon.toStdString();
        // Larger than the tray's frames, the logo is drawn at its size: its four edges across the
        // middle stay sharp instead of the smear of a small frame scaled up.
        if (size > 48) {
            // Eight allows two blended pixels for each of the four edges.
            EXPECT_LE(test::blendedPixels(image, size / 2), 8) << icon.toStdString();
        }
    }

    // Everything above has been checked by now; without the validator only this last part is left
    // out, though the test is reported as skipped.
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed";
    QProcess check;
    check.start(validator, {entryPath()});
    ASSERT_TRUE(check.waitForFinished(60000));
    const QByteArray said = check.readAllStandardOutput() + check.readAllStandardError();
    EXPECT_EQ(check.exitCode(), 0) << said.toStdString();
    EXPECT_FALSE(said.contains("error")) << said.toStdString();
}

TEST_F(DesktopEntryTest, AStartWithEverythingInPlaceWritesNothing)
{
    ASSERT_EQ(DesktopEntry::install(), std::nullopt);
    ageAll();
    ASSERT_EQ(DesktopEntry::install(), std::nullopt);
    for (const QString& path : installedFiles())
        EXPECT_TRUE(untouched(path)) << path.toStdString();
}

TEST_F(DesktopEntryTest, OnlyTheProgramsOwnStaleEntryIsReplaced)
{
    struct Case {
        const char* name;
        // Changes what the next start finds; returns the entry the start must leave.
        std::function<QByteArray()> change;
        // Expected for the entry as well as for the icons: both are rewritten together or both
        // left alone.
        bool iconsRedrawn;
    };
    const Case cases[] = {
        {"the program has moved",
         [this] {
             moveProgramTo(platformPath() + "/opt/zelvin 2");
             return DesktopEntry::entry(platformPath() + "/opt/zelvin 2/zelvin");
         },
         true},
        {"the user's own entry of that name stays",
         [this] {
             const QByteArray own =
                 "[Desktop Entry]\nType=Application\nName=My Zelvin\nExec=/usr/bin/zelvin "
                 "--quiet\nIcon=zelvin\n";
             write(entryPath(), own);
             // The program moves here too, so its path no longer matches, and still an entry
             // without the generated marker must not be replaced.
             moveProgramTo(platformPath() + "/elsewhere");
             return own;
         },
         false},
        {"an empty entry without the marker stays",
         [] {
             const QByteArray empty;
             write(entryPath(), empty);
             return empty;
         },
         false},
    };
    // Each round starts from a fresh install at the first place. The entry is removed beforehand
    // because a user's entry left by the round before would be kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        moveProgramTo(platformPath() + "/Program Files/Zelvin");
        QFile::remove(entryPath());
        ASSERT_EQ(DesktopEntry::install(), std::nullopt);
        const QByteArray expected = c.change();
        ageAll();
        // A lost icon comes back whoever owns the entry.
        QFile::remove(PathUtils::desktopIconPath(48));

        ASSERT_EQ(DesktopEntry::install(), std::nullopt);
        EXPECT_EQ(read(entryPath()), expected);
        EXPECT_EQ(QImage(PathUtils::desktopIconPath(48)).size(), QSize(48, 48));
        // The 256 icon was not removed, so its time tells whether existing icons were drawn again.
        // For the moved program a new time is expected; for the other two cases the old one.
        EXPECT_EQ(untouched(PathUtils::desktopIconPath(256)), !c.iconsRedrawn);
        // In the empty case this also shows that the entry still exists, which its empty content
        // alone could not.
        EXPECT_EQ(untouched(entryPath()), !c.iconsRedrawn);
    }
}

TEST_F(DesktopEntryTest, WithoutItsImagesTheEntryIsStillWrittenAndTheFaultReported)
{
    QFile::remove(PathUtils::assetsDir() + "/images/tray.ico");
    QFile::remove(PathUtils::assetsDir() + "/images/app_icon.svg");
    // The missing images are reported through the returned error, but they do not keep the entry
    // from being written.
    const auto error = DesktopEntry::install();
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains("icon")) << error->toStdString();
    // The entry names its icon even though no picture could be made for it.
    EXPECT_TRUE(keys(read(entryPath())).contains("Icon"));
    EXPECT_FALSE(QFile::exists(PathUtils::desktopIconPath(256)));
}

}  // namespace
