// A verified update handed to this system's installer by its package type.
#include "platform/package_installer.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "support/core_service_launcher.h"
#include "support/reset_all_state.h"
#include "support/wait.h"

namespace {

using Kind = PackageInstaller::Kind;

// Each test works in a temporary folder of its own: packages, fake tools and the files those tools
// leave behind are all named relative to it. Tests set the package command and do not put it back
// themselves, so TearDown's reset stands between one test and the next.
class PackageInstallerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override { test::resetAllState(); }

    // Returns the absolute path, which is what start() is given. The check is an EXPECT because
    // gtest's ASSERT macros only work in functions returning void. The file is closed on return,
    // so a script written here can be run straight away, and writing the same name again replaces
    // the content.
    QString write(const QString& name, const QByteArray& bytes) const
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // A file that does not exist reads as empty, so a test can poll for output before the tool has
    // created it.
    QByteArray read(const QString& name) const
    {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(PackageInstallerTest, TheFileNameOfTheAddressNamesThePackageType)
{
    // Only the last path segment counts: the query is cut off first, so "download?file=zelvin.deb"
    // has no type while "Zelvin-1.2-x86_64.AppImage?sig=ab" has one. Case is ignored, a plain
    // local path works like an address, and a bare ".deb" with no name before it is refused.
    const struct {
        const char* url;
        std::optional<Kind> kind;
    } cases[] = {
        {"https://get.example/1.2/zelvin_1.2_amd64.deb", Kind::deb},
        {"https://get.example/Zelvin-1.2-x86_64.AppImage?sig=ab", Kind::appImage},
        {"https://get.example/zelvin.appimage", Kind::appImage},
        {"/home/u/.cache/99.0.0.0.deb", Kind::deb},
        {"https://get.example/setup.exe", std::nullopt},
        {"https://get.example/download?file=zelvin.deb", std::nullopt},
        {"https://get.example/.deb", std::nullopt},
        {"https://get.example/", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PackageInstaller::kindOf(QString::fromLatin1(c.url)), c.kind) << c.url;
    EXPECT_EQ(PackageInstaller::suffixes(), (QStringList{".deb", ".AppImage"}));
}

TEST_F(PackageInstallerTest, APackageGoesToThePackageManagerWhichMustStart)
{
    const QString package = write("99.0.0.0.deb", "package");
    // The stand-in package manager notes what it was given.
    PackageInstaller::setPackageCommandForTest(
        {"/bin/sh", "-c", "printf '%s|%s' \"$1\" \"$2\" > \"$0.args\"", dir.filePath("manager"), "install"});
    // With sh -c the word after the script becomes $0, so the output goes to "manager.args";
    // "install" is $1, and the package path that start() appends is $2.
    EXPECT_EQ(PackageInstaller::start(package, QCoreApplication::applicationPid()), std::nullopt);
    // The shell creates the output file before printf fills it, so the wait is for content and not
    // for mere existence.
    ASSERT_TRUE(test::waitUntil([&] { return !read("manager.args").isEmpty(); }, 10000));
    EXPECT_EQ(read("manager.args"), "install|" + package.toUtf8());

    PackageInstaller::setPackageCommandForTest({dir.filePath("no-such-manager"), "install"});
    // A program that cannot be launched is reported by start() itself, as an error value; nullopt
    // means success.
    const auto error = PackageInstaller::start(package, QCoreApplication::applicationPid());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "could not start " + dir.filePath("no-such-manager"));

    // A type outside the table is refused before anything runs.
    const auto refused = PackageInstaller::start(write("setup.exe", "x"), QCoreApplication::applicationPid());
    // The command set is still the missing one, so an attempt to run it would have answered "could
    // not start" instead of this message.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "this system has no installer for setup.exe");
}

TEST_F(PackageInstallerTest, AnAppImageTakesThePlaceOfTheRunningOneAndStartsOnceTheProgramHasEnded)
{
    const QString running = write("Zelvin.AppImage", "old image");
    QFile::setPermissions(running, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The new image, as downloaded into the cache: not executable yet.
    const QString update = write("99.0.0.0.AppImage", "#!/bin/sh\necho started > \"$0.started\"\n");

    {
        // The AppImage runtime puts the path of the running image in APPIMAGE. Without it there is
        // no file to replace, so the same package is refused as an unknown type would be. The
        // block's end restores the variable.
        test::ScopedEnv none("APPIMAGE", QByteArray());
        EXPECT_FALSE(PackageInstaller::canInstall(Kind::appImage));
        const auto error = PackageInstaller::start(update, QCoreApplication::applicationPid());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, "this system has no installer for 99.0.0.0.AppImage");
    }

    test::ScopedEnv appImage("APPIMAGE", QFile::encodeName(running));
    ASSERT_TRUE(PackageInstaller::canInstall(Kind::appImage));
    // The program that is to end first.
    QProcess program;
    // A separate process plays the running program, since the test must outlive the end that
    // start() waits for.
    program.start("sleep", {"60"});
    ASSERT_TRUE(program.waitForStarted());
    EXPECT_EQ(PackageInstaller::start(update, program.processId()), std::nullopt);
    // The swap is complete when start() returns, while the program still runs; only the launch is
    // put off. The execute permission has to be added on the way, as the downloaded file had none.
    EXPECT_EQ(read("Zelvin.AppImage"), read("99.0.0.0.AppImage"));
    EXPECT_TRUE(QFileInfo(running).isExecutable());
    EXPECT_FALSE(QFile::exists(running + ".new"));
    // Not while the program still runs: the new start would only hand over to it.
    test::waitUntil([&] { return QFile::exists(running + ".started"); }, 500);
    // The script names its mark after $0, so "Zelvin.AppImage.started" can only come from the
    // replaced image, not from the copy in the cache.
    EXPECT_FALSE(QFile::exists(running + ".started"));

    program.kill();
    // Reaps the killed child. Until then it is a zombie whose process id still exists, and whoever
    // watches that id could take it for running.
    program.waitForFinished();
    EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(running + ".started"); }, 10000));
}

