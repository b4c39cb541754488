// Nothing of one user's is readable or usable by another user of the same machine. The program writes
// what a day of use leaves (its stores, its log, a connect of the real core with its statistics, an
// automatic backup, a restore with its before-restore archive, an export) starting from a profile
// folder an earlier version left open, under a umask that opens everything; then a second process of
// this test executable, run as another user (setpriv) from a copy in a folder it can reach, tries to
// read each of those files. And a core file granted the network right for one user gives another
// user who runs it, with a TUN configuration of their own, no TUN device.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <iostream>
#include <nlohmann/json.hpp>

#include "core/connect_road.h"
#include "core/vpn_service.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "platform/core_network_right.h"
#include "stores/auto_backups.h"
#include "stores/backup_and_sync_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_control_fixture.h"
#include "support/core_service_launcher.h"
#include "support/free_ports.h"
#include "support/other_user.h"
#include "support/recording_road_view.h"
#include "support/wait.h"

namespace {

// The other user, and the one the core file's right is granted to.
constexpr unsigned kOtherUid = 65534;
constexpr unsigned kGrantedUid = 65533;

// What the other user's process is given to read, one path a line, and a file it may read.
constexpr const char* kForeignPathsEnv = "ZELVIN_FOREIGN_PATHS";
constexpr const char* kReadablePathEnv = "ZELVIN_FOREIGN_READABLE";

constexpr QFile::Permissions kOthersBits = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                           QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
constexpr QFile::Permissions kOpen = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                     QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

QString modeText(const QString& at)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(at).constData(), &st) != 0)
        return QStringLiteral("?");
    return QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

// ---- the other user's side

TEST(ForeignUser, DISABLED_ReadsNothingOfTheProgramsFiles)
{
    ASSERT_EQ(::geteuid(), kOtherUid);
    // Where reading is allowed, this process reads: the refusals below are the files' own.
    QFile readable(qEnvironmentVariable(kReadablePathEnv));
    EXPECT_TRUE(readable.open(QIODevice::ReadOnly)) << readable.fileName().toStdString();
    const QStringList paths =
        qEnvironmentVariable(kForeignPathsEnv).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(paths.isEmpty());
    for (const QString& at : paths) {
        QFile f(at);
        EXPECT_FALSE(f.open(QIODevice::ReadOnly)) << "read by another user: " << at.toStdString();
    }
}

// ---- the program's user

class OwnerOnlyFilesTest : public test::CoreControlFixture {
protected:
    void SetUp() override
    {
        CoreControlFixture::SetUp();
        if (HasFatalFailure())
            return;
        setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (::geteuid() != 0 || setpriv.isEmpty())
            GTEST_SKIP() << "needs root and setpriv to act as another user";
        umaskBefore = ::umask(022);
    }
    void TearDown() override
    {
        if (road)
            test::run(road->stop());
        road.reset();
        if (umaskBefore != mode_t(-1))
            ::umask(umaskBefore);
        CoreControlFixture::TearDown();
    }

