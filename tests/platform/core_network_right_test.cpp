// The core's network right as a normal user's program finds it, and the grant road through polkit,
// with stand-ins for pkexec on PATH that note their arguments and run them (the test runs as root,
// so setcap really writes the capability).
#include "platform/core_network_right.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "support/core_service_launcher.h"
#include "support/small_volume.h"
#include "support/stand_in_pkexec.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

using Lack = CoreNetworkRight::Lack;
using Outcome = CoreNetworkRight::Outcome;

const QString kNormalUser = QStringLiteral("1000");

class CoreNetworkRightTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        setcap = QStandardPaths::findExecutable("setcap", {"/usr/sbin", "/sbin"});
        if (::geteuid() != 0 || setcap.isEmpty())
            GTEST_SKIP() << "setting a file capability needs root and setcap";
        CoreNetworkRight::setUserIdForTest(kNormalUser.toUInt());
        core = writeCore(path());
        QDir().mkpath(file("bin"));
    }

    QString writeCore(const QString& dir, const QByteArray& content = "#!/bin/sh\nexit 0\n") const
    {
        const QString at = QDir(dir).filePath("zelvinService");
        QFile f(at + ".new");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                         QFile::ExeOther);
        // The normal user's own file, as a build or an unpacked download of theirs is.
        EXPECT_EQ(QProcess::execute("chown", {kNormalUser, at + ".new"}), 0);
        // In one step, as an update replaces the file.
        EXPECT_EQ(::rename(QFile::encodeName(at + ".new").constData(), QFile::encodeName(at).constData()), 0);
        return at;
    }

    void standInPkexec(const QByteArray& body) const
    {
        ASSERT_TRUE(test::writeStandInPkexec(file("bin"), body));
    }
    QStringList pkexecArgs() const { return test::standInPkexecArgs(file("bin")); }
    CoreNetworkRight::Grant grant()
    {
        test::ScopedEnv onlyStandIns("PATH", QFile::encodeName(file("bin")));
        return test::run(CoreNetworkRight::grant(core));
    }
    static QString capabilitiesOf(const QString& at)
    {
        QProcess getcap;
        getcap.start(QStandardPaths::findExecutable("getcap", {"/usr/sbin", "/sbin"}), {at});
        getcap.waitForFinished();
        return QString::fromUtf8(getcap.readAllStandardOutput()).trimmed();
    }

    QString setcap;
    QString core;
};

TEST_F(CoreNetworkRightTest, TheRightIsTheCoresFileCapabilityOrRootReadOnEveryAsk)
{
    EXPECT_EQ(CoreNetworkRight::check(core).lack, Lack::noCapability);
    EXPECT_EQ(CoreNetworkRight::check(file("nowhere")).lack, Lack::missingFile);

    const struct {
        const char* capabilities;
        bool held;
    } cases[] = {
        {"cap_net_admin+ep", true},
        {"cap_net_admin,cap_net_bind_service+ep", true},
        // Not effective: the core never raises it itself.
        {"cap_net_admin+p", false},
        {"cap_net_bind_service+ep", false},
        {"cap_net_raw+ep", false},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(QProcess::execute(setcap, {c.capabilities, core}), 0) << c.capabilities;
        EXPECT_EQ(CoreNetworkRight::check(core).held(), c.held) << c.capabilities;
    }

    // The file of another user holds the right for them alone: the core would refuse to run with it.
    ASSERT_EQ(QProcess::execute("chown", {"1001", core}), 0);
    ASSERT_EQ(QProcess::execute(setcap, {"cap_net_admin+ep", core}), 0);
    EXPECT_EQ(CoreNetworkRight::check(core).lack, Lack::grantedToAnother);

    // A program run as root gives its core every right, whatever the file holds.
    CoreNetworkRight::setUserIdForTest(0);
    const CoreNetworkRight::State root = CoreNetworkRight::check(core);
    EXPECT_TRUE(root.held());
    EXPECT_TRUE(root.asRoot);
}

