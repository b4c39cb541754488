// TUN mode for a normal user: the program's connect road runs in a second process of this test
// executable under an unprivileged user id (setpriv), with the real core service, in the private
// network namespace ctest gives this test. This process (root) holds the world around it: a web
// server on the far side of a veth pair, the proxy server, and a copy of the core it gives the network
// capability or not. The address the download goes to exists nowhere: only the TUN interface, the
// core and the server (which sends it on to the far side) bring a request there.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/connect_road.h"
#include "core/tun_right_texts.h"
#include "core/vpn_service.h"
#include "core/vpn_service/process_list.h"
#include "core/vpn_service/vpn_service_desktop.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "platform/core_network_right.h"
#include "platform/tun_interface.h"
#include "screens/home/home_live_cards.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_control_fixture.h"
#include "support/core_service_launcher.h"
#include "support/fetch.h"
#include "support/http_stub_server.h"
#include "support/network_pair.h"
#include "support/reachable_copy.h"
#include "support/recording_road_view.h"
#include "support/wait.h"

namespace {

const QString kUserTunHiddenAddress = QStringLiteral("203.0.113.78");
constexpr const char* kNormalUid = "65534";

// What the user process is told by the test that starts it.
constexpr const char* kCoreDirEnv = "ZELVIN_TUN_USER_CORE_DIR";
constexpr const char* kPeerPortEnv = "ZELVIN_TUN_USER_PEER_PORT";
constexpr const char* kMarkDirEnv = "ZELVIN_TUN_USER_MARKS";
constexpr const char* kExpectEnv = "ZELVIN_TUN_USER_EXPECT";

QString userMarkPath(const char* name)
{
    return QDir(qEnvironmentVariable(kMarkDirEnv)).filePath(QString::fromLatin1(name));
}

void userMark(const char* name, const QByteArray& content = "1")
{
    QFile f(userMarkPath(name));
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
}

// The local ports of the settings, in one line: a later run of the program takes the same.
QList<int*> settingPorts(SettingConfig& config)
{
    auto& proxy = config.proxy;
    return {&proxy.mixed_port,
            &proxy.mixed_direct_port,
            &proxy.mixed_forword_port,
            &proxy.mixed_net_share_port,
            &proxy.mixed_forword_net_share_port,
            &proxy.control_port,
            &proxy.cluster_port,
            &config.html_board_port};
}

// Every file below `dir` with its content: what a refused connect must leave as it was.
QMap<QString, QByteArray> userStoredFiles(const QString& dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString at = it.next();
        QFile f(at);
        files.insert(at, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)"));
    }
    return files;
}

// ---- the user's side: the program, run by the test below as an unprivileged user

class TunAsNormalUser : public test::CoreControlFixture {
protected:
    void SetUp() override
    {
        CoreControlFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NE(::geteuid(), 0u) << "runs as a normal user";
        // The program's folder is the test's, with the core as the test prepared it.
        PathUtils::setExeDirForTest(qEnvironmentVariable(kCoreDirEnv));
        test::run(ServerManager::init());
        test::run(VPNService::init());
        writeFile(QStringLiteral("links.txt"),
                  test::NetworkPair::serverLink(qEnvironmentVariableIntValue(kPeerPortEnv)));
        const auto added = test::run(ServerManager::addLocalConfig(
            QStringLiteral("links"), file(QStringLiteral("links.txt")), {}, false, false));
        ASSERT_FALSE(added.has_value()) << added->message.toStdString();

        auto& settings = SettingManager::getConfig();
        // A run after a killed one listens where that one did.
        if (QFile ports(userMarkPath("ports")); ports.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> numbers = ports.readAll().split(' ');
            const QList<int*> fields = settingPorts(settings);
            ASSERT_EQ(numbers.size(), fields.size());
            for (qsizetype i = 0; i < fields.size(); ++i)
                *fields[i] = numbers[i].toInt();
        }
        settings.novice = false;
        settings.proxy.auto_set_system_proxy = false;
        settings.tun.enable = true;
        test::run(SettingManager::save());
        VPNService::onEventStateChanged().add(
            [this](VpnServiceState value, const VpnServiceStateMap&) { state.serviceState = value; });
        road = std::make_unique<ConnectRoad>(state, view);
        const ProxyConfigPtr server = firstStoredServer();
        ASSERT_TRUE(server);
        road->useAsCurrent(server);
    }
    void TearDown() override
    {
        if (road)
            test::run(road->stop());
        road.reset();
        CoreControlFixture::TearDown();
    }

