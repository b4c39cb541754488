// A fresh install's default rules through the real core with the rule sets the build ships: for each
// region with its preset, the connect succeeds, a web server at an address of the region is reached
// by the region's direct rule and one elsewhere through the proxy server, and the connections feed
// names the rule that matched. GeoSite rule sets, which the build does not ship, are downloaded by the
// core from a local server. A missing local file and an unreachable download each stop the start
// with a text that names the rule set, leaving every store as it was.
//
// Addresses other than 127.0.0.1 are put on the loopback device, so these run only in the private
// network namespace ctest gives the area.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <nlohmann/json.hpp>

#include "core/controller/clash_api.h"
#include "core/core_rule_set_check.h"
#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "core/vpn_service_options.h"
#include "foundation/json_record.h"
#include "foundation/path_utils.h"
#include "stores/diversion_custom_rules.h"
#include "stores/remote_config.h"
#include "stores/ruleset_codes_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_control_fixture.h"
#include "support/core_service_launcher.h"
#include "support/http_stub_server.h"
#include "support/test_paths.h"
#include "support/wait.h"

using namespace std::chrono_literals;

// Named, not anonymous: the area's files share one unity build.
namespace region_rules_e2e {

using Json = nlohmann::ordered_json;

const char* const kUuid = "0b8f5c8e-6f49-4b6c-9d0e-3b9a1f0a2c11";
const char* const kServer = "vless";
// Held by no region with a preset, so only the proxy reaches it.
const char* const kElsewhere = "80.80.80.80";
// Outside cn, ru and ir: reached directly only when a GeoSite rule matches the name asked for.
const char* const kNamedSite = "9.9.9.9";

struct Region {
    const char* code;
    const char* address;  // held by the region in the shipped data
    bool geosite;         // the region's GeoSite rule set is part of its defaults
};

const Region kRegions[] = {
    {"us", "8.8.8.8", false},
    {"cn", "114.114.114.114", true},
    {"ru", "77.88.8.8", true},
    {"ir", "2.188.21.1", true},
};

bool inPrivateNamespace()
{
    return qEnvironmentVariable("ZELVIN_PRIVATE_NETNS") == QLatin1String("1");
}

bool addLoopbackAddress(const QString& address)
{
    return QProcess::execute(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("replace"),
                                                    address + QStringLiteral("/32"), QStringLiteral("dev"),
                                                    QStringLiteral("lo")}) == 0;
}

// Answers every request with its own address and keeps the connection open, so the connection stays
// in the core's list while the test reads it.
class AddressWebServer : public QObject {
public:
    bool listen(const QString& address, quint16 port)
    {
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    const QByteArray body = server_.serverAddress().toString().toLatin1();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                                  "\r\n\r\n" + body);
                });
            }
        });
        return server_.listen(QHostAddress(address), port);
    }

private:
    QTcpServer server_;
};

// A connection through the program's rule-following port to `target` (address and port), asking for
// the host `host`; answers the body that came back (empty on failure). The socket stays open.
QByteArray fetchThrough(QTcpSocket& socket, int proxyPort, const QString& target, const QString& host)
{
    socket.connectToHost(QHostAddress::LocalHost, quint16(proxyPort));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("CONNECT " + target.toLatin1() + " HTTP/1.1\r\nHost: " + target.toLatin1() + "\r\n\r\n");
    QByteArray reply;
    if (!test::waitUntil(
            [&] {
                reply += socket.readAll();
                return reply.contains("\r\n\r\n") || socket.state() != QAbstractSocket::ConnectedState;
            },
            10000) ||
        !reply.startsWith("HTTP/1.1 200"))
        return {};
    socket.write("GET / HTTP/1.1\r\nHost: " + host.toLatin1() + "\r\n\r\n");
    QByteArray response;
    test::waitUntil(
        [&] {
            response += socket.readAll();
            const qsizetype head = response.indexOf("\r\n\r\n");
            return (head >= 0 && response.size() > head + 4) ||
                   socket.state() != QAbstractSocket::ConnectedState;
        },
        10000);
    const qsizetype head = response.indexOf("\r\n\r\n");
    return head < 0 ? QByteArray() : response.mid(head + 4);
}