    // Runs this test executable's case `name` as `uid` with `env` added; answers whether it passed.
    bool runAs(unsigned uid, const char* name, const QProcessEnvironment& extra, QString* output)
    {
        QTemporaryDir reach;
        const QString copy = test::reachableCopyOfThisExecutable(reach);
        if (copy.isEmpty()) {
            *output = QStringLiteral("no copy of the test executable");
            return false;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
        env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
        env.insert(QStringLiteral("HOME"), QDir::tempPath());
        env.insert(extra);
        QProcess user;
        user.setProcessEnvironment(env);
        user.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList command =
            test::asOtherUser(setpriv, uid, copy,
                              {QStringLiteral("--gtest_also_run_disabled_tests"),
                               QStringLiteral("--gtest_filter=") + QLatin1String(name)});
        user.start(command.first(), command.mid(1));
        const bool ended = user.waitForFinished(60000);
        *output = QString::fromUtf8(user.readAll());
        return ended && user.exitStatus() == QProcess::NormalExit && user.exitCode() == 0 &&
               output->contains(QStringLiteral("[  PASSED  ] 1 test"));
    }

    QString setpriv;
    mode_t umaskBefore = mode_t(-1);
    ConnectRoadState state;
    test::RecordingRoadView view;
    std::unique_ptr<ConnectRoad> road;
};

TEST_F(OwnerOnlyFilesTest, AnotherUserReadsNoneOfWhatTheProgramWrote)
{
    // A home folder as Debian makes it, and a profile folder and backup folder an earlier version left
    // open to everyone.
    ASSERT_TRUE(QFile::setPermissions(path(), kOpen));
    ASSERT_TRUE(QDir().mkpath(file(QStringLiteral("backup"))));
    ASSERT_TRUE(QFile::setPermissions(file(QStringLiteral("backup")), kOpen));
    ASSERT_EQ(test::installCoreService(path()), PathUtils::serviceExePath());
    writeTwoServerProfile();
    QSet<QString> theTests;
    for (QDirIterator it(path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        theTests.insert(it.next());
    theTests.remove(file(QStringLiteral("backup")));
    theTests.remove(file(QStringLiteral("zelvin_subscribe.json")));

    // The start, as the program's own makes it.
    FileUtils::ownerOnlyFromCreation();
    ASSERT_TRUE(PathUtils::narrowProfileDirs());
    ASSERT_EQ(Log::init(), std::nullopt);
    Log::w(QStringLiteral("a line of the user's own"));
    test::run(ServerManager::init());
    test::run(VPNService::init());
    auto& settings = SettingManager::getConfig();
    settings.novice = false;
    settings.proxy.auto_set_system_proxy = false;
    settings.statistics.enable = true;
    test::run(SettingManager::save());

    // One connect of the real core, which writes its configuration, its log and the statistics.
    VPNService::onEventStateChanged().add(
        [this](VpnServiceState value, const VpnServiceStateMap&) { state.serviceState = value; });
    road = std::make_unique<ConnectRoad>(state, view);
    road->useAsCurrent(firstStoredServer());
    const auto connectError = test::run(road->start());
    ASSERT_FALSE(connectError) << connectError->message.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return state.serviceState == VpnServiceState::connected; }, 30000));
    ASSERT_TRUE(test::waitUntil([] { return QFileInfo::exists(PathUtils::statisticsDBFilePath()); }, 20000));
    test::run(road->stop());
    ASSERT_TRUE(test::waitUntil([&] { return state.serviceState == VpnServiceState::disconnected; }));

    // The automatic backup, a restore of it with its before-restore archive, and an export to a folder
    // of the user's that others may enter.
    const QString autoBackup = AutoBackups::pathFor(QDate::currentDate());
    const auto backedUp = test::run(ServerManager::backupToZip({}, autoBackup));
    ASSERT_FALSE(backedUp) << backedUp->message.toStdString();
    QSet<QString> members;
    for (const QString& name :
         BackupAndSyncUtils::getFileNamesFromList(BackupAndSyncUtils::getZipFileNameList()))
        members.insert(name.toLower());
    const ServerManager::RestoreOutcome restored =
        test::run(ServerManager::restoreFromZip(autoBackup, std::nullopt, members));
    ASSERT_FALSE(restored.error) << restored.error->message.toStdString();
    QTemporaryDir documents;
    ASSERT_TRUE(documents.isValid() && QFile::setPermissions(documents.path(), kOpen));
    const QString exported = documents.filePath(QStringLiteral("export.zip"));
    const auto exportError = test::run(ServerManager::backupToZip({}, exported));
    ASSERT_FALSE(exportError) << exportError->message.toStdString();