    void connectAndStop()
    {
        const auto error = test::run(road->start());
        ASSERT_FALSE(error) << error->message.toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return state.serviceState == VpnServiceState::connected; }, 30000));
    }

    ConnectRoadState state;
    test::RecordingRoadView view;
    std::unique_ptr<ConnectRoad> road;
};

TEST_F(TunAsNormalUser, DISABLED_ConnectRoad)
{
    const auto texts = LocaleSettings::instance().translations();
    // The start-up (the fixture's `VPNService::init`) has looked at what a killed core left.
    // The home's TUN card, as the page builds it, says what the start found: its text and its tip.
    const auto cardSays = [] {
        const TunCard card(HomeWidgetSwitchOptions{});
        const auto* text = card.findChild<QLabel*>(QStringLiteral("switchText"));
        return text ? QStringList{text->text(), text->toolTip()} : QStringList();
    };
    if (qgetenv(kExpectEnv) == "leftovers-stay") {
        EXPECT_TRUE(VPNService::tunRulesLeft()) << "TUN is not in force while the rules stay";
        EXPECT_EQ(cardSays(), (QStringList{texts->tunRight.notInForce(), texts->tunRight.rulesLeftTips()}));
        return;
    }
    if (qgetenv(kExpectEnv) == "leftovers-removed") {
        EXPECT_FALSE(VPNService::tunRulesLeft());
        EXPECT_EQ(cardSays(), (QStringList{texts->meta.enable(), QString()}));
        return;
    }
    if (qgetenv(kExpectEnv) == "refused") {
        const QMap<QString, QByteArray> before = userStoredFiles(path());
        const QString refusal = texts->tunRight.connectRefused({.p = texts->tunRight.missing()});
        const auto error = test::run(road->start());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, refusal);
        EXPECT_EQ(view.shown, QStringList{"tun choice: " + refusal});
        EXPECT_EQ(state.serviceState, VpnServiceState::disconnected);
        EXPECT_LE(VpnServiceDesktop::processIdForTest(), 0) << "no core was started";
        EXPECT_EQ(userStoredFiles(path()), before) << "nothing stored changed";
        EXPECT_TRUE(SettingManager::getConfig().tun.enable);

        // The user's other choice: connected, without TUN, and told so where TUN is shown.
        view.tunChoice = ConnectRoad::View::TunChoice::withoutTun;
        connectAndStop();
        if (HasFatalFailure())
            return;
        EXPECT_FALSE(VPNService::getTunMode());
        EXPECT_TRUE(VPNService::tunWantedWithoutRight());
        test::run(road->stop());
        return;
    }

    connectAndStop();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(VPNService::getTunMode());
    EXPECT_EQ(view.shown.filter("tun choice").size(), 0) << view.shown.join('\n').toStdString();
    if (qgetenv(kExpectEnv) == "killed") {
        // The test kills this process now; the core must not outlive it.
        QByteArrayList ports;
        for (const int* port : settingPorts(SettingManager::getConfig()))
            ports << QByteArray::number(*port);
        userMark("ports", ports.join(' '));
        // The capable core hides its links from its own user, yet the leftover look knows it for this
        // program's and this user's by what stays readable.
        const auto corePid = quint32(VpnServiceDesktop::processIdForTest());
        const QString coreExe = QFileInfo(PathUtils::serviceExePath()).absoluteFilePath();
        // This process is killed, not ended: what it saw goes into a mark.
        QByteArrayList look;
        look << (processExePath(corePid).isEmpty() ? "hidden" : "visible")
             << (processRuns(corePid, coreExe) ? "runs" : "-")
             << (processesRunning(coreExe).contains(corePid) ? "listed" : "-")
             << (processOwner(corePid) == qint64(::geteuid()) ? "owned" : "-");
        userMark("look", look.join(' '));
        userMark("core", QByteArray::number(corePid));
        userMark("connected");
        test::waitUntil([] { return false; }, 120000);
        ADD_FAILURE() << "the test did not kill the program";
        return;
    }
    userMark("connected");
    // The test downloads meanwhile, as a program that knows of no proxy.
    EXPECT_TRUE(test::waitUntil([] { return QFile::exists(userMarkPath("downloaded")); }, 60000));
    test::run(road->stop());
    EXPECT_TRUE(test::waitUntil([&] { return state.serviceState == VpnServiceState::disconnected; }));
    EXPECT_FALSE(view.shown.join('\n').contains("alert:")) << view.shown.join('\n').toStdString();
}