// The live connections as the connections view reads them, with the rules named as the program named
// them.
Json liveConnections()
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/connections")
                                     .arg(SettingManager::getConfig().proxy.control_port)));
    request.setRawHeader("Authorization", "Bearer " + ClashApi::getSecret().toUtf8());
    QNetworkReply* reply = manager.get(request);
    test::waitUntil([reply] { return reply->isFinished(); }, 5000);
    const Json snapshot = Json::parse(reply->readAll().toStdString(), nullptr, false);
    reply->deleteLater();
    return snapshot.is_object() && snapshot.contains("connections") ? snapshot["connections"] : Json::array();
}

// The connection to `address`:`port` in the list; null when there is none.
Json connectionTo(const QString& address, quint16 port)
{
    for (const Json& c : liveConnections()) {
        const Json& m = c.value("metadata", Json::object());
        if (m.value("destinationIP", "") == address.toStdString() &&
            m.value("destinationPort", "") == std::to_string(port))
            return c;
    }
    return nullptr;
}

bool viaDirect(const Json& connection)
{
    for (const Json& chain : connection.value("chains", Json::array()))
        if (chain == "direct_out")
            return true;
    return false;
}

class RegionRulesTest : public test::CoreControlFixture, public testing::WithParamInterface<Region> {
protected:
    void SetUp() override
    {
        CoreControlFixture::SetUp();
        if (HasFatalFailure())
            return;
        if (!inPrivateNamespace())
            GTEST_SKIP() << "needs the private network namespace ctest runs this area in";
        ASSERT_EQ(test::installCoreService(path()), PathUtils::serviceExePath());
        // The asset folder the build made, rule sets and code lists as they ship.
        ASSERT_TRUE(QFile::link(test::binDir() + QStringLiteral("/data"), PathUtils::appAssetsDir()));

        auto& proxy = SettingManager::getConfig().proxy;
        QSet<int> taken{proxy.control_port};
        for (int* port : {&proxy.mixed_port, &proxy.mixed_direct_port, &proxy.mixed_forword_port,
                          &proxy.mixed_net_share_port, &proxy.mixed_forword_net_share_port,
                          &proxy.cluster_port, &rulePort, &webPort, &peerPort}) {
            do
                *port = test::freeLoopbackPort();
            while (taken.contains(*port));
            taken.insert(*port);
        }
        const Json peerConfig = {{"log", {{"disabled", true}}},
                                 {"inbounds",
                                  {{{"type", "vless"},
                                    {"tag", "in"},
                                    {"listen", "127.0.0.1"},
                                    {"listen_port", peerPort},
                                    {"users", {{{"uuid", kUuid}}}}}}},
                                 {"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}}};
        ASSERT_TRUE(peer.start(path(), QByteArray::fromStdString(peerConfig.dump())))
            << peer.standardError().toStdString();

        // GeoSite rule sets compiled here with the build's compiler, served under the remote base.
        ruleServer = std::make_unique<test::HttpStubServer>([this](const test::StubRequest& r) {
            test::StubResponse response;
            QFile file(ruleFolder() + QLatin1Char('/') + QString::fromLatin1(r.target).section('/', -1));
            if (file.open(QIODevice::ReadOnly)) {
                response.body = file.readAll();
            } else {
                response.status = 404;
                response.reason = "Not Found";
            }
            return response;
        });
        ASSERT_TRUE(ruleServer->listen(quint16(rulePort)));
        RemoteConfig remote;
        remote.geosite_rulesets = QString::fromLatin1(ruleServer->baseUrl()) + QStringLiteral("/geosite");
        RemoteConfigManager::setConfigForTest(remote);
    }

    QString ruleFolder() const { return file(QStringLiteral("served")); }

    // A GeoSite rule set that holds the names below "<code>.test".
    void compileGeosite(const QString& code)
    {
        QDir().mkpath(ruleFolder());
        const Json source = {{"version", 2},
                             {"rules", {{{"domain_suffix", {(code + ".test").toStdString()}}}}}};
        writeFile(QStringLiteral("served/") + code + QStringLiteral(".json"),
                  QByteArray::fromStdString(source.dump()));
        QProcess compiler;
        compiler.start(
            test::binDir() + QStringLiteral("/zelvinRuleSetCompiler"),
            {QStringLiteral("compile"), ruleFolder() + QLatin1Char('/') + code + QStringLiteral(".json"),
             ruleFolder() + QLatin1Char('/') + code + QStringLiteral(".srs")});
        ASSERT_TRUE(compiler.waitForFinished(30000));
        ASSERT_EQ(compiler.exitCode(), 0) << compiler.readAllStandardError().toStdString();
    }

    // A fresh profile folder's settings for the region, its preset taken as the first run offers it, and
    // one server on loopback, chosen.
    void freshInstall(const QString& region)
    {
        const Json settings = {{"region_code", region.toStdString()}};
        ASSERT_FALSE(JsonRecord::guard([&] { SettingManager::getConfig().fromJson(settings); }));
        test::run(ServerManager::init());
        test::run(VPNService::init());
        std::optional<DiversionCustomRules> preset = test::run(DiversionCustomRulesPreset::getPreset(region));
        ASSERT_TRUE(preset) << "no preset for " << region.toStdString();
        test::run(DiversionCustomRules::importRules(*preset));
        writeFile(QStringLiteral("links.txt"),
                  QStringLiteral("vless://%1@127.0.0.1:%2?encryption=none&type=tcp&security=none#%3\n")
                      .arg(QLatin1String(kUuid))
                      .arg(peerPort)
                      .arg(QLatin1String(kServer))
                      .toUtf8());
        const auto error = test::run(ServerManager::addLocalConfig(
            QStringLiteral("links"), file(QStringLiteral("links.txt")), {}, false, false));
        ASSERT_FALSE(error.has_value()) << error->message.toStdString();
    }

    // The connect road's build for the one server; answers the configuration written.
    Json build()
    {
        VPNServiceSetServerOptions options;
        const ProxyConfigPtr server = ServerManager::getConfig().getByTag(QString::fromLatin1(kServer));
        EXPECT_TRUE(server);
        const auto error =
            test::run(VPNService::setServer(server, options, PathUtils::serviceCoreConfigFilePath()));
        EXPECT_FALSE(error.has_value()) << error->message.toStdString();
        QFile written(PathUtils::serviceCoreConfigFilePath());
        EXPECT_TRUE(written.open(QIODevice::ReadOnly));
        return Json::parse(written.readAll().toStdString(), nullptr, false);
    }

    // Every store in memory and every store file of the profile folder (the core's own files aside).
    std::string storesNow() const
    {
        std::string all = SettingManager::getConfig().toJson().dump() +
                          ServerManager::getConfig().toJson().dump() +
                          ServerManager::getUse().toJson().dump() +
                          ServerManager::getDiversionGroupConfig().toJson().dump();
        QDirIterator files(path(), {QStringLiteral("*.json")}, QDir::Files);
        QStringList names;
        while (files.hasNext())
            names << files.next();
        names.sort();
        for (const QString& name : names) {
            if (QFileInfo(name).fileName().startsWith(QLatin1String("service")))
                continue;
            QFile f(name);
            if (f.open(QIODevice::ReadOnly))
                all += name.toStdString() + "\n" + f.readAll().toStdString();
        }
        return all;
    }

    int rulePort = 0;
    int webPort = 0;
    int peerPort = 0;
    std::unique_ptr<test::HttpStubServer> ruleServer;
    test::TestPeer peer;
};

TEST_P(RegionRulesTest, DefaultRulesConnectAndSendTheRegionDirect)
{
    const Region& region = GetParam();
    const QString code = QString::fromLatin1(region.code);
    const QString inside = QString::fromLatin1(region.address);
    AddressWebServer insideServer, elsewhereServer, namedServer;
    for (const auto& [server, address] :
         {std::pair{&insideServer, inside}, std::pair{&elsewhereServer, QString::fromLatin1(kElsewhere)},
          std::pair{&namedServer, QString::fromLatin1(kNamedSite)}}) {
        ASSERT_TRUE(addLoopbackAddress(address)) << address.toStdString();
        ASSERT_TRUE(server->listen(address, quint16(webPort))) << address.toStdString();
    }
    freshInstall(code);
    if (HasFatalFailure())
        return;

    Json config = build();
    // What the build names is there: the region's GeoIP set from the shipped file, every GeoSite set
    // from the remote base.
    bool geoipLocal = false;
    for (const Json& entry : config["route"]["rule_set"]) {
        const QString tag = QString::fromStdString(entry.value("tag", ""));
        if (tag == "geoip:" + code)
            geoipLocal = entry.value("type", "") == "local";
        if (tag.startsWith(QLatin1String("geosite:"))) {
            EXPECT_EQ(entry.value("type", ""), "remote") << tag.toStdString();
            compileGeosite(tag.mid(8));
        }
    }
    EXPECT_TRUE(geoipLocal) << config["route"]["rule_set"].dump();

    const auto started = test::run(VPNService::start(20s));
    ASSERT_FALSE(started.has_value()) << started->message.toStdString();
    EXPECT_EQ(VpnServicePlugin::currentState(), VpnServiceState::connected);

    const int port = SettingManager::getConfig().proxy.mixed_port;
    const QString target = QStringLiteral(":%1").arg(webPort);
    QTcpSocket toRegion, toElsewhere, toNamed;
    EXPECT_EQ(fetchThrough(toRegion, port, inside + target, inside), inside.toLatin1());
    EXPECT_EQ(fetchThrough(toElsewhere, port, kElsewhere + target, kElsewhere), QByteArray(kElsewhere));

    const QStringList regionRules = CoreRuleSetCheck::rulesUsing(config, "geoip:" + code);
    ASSERT_FALSE(regionRules.isEmpty());
    Json direct, proxied;
    ASSERT_TRUE(test::waitUntil([&] {
        direct = connectionTo(inside, quint16(webPort));
        proxied = connectionTo(QString::fromLatin1(kElsewhere), quint16(webPort));
        return !direct.is_null() && !proxied.is_null();
    })) << liveConnections().dump();
    EXPECT_TRUE(viaDirect(direct)) << direct.dump();
    EXPECT_TRUE(regionRules.contains(QString::fromStdString(direct.value("rule", "")))) << direct.dump();
    EXPECT_FALSE(viaDirect(proxied)) << proxied.dump();
    EXPECT_FALSE(regionRules.contains(QString::fromStdString(proxied.value("rule", "")))) << proxied.dump();

    if (region.geosite) {
        // The downloaded GeoSite set matches the name the request asks for, at an address the region's
        // GeoIP set does not hold.
        const QString named = QStringLiteral("www.") + code + QStringLiteral(".test");
        EXPECT_EQ(fetchThrough(toNamed, port, kNamedSite + target, named), QByteArray(kNamedSite));
        Json matched;
        EXPECT_TRUE(test::waitUntil(
            [&] { return !(matched = connectionTo(kNamedSite, quint16(webPort))).is_null(); }));
        EXPECT_TRUE(viaDirect(matched)) << matched.dump();
        EXPECT_TRUE(CoreRuleSetCheck::rulesUsing(config, "geosite:" + code)
                        .contains(QString::fromStdString(matched.value("rule", ""))))
            << matched.dump();
        bool served = false;
        for (const auto& request : ruleServer->requests())
            served = served || request.target.endsWith("/geosite/" + code.toLatin1() + ".srs");
        EXPECT_TRUE(served) << "the core did not download geosite:" << region.code;
    }
    test::run(VPNService::stop());
}

INSTANTIATE_TEST_SUITE_P(Regions, RegionRulesTest, testing::ValuesIn(kRegions),
                         [](const auto& info) { return std::string(info.param.code); });

class RuleSetFailureTest : public RegionRulesTest {};

// The GeoIP file the build should have shipped is gone by the start: the start names it and the rule,
// and nothing stored changes.
TEST_F(RuleSetFailureTest, MissingLocalFileStopsTheStartWithItsName)
{
    // A private copy of the asset folder whose files may go.
    QFile::remove(PathUtils::appAssetsDir());
    const QString datas = PathUtils::appAssetsDir() + QStringLiteral("/ui/assets/datas");
    ASSERT_TRUE(QDir().mkpath(datas + QStringLiteral("/geoip")));
    const QString shipped = test::binDir() + QStringLiteral("/data/ui/assets/datas");
    for (const char* name : {"geoip_codes.txt", "geosite_codes.txt", "acl_codes.txt", "geoip_subnets.json",
                             "geoip/us.srs", "preset/default.json"}) {
        QDir().mkpath(QFileInfo(datas + QLatin1Char('/') + QLatin1String(name)).absolutePath());
        ASSERT_TRUE(QFile::copy(shipped + QLatin1Char('/') + QLatin1String(name),
                                datas + QLatin1Char('/') + QLatin1String(name)))
            << name;
    }
    freshInstall(QStringLiteral("us"));
    if (HasFatalFailure())
        return;
    build();
    ASSERT_TRUE(QFile::remove(datas + QStringLiteral("/geoip/us.srs")));
    const std::string before = storesNow();

    const auto started = test::run(VPNService::start(20s));
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->message,
              QStringLiteral(
                  "The rule set \"geoip:us\" cannot be used: its file %1 is missing. It is used by the rule "
                  "\"us[geoip]\". Turn on Settings › Diversion › Rule Set › GeoIP › Use Remote Resources to "
                  "download it instead, or switch that rule off.")
                  .arg(QDir::toNativeSeparators(datas + QStringLiteral("/geoip/us.srs"))));
    EXPECT_NE(VpnServicePlugin::currentState(), VpnServiceState::connected);
    EXPECT_TRUE(storesNow() == before) << "a store changed";
}

// The remote base does not answer: the core's failure comes back naming the rule set, the rule, the
// address and why.
TEST_F(RuleSetFailureTest, UnreachableDownloadSaysWhichAndWhy)
{
    ruleServer->close();
    ServerManager::getUse().ruleset_direct_download = {QStringLiteral("127.0.0.1")};
    freshInstall(QStringLiteral("ir"));
    if (HasFatalFailure())
        return;
    build();
    const std::string before = storesNow();

    const auto started = test::run(VPNService::start(20s));
    ASSERT_TRUE(started.has_value());
    const QString url = QString::fromLatin1(ruleServer->baseUrl()) + QStringLiteral("/geosite/");
    EXPECT_TRUE(started->message.startsWith(QStringLiteral("The rule set \"geosite:")))
        << started->message.toStdString();
    EXPECT_TRUE(started->message.contains(QStringLiteral(" could not be downloaded from ") + url))
        << started->message.toStdString();
    EXPECT_TRUE(started->message.contains(QStringLiteral("connection refused")))
        << started->message.toStdString();
    EXPECT_TRUE(started->message.contains(QStringLiteral("The download goes directly")))
        << started->message.toStdString();
    EXPECT_NE(VpnServicePlugin::currentState(), VpnServiceState::connected);
    EXPECT_TRUE(storesNow() == before) << "a store changed";
}

}  // namespace region_rules_e2e