TEST_F(CoreNetworkRightTest, PkexecGivesTheCoreToTheUserAndSetsTheRightInOnePromptAndAReplacedCoreIsNoticed)
{
    standInPkexec("exec \"$@\"\n");
    // Made by root, as a core installed for the whole machine is: the grant gives it to the user.
    ASSERT_EQ(QProcess::execute("chown", {"0", core}), 0);
    const CoreNetworkRight::Grant granted = grant();
    EXPECT_EQ(granted.outcome, Outcome::granted) << granted.detail.toStdString();
    const QString chown = QStandardPaths::findExecutable("chown", {"/usr/bin", "/bin"});
    EXPECT_EQ(pkexecArgs(), (QStringList{"/bin/sh", "-c",
                                         "\"$1\" \"$2\" \"$4\" && exec \"$3\" "
                                         "cap_net_admin,cap_net_bind_service+ep \"$4\"",
                                         "sh", chown, kNormalUser, setcap, core}));
    EXPECT_EQ(QFileInfo(core).ownerId(), kNormalUser.toUInt());
    EXPECT_EQ(granted.ran, pkexecArgs());
    EXPECT_TRUE(granted.manualCommand.isEmpty());
    EXPECT_EQ(capabilitiesOf(core), core + " cap_net_bind_service,cap_net_admin=ep");
    EXPECT_TRUE(CoreNetworkRight::check(core).held());

    // An update puts a new file in its place: the capability went with the old one.
    writeCore(path(), "#!/bin/sh\nexit 1\n");
    EXPECT_EQ(CoreNetworkRight::check(core).lack, Lack::lostByChange);
    EXPECT_EQ(grant().outcome, Outcome::granted);
    EXPECT_TRUE(CoreNetworkRight::check(core).held());
}

TEST_F(CoreNetworkRightTest, WherePolkitCannotHelpTheExactCommandIsGivenForATerminal)
{
    const QString command =
        "sudo chown 1000 '" + core + "' && sudo setcap cap_net_admin,cap_net_bind_service+ep '" + core + "'";
    const struct {
        const char* name;
        QByteArray pkexec;  // empty: none on PATH
        Outcome outcome;
        bool offersCommand;
    } cases[] = {
        {"no pkexec", {}, Outcome::noPkexec, true},
        {"prompt closed", "echo 'Error executing command as another user: Request dismissed' >&2; exit 126\n",
         Outcome::dismissed, false},
        {"not authorised", "echo 'Error executing command as another user: Not authorized' >&2; exit 127\n",
         Outcome::refused, true},
        {"no agent",
         "echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127\n",
         Outcome::noAgent, true},
        {"setcap fails", "echo 'Failed to set capabilities on file' >&2; exit 1\n", Outcome::failed, true},
        // pkexec answered success, yet the file still lacks the right.
        {"nothing set", "exit 0\n", Outcome::failed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file("bin/pkexec"));
        QFile::remove(file("bin/pkexec.args"));
        if (!c.pkexec.isEmpty())
            standInPkexec(c.pkexec);
        const CoreNetworkRight::Grant result = grant();
        EXPECT_EQ(result.outcome, c.outcome) << result.detail.toStdString();
        EXPECT_EQ(result.manualCommand, c.offersCommand ? command : QString());
        EXPECT_EQ(pkexecArgs().isEmpty(), c.pkexec.isEmpty());
        EXPECT_FALSE(CoreNetworkRight::check(core).held());
    }
}

TEST_F(CoreNetworkRightTest, AMountThatStandsInTheWayIsNamedWithTheRemountBeforeSetcap)
{
    const QString dir = file("volume");
    QDir().mkpath(dir);
    test::SmallVolume volume(dir, 1 << 20);  // mounted nosuid
    if (!volume.mounted())
        GTEST_SKIP() << "mounting needs the right to mount";
    core = writeCore(dir);
    standInPkexec("exec \"$@\"\n");

    CoreNetworkRight::Grant result = grant();
    EXPECT_EQ(result.outcome, Outcome::nosuidMount);
    EXPECT_TRUE(result.ran.isEmpty()) << "a capability there would be ignored";
    EXPECT_EQ(result.mountPoint, dir);
    EXPECT_EQ(result.manualCommand, "sudo mount -o remount,suid '" + dir + "' && sudo chown 1000 '" + core +
                                        "' && sudo setcap cap_net_admin,cap_net_bind_service+ep '" + core +
                                        "'");
    // Set by hand all the same, the capability does not count there.
    ASSERT_EQ(QProcess::execute(setcap, {"cap_net_admin+ep", core}), 0);
    EXPECT_EQ(CoreNetworkRight::check(core).lack, Lack::nosuidMount);
    ASSERT_EQ(QProcess::execute(setcap, {"-r", core}), 0);

    ASSERT_TRUE(volume.remountReadOnly());
    result = grant();
    EXPECT_EQ(result.outcome, Outcome::readOnly);
    EXPECT_TRUE(pkexecArgs().isEmpty());
    EXPECT_EQ(result.manualCommand, "sudo mount -o remount,rw '" + dir + "' && sudo chown 1000 '" + core +
                                        "' && sudo setcap cap_net_admin,cap_net_bind_service+ep '" + core +
                                        "'");
}