// ---- the test: root, holding the network, the server and the core's file

class TunForNormalUserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString why = test::NetworkPair::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        setcap = QStandardPaths::findExecutable("setcap", {"/usr/sbin", "/sbin"});
        setpriv = QStandardPaths::findExecutable("setpriv");
        if (setcap.isEmpty() || setpriv.isEmpty())
            GTEST_SKIP() << "needs setcap and setpriv";
        ASSERT_TRUE(coreDir.isValid() && marks.isValid() && peerDir.isValid());
        // The build may lie where the user cannot enter: the user runs copies.
        ASSERT_TRUE(reachable.make({QStringLiteral("zelvinServiceStandIn")}))
            << reachable.error.toStdString();
        // The user reads the program's folder and writes the marks.
        QFile::setPermissions(coreDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(marks.path(), QFile::permissions(marks.path()) | QFile::WriteOther |
                                                QFile::ReadOther | QFile::ExeOther);
        core = test::installCoreService(coreDir.path());
        ASSERT_FALSE(core.isEmpty());
        QFile::setPermissions(core, QFile::permissions(coreDir.path()));
        for (const QString& dir : {QStringLiteral("data"), QStringLiteral("data/ui")}) {
            QDir(coreDir.path()).mkpath(dir);
            QFile::setPermissions(coreDir.filePath(dir), QFile::permissions(coreDir.path()));
        }
        const QString opened = pair.open();
        ASSERT_TRUE(opened.isEmpty()) << opened.toStdString();

        body = QByteArray(128 * 1024, 'u');
        web = std::make_unique<test::HttpStubServer>([this](const test::StubRequest&) {
            test::StubResponse response;
            response.body = body;
            return response;
        });
        bool listening = false;
        pair.inFar([&] { listening = web->listen(0, QHostAddress::AnyIPv4); });
        ASSERT_TRUE(listening);

        peerPort = test::freeLoopbackPort();
        ASSERT_TRUE(
            peer.start(peerDir.path(), test::NetworkPair::serverConfig(peerPort, kUserTunHiddenAddress)))
            << peer.standardError().toStdString();
    }

    // Starts the program's side as the unprivileged user.
    void startUser(const char* expect)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The whole case in that process, not a shard of it.
        env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
        env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
        env.insert(QStringLiteral("HOME"), marks.path());
        env.insert(QString::fromLatin1(kCoreDirEnv), coreDir.path());
        env.insert(QString::fromLatin1(kPeerPortEnv), QString::number(peerPort));
        env.insert(QString::fromLatin1(kMarkDirEnv), marks.path());
        env.insert(QString::fromLatin1(kExpectEnv), QString::fromLatin1(expect));
        reachable.addTo(env);
        user.setProcessEnvironment(env);
        user.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList asUser{setpriv,
                                 QStringLiteral("--reuid=") + kNormalUid,
                                 QStringLiteral("--regid=") + kNormalUid,
                                 QStringLiteral("--clear-groups"),
                                 QStringLiteral("--"),
                                 reachable.executable(),
                                 QStringLiteral("--gtest_also_run_disabled_tests"),
                                 QStringLiteral("--gtest_filter=TunAsNormalUser.DISABLED_ConnectRoad")};
        // A desktop lets everyone open the TUN device (creating an interface is what needs the right);
        // where this machine keeps it for root, the user's process sees one that is open to all, in a
        // mount namespace of its own.
        if ((QFileInfo(QStringLiteral("/dev/net/tun")).permissions() & QFile::WriteOther) == 0) {
            const QString node = coreDir.filePath(QStringLiteral("tun-device"));
            QFile::remove(node);  // an earlier start's
            user.start(QStringLiteral("unshare"),
                       QStringList{QStringLiteral("-m"), QStringLiteral("--"), QStringLiteral("sh"),
                                   QStringLiteral("-c"),
                                   QStringLiteral("mknod \"$0\" c 10 200 && chmod 666 \"$0\" && "
                                                  "mount --bind \"$0\" /dev/net/tun && exec \"$@\""),
                                   node} +
                           asUser);
        } else {
            user.start(asUser.first(), asUser.mid(1));
        }
        ASSERT_TRUE(user.waitForStarted());
    }
    // Waits for the user's side to end and answers whether its case passed; its output goes into the
    // failure message.
    bool userPassed()
    {
        test::waitUntil([&] { return user.state() == QProcess::NotRunning; }, 120000);
        output = QString::fromUtf8(user.readAll());
        return user.state() == QProcess::NotRunning && user.exitStatus() == QProcess::NormalExit &&
               user.exitCode() == 0 && output.contains("[  PASSED  ] 1 test");
    }

    QByteArray downloadFromHiddenAddress(QString* error)
    {
        return test::fetch(
            QUrl(QStringLiteral("http://%1:%2/body").arg(kUserTunHiddenAddress).arg(web->port())),
            QNetworkProxy::NoProxy, error);
    }

    // Whether the user's side is still at it, or has finished with a word.
    bool userWaitsFor(const char* mark, int ms = 60000)
    {
        return test::waitUntil(
                   [&] {
                       return QFile::exists(marks.filePath(mark)) || user.state() == QProcess::NotRunning;
                   },
                   ms) &&
               QFile::exists(marks.filePath(mark));
    }
    QByteArray markText(const char* name)
    {
        QFile f(marks.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Rules and routes of the core's range and table, and whether a TUN interface of the program is up.
    static bool coreRoutingLeft()
    {
        const TunInterface::Cleanup found = TunInterface::findLeftovers();
        return found.rules + found.routes > 0 || TunInterface::programTunUp();
    }

    // Granted as the grant does it: the user's own file, then the capability.
    void grantAsTheGrantDoes()
    {
        ASSERT_EQ(QProcess::execute("chown", {kNormalUid, core}), 0);
        ASSERT_EQ(QProcess::execute(setcap, {CoreNetworkRight::kCapabilities, core}), 0);
    }

    QString setcap;
    QString setpriv;
    test::ReachableCopy reachable;
    QTemporaryDir coreDir;
    QTemporaryDir marks;
    QTemporaryDir peerDir;
    QString core;
    test::NetworkPair pair;
    QByteArray body;
    std::unique_ptr<test::HttpStubServer> web;
    int peerPort = 0;
    test::TestPeer peer;
    QProcess user;
    QString output;
};

TEST_F(TunForNormalUserTest, WithoutTheCapabilityTheConnectIsRefusedAndNothingStoredChanges)
{
    const QString before = test::NetworkPair::routingSnapshot();
    startUser("refused");
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(userPassed()) << output.toStdString();
    EXPECT_EQ(test::NetworkPair::routingSnapshot().toStdString(), before.toStdString());
}

TEST_F(TunForNormalUserTest, WithTheCapabilityTunCarriesAProgramWithoutProxySettingsAndTheStopLeavesNoTrace)
{
    grantAsTheGrantDoes();
    if (HasFatalFailure())
        return;
    const QString before = test::NetworkPair::routingSnapshot();
    QString error;
    startUser("tun");
    if (HasFatalFailure())
        return;
    const bool connected = test::waitUntil(
        [&] { return QFile::exists(marks.filePath("connected")) || user.state() == QProcess::NotRunning; },
        60000);
    ASSERT_TRUE(connected && QFile::exists(marks.filePath("connected")))
        << QString::fromUtf8(user.readAll()).toStdString();
    const QByteArray received = downloadFromHiddenAddress(&error);
    EXPECT_EQ(received.size(), body.size()) << error.toStdString();
    EXPECT_EQ(web->requests().size(), 1) << "the request reached the far side through the server";
    {
        QFile f(marks.filePath("downloaded"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(userPassed()) << output.toStdString();
    EXPECT_EQ(test::NetworkPair::routingSnapshot().toStdString(), before.toStdString());
}

// The program killed while connected with TUN: the capable core, which lost the parent-death signal at
// its exec, notices by itself and takes its interface and rules with it; the next start finds the same
// ports free and connects with TUN again.
TEST_F(TunForNormalUserTest, WithTheCapabilityAKilledProgramTakesItsCoreAndItsRulesWithIt)
{
    grantAsTheGrantDoes();
    if (HasFatalFailure())
        return;
    const QString before = test::NetworkPair::routingSnapshot();
    startUser("killed");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(userWaitsFor("connected")) << QString::fromUtf8(user.readAll()).toStdString();
    const quint32 corePid = markText("core").toUInt();
    ASSERT_GT(corePid, 0u);
    ASSERT_TRUE(processAlive(corePid));
    ASSERT_TRUE(coreRoutingLeft()) << "the core runs with TUN";
    // The leftover look as the user: the core's links are hidden, and it is still known for the
    // program's core and the user's.
    EXPECT_EQ(markText("look"), "hidden runs listed owned");

    ::kill(pid_t(user.processId()), SIGKILL);
    ASSERT_TRUE(user.waitForFinished(5000));
    EXPECT_TRUE(test::waitUntil([&] { return !processAlive(corePid); }, 2000)) << "the core is gone";
    EXPECT_TRUE(test::waitUntil([] { return !coreRoutingLeft(); }, 5000))
        << test::NetworkPair::routingSnapshot().toStdString();
    EXPECT_EQ(test::NetworkPair::routingSnapshot().toStdString(), before.toStdString());

    // The next start, on the ports of the killed one.
    QFile::remove(marks.filePath("connected"));
    startUser("tun");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(userWaitsFor("connected")) << QString::fromUtf8(user.readAll()).toStdString();
    QString error;
    EXPECT_EQ(downloadFromHiddenAddress(&error).size(), body.size()) << error.toStdString();
    {
        QFile f(marks.filePath("downloaded"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(userPassed()) << output.toStdString();
    EXPECT_EQ(test::NetworkPair::routingSnapshot().toStdString(), before.toStdString());
}

// What a killed TUN core left (its rule range, its table) goes at the program's next start, before any
// connect, through the core's file, which holds the right the window lacks. Without the right they stay,
// and the program says TUN is not in force.
TEST_F(TunForNormalUserTest, RulesAKilledCoreLeftGoAtTheNextStartThroughTheCoresRight)
{
    const QString before = test::NetworkPair::routingSnapshot();
    for (const QStringList& step :
         QList<QStringList>{{"-4", "rule", "add", "pref", "9001", "lookup", "2022"},
                            {"-4", "route", "add", "10.56.0.0/24", "dev", "lo", "table", "2022"}})
        test::NetworkPair::ip(step);
    ASSERT_NE(test::NetworkPair::routingSnapshot(), before);

    startUser("leftovers-stay");
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(userPassed()) << output.toStdString();
    EXPECT_NE(test::NetworkPair::routingSnapshot(), before);

    grantAsTheGrantDoes();
    if (HasFatalFailure())
        return;
    startUser("leftovers-removed");
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(userPassed()) << output.toStdString();
    EXPECT_EQ(test::NetworkPair::routingSnapshot().toStdString(), before.toStdString());
}

}  // namespace