    // What the program made: every folder and file of it owner-only.
    QStringList written{exported};
    QStringList modes{modeText(path()) + QStringLiteral(" ") + path()};
    for (QDirIterator it(path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString at = it.next();
        if (theTests.contains(at))
            continue;
        modes << modeText(at) + QStringLiteral(" ") + QDir(path()).relativeFilePath(at);
        EXPECT_EQ(QFile::permissions(at) & kOthersBits, QFile::Permissions()) << at.toStdString();
        if (it.fileInfo().isFile())
            written << at;
    }
    std::cout << modes.join(QLatin1Char('\n')).toStdString() << "\n"
              << modeText(exported).toStdString() << " export\n";
    for (const QString& expected :
         {PathUtils::settingFilePath(), PathUtils::subscribeFilePath(), PathUtils::logFilePath(),
          PathUtils::statisticsDBFilePath(), autoBackup, restored.keptBackup})
        EXPECT_TRUE(written.contains(expected)) << expected.toStdString();

    // The other user tries each file itself, with the folders above opened as a careless chmod would:
    // the files' own modes must refuse.
    for (QDirIterator it(path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        QFile::setPermissions(it.next(), kOpen);
    QFile::setPermissions(path(), kOpen);
    const QString readable = documents.filePath(QStringLiteral("readable.txt"));
    {
        QFile f(readable);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("anyone");
    }
    ASSERT_TRUE(QFile::setPermissions(readable, kOpen));
    QProcessEnvironment env;
    env.insert(QString::fromLatin1(kForeignPathsEnv), written.join(QLatin1Char('\n')));
    env.insert(QString::fromLatin1(kReadablePathEnv), readable);
    QString output;
    EXPECT_TRUE(runAs(kOtherUid, "ForeignUser.DISABLED_ReadsNothingOfTheProgramsFiles", env, &output))
        << output.toStdString();
}

// The core file granted for one user (their own file, holding the capability), run by another with a
// TUN configuration of theirs, refuses before it does anything; the same file run by its owner makes
// the device, so the configuration would have made one.
TEST_F(OwnerOnlyFilesTest, ACoreGrantedToOneUserMakesNoTunDeviceForAnother)
{
    if (qEnvironmentVariableIsEmpty("ZELVIN_PRIVATE_NETNS"))
        GTEST_SKIP() << "makes TUN devices only in a private network namespace";
    const QString setcap = QStandardPaths::findExecutable(QStringLiteral("setcap"), {"/usr/sbin", "/sbin"});
    if (setcap.isEmpty())
        GTEST_SKIP() << "needs setcap";
    QTemporaryDir coreDir;
    ASSERT_TRUE(coreDir.isValid() && QFile::setPermissions(coreDir.path(), kOpen));
    const QString core = test::installCoreService(coreDir.path());
    ASSERT_FALSE(core.isEmpty());
    ASSERT_TRUE(QFile::setPermissions(core, kOpen));
    // As the grant leaves it: the granting user's file, then the capability.
    ASSERT_EQ(QProcess::execute(QStringLiteral("chown"), {QString::number(kGrantedUid), core}), 0);
    ASSERT_EQ(QProcess::execute(setcap, {CoreNetworkRight::kCapabilities, core}), 0);

    const auto runCore = [&](unsigned uid, const QString& device, QString* output) {
        QTemporaryDir work;
        EXPECT_TRUE(work.isValid());
        const nlohmann::ordered_json tun = {{"log", nlohmann::ordered_json::object()},
                                            {"inbounds",
                                             {{{"type", "tun"},
                                               {"tag", "tun_in"},
                                               {"interface_name", device.toStdString()},
                                               {"address", {"172.19.0.1/30"}},
                                               {"mtu", 9000},
                                               {"auto_route", false},
                                               {"stack", "gvisor"}}}},
                                            {"outbounds", {{{"type", "direct"}, {"tag", "direct_out"}}}},
                                            {"route", {{"final", "direct_out"}}}};
        const test::StandInFiles files =
            test::writeStandInFiles(work.path(), test::freeLoopbackPort(), QStringLiteral("0123456789abcdef"),
                                    QByteArray::fromStdString(tun.dump(2)));
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QString::number(uid), work.path()});
        QTcpServer readiness;
        EXPECT_TRUE(readiness.listen(QHostAddress::LocalHost, 0));
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        test::startWithOpenTunDevice(
            process, work.path(),
            test::asOtherUser(
                setpriv, uid, core,
                {QStringLiteral("run2"), QStringLiteral("--service-config=") + files.serviceConfigPath,
                 QStringLiteral("--service-http-port=") + QString::number(test::freeLoopbackPort()),
                 QStringLiteral("--connected-port=") + QString::number(readiness.serverPort())}));
        EXPECT_TRUE(process.waitForStarted());
        const auto deviceThere = [&device] {
            QProcess ip;
            ip.start(QStringLiteral("ip"),
                     {QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show")});
            ip.waitForFinished();
            return QString::fromUtf8(ip.readAllStandardOutput())
                .contains(QStringLiteral(": ") + device + QLatin1Char(':'));
        };
        const bool made =
            test::waitUntil([&] { return deviceThere() || process.state() == QProcess::NotRunning; },
                            20000) &&
            deviceThere();
        process.kill();
        process.waitForFinished(5000);
        *output = QString::fromUtf8(process.readAll());
        return made;
    };

    QString output;
    EXPECT_FALSE(runCore(kOtherUid, QStringLiteral("zvother0"), &output)) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("granted to user %1").arg(kGrantedUid)))
        << output.toStdString();
    EXPECT_TRUE(runCore(kGrantedUid, QStringLiteral("zvowner0"), &output)) << output.toStdString();
}

}  // namespace
