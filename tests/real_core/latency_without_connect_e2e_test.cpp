// Server latency checks over the real core service, started from the server selection screen by a
// user who did not connect: the core runs for the checks alone and the user stays disconnected in
// every way they could see, unless they connect while the checks run; a server that cannot be reached
// says why, on its row and on the home card.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QHash>
#include <QHelpEvent>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QToolTip>

#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "screens/home/server_select_card.h"
#include "screens/home/server_select_screen.h"
#include "screens/home/server_select_view.h"
#include "screens/net_check_fixture.h"
#include "support/http_stub_server.h"
#include "ui/latency_label.h"

namespace {

class LatencyWithoutConnectTest : public NetCheckFixture {
protected:
    void beforeHome() override
    {
        NetCheckFixture::beforeHome();
        ASSERT_EQ(test::installCoreService(PathUtils::exeDir()), PathUtils::serviceExePath());
        // The address the core fetches through each server; slow enough that a check is still running
        // when the user acts.
        probe = std::make_unique<test::HttpStubServer>([this](const test::StubRequest&) {
            test::StubResponse response;
            response.status = 204;
            response.reason = "No Content";
            response.delayMs = probeDelayMs;
            return response;
        });
        ASSERT_TRUE(probe->listen());
        const int socks = test::freeLoopbackPort();
        ASSERT_TRUE(peer.startSocks(path(), socks)) << peer.standardError().toStdString();
        deadPort = test::freeLoopbackPort();
        writeFile(
            QStringLiteral("zelvin_subscribe.json"),
            QStringLiteral(R"({"items":[{"groupid":"p1","type":"singbox","remark":"one","servers":[%1]}]})")
                .arg(servers(socks))
                .toUtf8());
        ServerManager::getConfig().items.clear();
        test::run(ServerManager::loadServerConfig());
        SettingConfig& settings = SettingManager::getConfig();
        settings.novice = false;
        settings.proxy.auto_set_system_proxy = true;
        settings.url_test = QString::fromLatin1(probe->baseUrl()) + QStringLiteral("/generate_204");
    }

    // The profile's servers as the store holds them, the peer's SOCKS port given.
    virtual QString servers(int socks) const
    {
        // "DE 03" points at a port nobody listens on: its check fails, and says why.
        return QStringLiteral(R"({"type":"socks","tag":"HK 01","server":"127.0.0.1","server_port":%1},
                                 {"type":"socks","tag":"JP 02","server":"127.0.0.1","server_port":%1},
                                 {"type":"socks","tag":"DE 03","server":"127.0.0.1","server_port":%2})")
            .arg(socks)
            .arg(deadPort);
    }

    // The home screen's server card opens the selection, whose lightning checks every server.
    void checkAllServers()
    {
        test::click(home->findChild<ServerSelectCard*>());
        ASSERT_TRUE(
            test::waitUntil([&] { return harness.topName() == QStringLiteral("ServerSelectScreen"); }));
        auto* all =
            navigator->topRoute()->widget->findChild<QAbstractButton*>(QStringLiteral("testAllButton"));
        ASSERT_NE(all, nullptr);
        ASSERT_TRUE(test::waitUntil([&] {
            test::drainPostedEvents();
            return all->isVisible() && all->isEnabled();
        }));
        test::click(all);
    }

    QString latencyOf(const QString& tag) const
    {
        const auto server = ServerManager::getConfig().getByTag(tag);
        return server ? server->latency() : QString();
    }
    bool measured() const
    {
        bool whole = false;
        for (const QString& tag : {QStringLiteral("HK 01"), QStringLiteral("JP 02")}) {
            latencyOf(tag).toInt(&whole);
            if (!whole)
                return false;
        }
        return true;
    }

    // Everything the user could take for a connection, looked at on every turn of a wait.
    struct Seen {
        bool connectedLabel = false;
        bool systemProxy = false;
        bool polls = false;
    };
    void look(Seen& seen)
    {
        const QString connected = LocaleSettings::instance().translations()->meta.connected();
        seen.connectedLabel = seen.connectedLabel || stateText() == connected;
        seen.systemProxy = seen.systemProxy || native->systemProxy().enabled;
        seen.polls = seen.polls || home->polls().serviceTimerActive() || home->polls().currentTimerActive();
    }

