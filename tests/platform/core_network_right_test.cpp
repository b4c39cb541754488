// The core's network right as a normal user's program finds it, and the grant road through polkit,
// with stand-ins for pkexec on PATH that note their arguments and run them (the test runs as root,
// so setcap really writes the capability).
#include "platform/core_network_right.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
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

    // A program run as root gives its core every right, whatever the file holds.
    CoreNetworkRight::setUserIdForTest(0);
    const CoreNetworkRight::State root = CoreNetworkRight::check(core);
    EXPECT_TRUE(root.held());
    EXPECT_TRUE(root.asRoot);
}

TEST_F(CoreNetworkRightTest, PkexecRunsSetcapOnTheCoreAndAReplacedCoreIsNoticed)
{
    standInPkexec("exec \"$@\"\n");
    const CoreNetworkRight::Grant granted = grant();
    EXPECT_EQ(granted.outcome, Outcome::granted) << granted.detail.toStdString();
    EXPECT_EQ(pkexecArgs(), (QStringList{setcap, "cap_net_admin,cap_net_bind_service+ep", core}));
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
    const QString command = "sudo setcap cap_net_admin,cap_net_bind_service+ep '" + core + "'";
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
    EXPECT_EQ(result.manualCommand, "sudo mount -o remount,suid '" + dir +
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
    EXPECT_EQ(result.manualCommand, "sudo mount -o remount,rw '" + dir +
                                        "' && sudo setcap cap_net_admin,cap_net_bind_service+ep '" + core +
                                        "'");
}

TEST_F(CoreNetworkRightTest, TheCommandQuotesThePathForTheShell)
{
    EXPECT_EQ(CoreNetworkRight::manualCommand("/opt/it's here/zelvinService"),
              "sudo setcap cap_net_admin,cap_net_bind_service+ep '/opt/it'\\''s here/zelvinService'");
}

}  // namespace