// The fixture's user (1000) owns the core.
TEST_F(CoreNetworkRightTest, TheCommandQuotesThePathForTheShell)
{
    EXPECT_EQ(CoreNetworkRight::manualCommand("/opt/it's here/zelvinService"),
              "sudo chown 1000 '/opt/it'\\''s here/zelvinService' && "
              "sudo setcap cap_net_admin,cap_net_bind_service+ep '/opt/it'\\''s here/zelvinService'");
}

// Whoever can write the core's file or a folder above it could put their own program there once the
// right is granted: the grant is refused before any prompt, naming the path.
TEST_F(CoreNetworkRightTest, AFileOrFolderOthersCanWriteIsRefusedBeforeThePrompt)
{
    standInPkexec("exec \"$@\"\n");
    const QString folder = file("shared");
    QDir().mkpath(folder);
    const QString inShared = writeCore(folder);
    const auto grantAt = [&](const QString& at) {
        test::ScopedEnv onlyStandIns("PATH", QFile::encodeName(file("bin")));
        return test::run(CoreNetworkRight::grant(at));
    };
    const QFile::Permissions open =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    const struct {
        const char* name;
        QString changed;
        QFile::Permissions mode;
        const char* owner;
        QString named;
    } cases[] = {
        {"folder others write", folder, open | QFile::WriteOther, "0", folder},
        {"folder its group writes", folder, open | QFile::WriteGroup, "0", folder},
        // Sticky, but not root's: its owner may still remove the core and put another one there.
        {"sticky folder of another user", folder, open | QFile::WriteOther, "1001", folder},
        {"file others write", inShared, open | QFile::WriteOther, kNormalUser.toLatin1().constData(),
         inShared},
        {"file of another user", inShared, open, "1001", inShared},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file("bin/pkexec.args"));
        QFile::setPermissions(folder, open);
        QProcess::execute("chown", {"0", folder});
        QFile::setPermissions(inShared, open);
        QProcess::execute("chown", {kNormalUser, inShared});
        ASSERT_TRUE(QFile::setPermissions(c.changed, c.mode));
        ASSERT_EQ(QProcess::execute("chown", {c.owner, c.changed}), 0);
        if (QString(c.name).startsWith("sticky")) {
            ASSERT_EQ(QProcess::execute("chmod", {"+t", folder}), 0);
        }
        const CoreNetworkRight::Grant result = grantAt(inShared);
        EXPECT_EQ(result.outcome, Outcome::writableByOthers);
        EXPECT_EQ(result.detail, c.named);
        EXPECT_TRUE(pkexecArgs().isEmpty()) << "no prompt";
        EXPECT_FALSE(result.manualCommand.isEmpty());
        QProcess::execute("chmod", {"-t", folder});
    }
    // Mended, the same file is granted; /tmp above, root's and sticky, stands in the way of no one.
    QFile::setPermissions(folder, open);
    QProcess::execute("chown", {"0", folder});
    QFile::setPermissions(inShared, open);
    QProcess::execute("chown", {kNormalUser, inShared});
    EXPECT_EQ(CoreNetworkRight::writableByOthers(inShared, kNormalUser.toUInt()), QString());
    EXPECT_EQ(grantAt(inShared).outcome, Outcome::granted);
}

}  // namespace