TEST_F(PackageInstallerTest, ThroughPkexecTheInstallerCountsAsStartedOnlyOnceThePasswordWasGiven)
{
    const QString package = write("99.0.0.0.deb", "package");
    // In the first case exec puts sleep in the script's place under the same process id, as pkexec
    // becomes the command it was allowed to run. The other two exit without ever turning into
    // another program.
    const struct {
        const char* name;
        QByteArray pkexec;
        bool started;
    } cases[] = {
        // pkexec hands its process to the package manager.
        {"password given", "#!/bin/sh\nexec sleep 2\n", true},
        {"prompt closed", "#!/bin/sh\nsleep 0.3\nexit 126\n", false},
        {"not authorised", "#!/bin/sh\nexit 127\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString pkexec = write("pkexec", c.pkexec);
        QFile::setPermissions(pkexec, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        PackageInstaller::setPackageCommandForTest({pkexec, "apt-get", "install", "-y"});
        // The script launches in all three cases, so start() succeeds each time; only
        // whenStarted() tells a granted password from a refused one.
        ASSERT_EQ(PackageInstaller::start(package, QCoreApplication::applicationPid()), std::nullopt);
        EXPECT_EQ(test::run(PackageInstaller::whenStarted()), c.started);
    }
    // Without pkexec in between nothing is waited for.
    PackageInstaller::setPackageCommandForTest({"/bin/true"});
    ASSERT_EQ(PackageInstaller::start(package, QCoreApplication::applicationPid()), std::nullopt);
    EXPECT_TRUE(test::run(PackageInstaller::whenStarted()));

    // Inside single quotes a shell has no escape for the quote itself, so it is closed, an escaped
    // quote added, and reopened: it's becomes 'it'\''s'.
    const QString command = PackageInstaller::manualCommand("/home/u/.cache/it's 99.deb");
    const QString quoted = "'/home/u/.cache/it'\\''s 99.deb'";
    // Either package tool may be named, so the check accepts both commands; the quoting must be
    // the same.
    EXPECT_TRUE(command == "sudo apt-get install -y " + quoted || command == "sudo dpkg -i " + quoted)
        << command.toStdString();
}