    std::unique_ptr<test::HttpStubServer> probe;
    int probeDelayMs = 0;
    int deadPort = 0;
    test::TestPeer peer;
};

TEST_F(LatencyWithoutConnectTest, ChecksRunOverACoreTheUserNeverSeesAndThatEndsWithThem)
{
    checkAllServers();
    Seen seen;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            look(seen);
            return measured() && VpnServicePlugin::currentState() == VpnServiceState::disconnected &&
                   !ServerManager::hasTestOutboundServer();
        },
        30000))
        << latencyOf("HK 01").toStdString() << " / " << latencyOf("JP 02").toStdString() << ", core "
        << toText(VpnServicePlugin::currentState()).toStdString() << ", routes "
        << navigator->routeNames().join(',').toStdString() << "\n"
        << readFile(QStringLiteral("app.log")).right(3000).toStdString();
    EXPECT_GT(probe->requests().size(), 0) << "the core fetched the address through the servers";

    EXPECT_FALSE(seen.connectedLabel);
    EXPECT_FALSE(seen.systemProxy);
    EXPECT_FALSE(seen.polls) << "no run time or traffic of a connection";
    EXPECT_FALSE(statesSeen.contains(VpnServiceState::connecting) ||
                 statesSeen.contains(VpnServiceState::connected))
        << "the state listeners heard nothing of the run";
    EXPECT_FALSE(trayConnected.contains(true));
    EXPECT_FALSE(VPNService::quietRun());
    EXPECT_FALSE(test::run(VPNService::getStarted()));
    harness.grabBoth(QStringLiteral("server_select_after_latency_without_connect"));

    // The home page still offers the connect, and it works as ever.
    navigator->backFrom(navigator->topRoute()->widget.data());
    ASSERT_TRUE(test::waitUntil([&] { return harness.topName() == QStringLiteral("HomeScreen"); }));
    test::click(connectButton());
    ASSERT_TRUE(test::waitUntil([&] { return native->systemProxy().enabled; }, 30000))
        << stateText().toStdString();
    EXPECT_TRUE(test::run(VPNService::getStarted()));
}

TEST_F(LatencyWithoutConnectTest, ConnectingWhileChecksRunMakesTheirCoreTheUsersConnection)
{
    probeDelayMs = 1500;
    checkAllServers();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return VpnServicePlugin::currentState() == VpnServiceState::connected &&
                   ServerManager::hasTestOutboundServer();
        },
        30000));
    Seen before;
    look(before);
    EXPECT_FALSE(before.connectedLabel || before.systemProxy || before.polls);

    navigator->backFrom(navigator->topRoute()->widget.data());
    ASSERT_TRUE(test::waitUntil([&] { return harness.topName() == QStringLiteral("HomeScreen"); }));
    test::click(connectButton());
    const QString connected = LocaleSettings::instance().translations()->meta.connected();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return stateText() == connected && native->systemProxy().enabled &&
                   home->polls().serviceTimerActive();
        },
        20000))
        << stateText().toStdString();
    EXPECT_TRUE(ServerManager::hasTestOutboundServer()) << "the checks went on over the same core";
    EXPECT_TRUE(trayConnected.contains(true));
    grabBoth(QStringLiteral("home_connected_during_latency"));

    // The checks end; the connection the user asked for stays.
    ASSERT_TRUE(test::waitUntil([&] { return measured() && !ServerManager::hasTestOutboundServer(); }, 30000))
        << latencyOf("HK 01").toStdString();
    test::drainPostedEvents();
    EXPECT_EQ(VpnServicePlugin::currentState(), VpnServiceState::connected);
    EXPECT_EQ(stateText(), connected);
    EXPECT_TRUE(native->systemProxy().enabled);

    test::click(connectButton());
    ASSERT_TRUE(test::waitUntil(
        [&] { return VpnServicePlugin::currentState() == VpnServiceState::disconnected; }, 20000));
    EXPECT_FALSE(native->systemProxy().enabled);
}

TEST_F(LatencyWithoutConnectTest, AFailedCheckSaysWhyOnItsRowAndOnTheHomeCard)
{
    checkAllServers();
    bool whole = false;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            latencyOf(QStringLiteral("DE 03")).toInt(&whole);
            return measured() && !whole && !ServerManager::hasTestOutboundServer();
        },
        30000))
        << latencyOf("DE 03").toStdString();
    const QString reason = latencyOf(QStringLiteral("DE 03"));
    EXPECT_FALSE(reason.trimmed().isEmpty());
    const auto texts = LocaleSettings::instance().translations();
    const QString told = texts->meta.latencyFailed({.p = reason.simplified()});

    // The pointer on the red mark of the failed row finds the core's reason; a measured row has no tip.
    auto* screen = qobject_cast<ServerSelectScreen*>(navigator->topRoute()->widget.data());
    ASSERT_NE(screen, nullptr);
    const auto rowOf = [&](const QString& tag) {
        return screen->model().findIf([&](const ServerSelectRow& r) {
            return r.kind == ServerSelectRowKind::server && r.server->tag() == tag;
        });
    };
    if (rowOf(QStringLiteral("DE 03")) < 0) {
        const int profile = screen->model().findIf([](const ServerSelectRow& r) {
            return r.kind == ServerSelectRowKind::groupTitle && r.group->groupid == QStringLiteral("p1");
        });
        ASSERT_GE(profile, 0);
        test::tapRow(screen->list(), profile, int(ServerSelectHit::expand));
        test::drainPostedEvents();
    }
    const auto tipAt = [&](const QString& tag) {
        const int row = rowOf(tag);
        if (row < 0)
            return QStringLiteral("no row");
        screen->list()->scrollTo(screen->model().index(row), QAbstractItemView::PositionAtCenter);
        QToolTip::hideText();
        test::waitUntil([] {
            test::drainPostedEvents();
            return !QToolTip::isVisible();
        });
        QWidget* viewport = screen->list()->viewport();
        const QPoint at = screen->list()->pointOf(row, ServerSelectHit::latency);
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QCoreApplication::sendEvent(viewport, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipAt(QStringLiteral("DE 03")), told);
    EXPECT_EQ(tipAt(QStringLiteral("HK 01")), QString());
    QToolTip::hideText();

    // Chosen, the failing server is named on the home card with its reason below, not as a working one.
    const int row = rowOf(QStringLiteral("DE 03"));
    ASSERT_GE(row, 0);
    test::tapRow(screen->list(), row, int(ServerSelectHit::row));
    // A loopback server is chosen after a warning about local addresses.
    ASSERT_TRUE(test::waitUntil([&] { return harness.topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    test::click(
        harness.topDialog(UiRoutes::showAlertDialog)->findChild<QPushButton*>(QStringLiteral("okButton")));
    ASSERT_TRUE(test::waitUntil([&] {
        test::drainPostedEvents();
        return harness.topName() == QStringLiteral("HomeScreen");
    }));
    auto* card = home->findChild<ServerSelectCard*>();
    ASSERT_NE(card, nullptr);
    auto* failure = card->findChild<QLabel*>(QStringLiteral("serverSelectFailure"));
    ASSERT_NE(failure, nullptr);
    ASSERT_TRUE(test::waitUntil([&] {
        test::drainPostedEvents();
        return failure->isVisible();
    })) << card->shown().name.toStdString()
        << " / " << card->shown().latency.toStdString();
    EXPECT_EQ(failure->toolTip(), told);
    // Too long for the card, the line keeps the core's last clause whole: what refused, not a cut
    // address.
    const QString cause = reason.simplified().section(QStringLiteral(": "), -1);
    EXPECT_EQ(failure->text(), texts->meta.latencyFailed({.p = cause})) << told.toStdString();
    EXPECT_LE(failure->fontMetrics().horizontalAdvance(failure->text()), failure->width());
    auto* mark = card->findChild<LatencyLabel*>(QStringLiteral("serverSelectLatency"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->kind(), LatencyLabel::Kind::failed);
    EXPECT_EQ(mark->toolTip(), told);
    harness.grabBoth(QStringLiteral("home_card_failed_latency"));
    harness.grabRightToLeft(QStringLiteral("home_card_failed_latency"));
}

// A profile large enough that the core for the checks starts with its first servers and takes the
// rest while they are tested: some servers refuse, and some dial through others (a first server
// through a later one, later ones through first and later ones); one dialling through a refusing
// server fails, which it would not if its detour had been dropped.
class StagedLatencyCoreTest : public LatencyWithoutConnectTest {
protected:
    static constexpr int kServers = 500;
    static QString tagOf(int i) { return QStringLiteral("S %1").arg(i, 4, 10, QLatin1Char('0')); }
    static bool refuses(int i) { return i % 9 == 4; }

    QString servers(int socks) const override
    {
        const QHash<int, int> detours{{5, 472}, {350, 420}, {360, 13}, {480, 2}, {490, 355}};
        QStringList list;
        for (int i = 0; i < kServers; ++i) {
            QString server =
                QStringLiteral(R"({"type":"socks","tag":"%1","server":"127.0.0.1","server_port":%2)")
                    .arg(tagOf(i))
                    .arg(refuses(i) ? deadPort : socks);
            if (detours.contains(i))
                server += QStringLiteral(R"(,"detour":"%1")").arg(tagOf(detours.value(i)));
            list.append(server + QLatin1Char('}'));
        }
        return list.join(QLatin1Char(','));
    }

    // Each server's outcome: "measured" or the reason its check failed.
    QMap<QString, QString> outcomes() const
    {
        QMap<QString, QString> all;
        for (int i = 0; i < kServers; ++i) {
            bool whole = false;
            const QString latency = latencyOf(tagOf(i));
            latency.toInt(&whole);
            all.insert(tagOf(i), whole ? QStringLiteral("measured") : latency);
        }
        return all;
    }

    QStringList unchecked() const
    {
        QStringList tags;
        for (int i = 0; i < kServers; ++i)
            if (latencyOf(tagOf(i)).isEmpty())
                tags.append(tagOf(i));
        return tags;
    }
    bool allChecked() const { return unchecked().isEmpty() && !ServerManager::hasTestOutboundServer(); }

    void forgetLatencies()
    {
        for (const ProxyConfigPtr& server : ServerManager::getByGroupId(QStringLiteral("p1"))->servers)
            ServerManager::updateByDelay(QString(), *server);
    }
};

TEST_F(StagedLatencyCoreTest, ACoreStartedWithTheFirstServersChecksAsOneStartedWithAll)
{
    checkAllServers();
    bool waitedForServers = false;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            waitedForServers = waitedForServers || VPNService::stagedServerPending(tagOf(kServers - 1));
            return allChecked() && VpnServicePlugin::currentState() == VpnServiceState::disconnected;
        },
        60000))
        << toText(VpnServicePlugin::currentState()).toStdString() << "\n"
        << readFile(QStringLiteral("app.log")).right(3000).toStdString();
    EXPECT_TRUE(waitedForServers) << "the last servers came after the core started";
    const QMap<QString, QString> staged = outcomes();
    const QByteArray log = readFile(QStringLiteral("app.log"));
    EXPECT_FALSE(log.contains("latency core:")) << log.mid(log.indexOf("latency core:"), 2000).toStdString();

    // The same checks over the user's connection, whose core starts with every server.
    forgetLatencies();
    navigator->backFrom(navigator->topRoute()->widget.data());
    ASSERT_TRUE(test::waitUntil([&] { return harness.topName() == QStringLiteral("HomeScreen"); }));
    test::click(connectButton());
    ASSERT_TRUE(test::waitUntil([&] { return test::run(VPNService::getStarted()); }, 30000))
        << stateText().toStdString();
    checkAllServers();
    ASSERT_TRUE(test::waitUntil([&] { return allChecked(); }, 60000))
        << unchecked().join(QLatin1Char(' ')).left(300).toStdString() << ", tests running "
        << ServerManager::hasTestOutboundServer() << "\n"
        << readFile(QStringLiteral("app.log")).right(3000).toStdString();
    const QMap<QString, QString> whole = outcomes();

    QStringList differ;
    for (auto it = whole.cbegin(); it != whole.cend(); ++it)
        if (staged.value(it.key()) != it.value())
            differ << it.key() + QStringLiteral(": ") + staged.value(it.key()) + QStringLiteral(" / ") +
                          it.value();
    EXPECT_TRUE(differ.isEmpty()) << differ.mid(0, 10).join(QLatin1Char('\n')).toStdString();
    int measured = 0;
    for (int i = 0; i < kServers; ++i) {
        const bool fails = refuses(i) || i == 5 || i == 360 || i == 490;
        EXPECT_EQ(whole.value(tagOf(i)) == QStringLiteral("measured"), !fails)
            << tagOf(i).toStdString() << ": " << whole.value(tagOf(i)).toStdString();
        measured += fails ? 0 : 1;
    }
    EXPECT_GT(measured, kServers / 2);
}

}  // namespace
