// A fresh install's default rules through the real core and the program's connect road: for each
// region with its preset, the connect succeeds although the rule-set host cannot be reached, a web
// server at an address of the region is reached by the region's direct rule (from the GeoIP set the
// build ships) and one elsewhere through the proxy server, and the user is told which rules are not in
// force. Once the host answers (a local HTTPS server), the GeoSite sets arrive through the running
// core, the core is reloaded and their rules match; a later start without the host uses the kept files.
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
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/connect_road.h"
#include "core/controller/clash_api.h"
#include "core/core_rule_set_check.h"
#include "core/rule_set_cache.h"
#include "core/rule_set_fetcher.h"
#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "core/vpn_service_options.h"
#include "foundation/file_utils.h"
#include "foundation/json_record.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "stores/diversion_custom_rules.h"
#include "stores/remote_config.h"
#include "stores/ruleset_codes_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_control_fixture.h"
#include "support/core_service_launcher.h"
#include "support/http_stub_server.h"
#include "support/recording_road_view.h"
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
// The rule-set host: a documentation address, with no route in the namespace until the test puts it
// on the loopback device.
const char* const kRuleHost = "203.0.113.7";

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

bool removeLoopbackAddress(const QString& address)
{
    return QProcess::execute(QStringLiteral("ip"),
                             {QStringLiteral("addr"), QStringLiteral("del"), address + QStringLiteral("/32"),
                              QStringLiteral("dev"), QStringLiteral("lo")}) == 0;
}

// The rule-set host over HTTPS: serves the files of a folder by their last path segment, with a
// certificate the core is told to trust (the world's trust store, set for the test).
class TlsFileServer : public QTcpServer {
public:
    TlsFileServer(QString folder, QSslCertificate certificate, QSslKey key)
        : folder_(std::move(folder)), certificate_(std::move(certificate)), key_(std::move(key))
    {
    }
    QStringList served;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, request] {
            *request += socket->readAll();
            if (!request->contains("\r\n\r\n"))
                return;
            const QByteArray target = request->split(' ').value(1);
            QFile file(folder_ + QLatin1Char('/') + QString::fromLatin1(target).section('/', -1));
            QByteArray head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            QByteArray body;
            if (file.open(QIODevice::ReadOnly)) {
                body = file.readAll();
                head = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                       "\r\nConnection: close\r\n\r\n";
                served << QString::fromLatin1(target);
            }
            socket->write(head + body);
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    QString folder_;
    QSslCertificate certificate_;
    QSslKey key_;
};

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

        // The rule-set host's certificate; the core trusts it through the trust store it reads.
        const QString host = QString::fromLatin1(kRuleHost);
        ASSERT_EQ(
            QProcess::execute(QStringLiteral("openssl"),
                              {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes", "-keyout", file("rules.key"), "-out", file("rules.pem"), "-days",
                               "2", "-subj", "/CN=" + host, "-addext", "subjectAltName=IP:" + host}),
            0);
        qputenv("SSL_CERT_FILE", file(QStringLiteral("rules.pem")).toLocal8Bit());
        RemoteConfig remote;
        remote.geosite_rulesets = QStringLiteral("https://%1:%2/geosite").arg(host).arg(rulePort);
        RemoteConfigManager::setConfigForTest(remote);
        // The host's pace, not the program's: a missing set is asked for again soon.
        RuleSetFetcher::setRetryDelayForTest(300ms);
        ASSERT_EQ(Log::init(), std::nullopt);
    }

    void TearDown() override
    {
        if (road)
            test::run(road->stop());
        road.reset();
        ruleHost.reset();
        if (hostOnLoopback)
            removeLoopbackAddress(QString::fromLatin1(kRuleHost));
        qunsetenv("SSL_CERT_FILE");
        CoreControlFixture::TearDown();
    }

    // The rule-set host answers from now on.
    void openRuleHost()
    {
        QFile certificate(file(QStringLiteral("rules.pem")));
        QFile key(file(QStringLiteral("rules.key")));
        ASSERT_TRUE(certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
        ruleHost = std::make_unique<TlsFileServer>(ruleFolder(), QSslCertificate(certificate.readAll()),
                                                   QSslKey(key.readAll(), QSsl::Ec));
        ASSERT_TRUE(hostOnLoopback = addLoopbackAddress(QString::fromLatin1(kRuleHost)));
        ASSERT_TRUE(ruleHost->listen(QHostAddress(QString::fromLatin1(kRuleHost)), quint16(rulePort)));
    }

    // The user's connect through the program's road with the one server chosen.
    std::optional<ReturnResultError> connect()
    {
        if (!road) {
            VPNService::onEventStateChanged().add(
                [this](VpnServiceState value, const VpnServiceStateMap&) { roadState.serviceState = value; });
            road = std::make_unique<ConnectRoad>(roadState, view);
        }
        road->useAsCurrent(ServerManager::getConfig().getByTag(QString::fromLatin1(kServer)));
        const auto error = test::run(road->start());
        if (!error) {
            EXPECT_TRUE(
                test::waitUntil([&] { return roadState.serviceState == VpnServiceState::connected; }));
        }
        return error;
    }

    static Json written()
    {
        QFile file(PathUtils::serviceCoreConfigFilePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return Json::parse(file.readAll().toStdString(), nullptr, false);
    }

    QStringList alerts() const
    {
        return view.shown.filter(QRegularExpression(QStringLiteral("^(alert|info): ")));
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
    std::unique_ptr<TlsFileServer> ruleHost;
    bool hostOnLoopback = false;
    test::TestPeer peer;
    ConnectRoadState roadState;
    test::RecordingRoadView view;
    std::unique_ptr<ConnectRoad> road;
};

TEST_P(RegionRulesTest, DefaultRulesConnectWithoutTheRuleSetHostAndTakeItsSetsWhenTheyArrive)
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

    // The rule-set host has no route: the connect goes on without the GeoSite sets.
    const auto started = connect();
    ASSERT_FALSE(started.has_value()) << started->message.toStdString();
    const Json config = written();
    bool geoipLocal = false;
    for (const Json& entry : config["route"]["rule_set"]) {
        const QString tag = QString::fromStdString(entry.value("tag", ""));
        geoipLocal = geoipLocal || (tag == "geoip:" + code && entry.value("type", "") == "local");
        EXPECT_FALSE(tag.startsWith(QLatin1String("geosite:"))) << "not here yet: " << tag.toStdString();
    }
    EXPECT_TRUE(geoipLocal) << config["route"]["rule_set"].dump();

    const int port = SettingManager::getConfig().proxy.mixed_port;
    const QString target = QStringLiteral(":%1").arg(webPort);
    QTcpSocket toRegion, toElsewhere;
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

    const QList<RuleSetNotInForce> missing = RuleSetCache::leftOut();
    if (!region.geosite) {
        EXPECT_TRUE(missing.isEmpty());
        EXPECT_TRUE(alerts().isEmpty()) << view.shown.join('\n').toStdString();
        return;
    }
    // Told once, every set with its rules and address; the log says the same.
    ASSERT_FALSE(missing.isEmpty());
    ASSERT_EQ(alerts().size(), 1) << view.shown.join('\n').toStdString();
    const QString alert = alerts().first();
    const auto texts = LocaleSettings::instance().translations();
    EXPECT_TRUE(alert.contains(texts->meta.ruleSetsNotFetchedYet())) << alert.toStdString();
    QString log;
    const QString ownTag = "geosite:" + code;
    bool ownMissing = false;
    for (const RuleSetNotInForce& set : missing) {
        ownMissing = ownMissing || set.tag == ownTag;
        EXPECT_TRUE(set.tag.startsWith(QLatin1String("geosite:"))) << set.tag.toStdString();
        EXPECT_FALSE(set.rules.isEmpty()) << set.tag.toStdString();
        EXPECT_TRUE(alert.contains(set.tag + " (" + set.rules.join(", ") + "): " + set.address))
            << alert.toStdString();
        EXPECT_TRUE(test::waitUntil([&] {
            log = QString::fromUtf8(readFile(QStringLiteral("app.log")));
            return log.contains("rule set not in force: " + set.tag + " (" + set.rules.join(", ") + ") " +
                                set.address);
        })) << log.right(2000).toStdString();
        compileGeosite(set.tag.mid(8));
    }
    ASSERT_TRUE(ownMissing);

    // The first round has found every set out of reach (the core may be ready before the page has
    // looked at the connections, so its round can end early or late).
    EXPECT_TRUE(test::waitUntil([&] {
        log = QString::fromUtf8(readFile(QStringLiteral("app.log")));
        return std::all_of(missing.begin(), missing.end(), [&](const RuleSetNotInForce& set) {
            return log.contains("rule set " + set.tag + " not fetched from");
        });
    })) << log.right(2000).toStdString();

    // The host answers: the sets come through the chosen server, the core reloads and their rules are
    // in force.
    openRuleHost();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(test::waitUntil(
        [&] { return view.shown.contains(QStringLiteral("notice: ") + texts->meta.ruleSetsArrived()); },
        60000))
        << view.shown.join('\n').toStdString() << "\n"
        << readFile(QStringLiteral("app.log")).right(3000).toStdString() << "\n"
        << FileUtils::readAndDelete(PathUtils::serviceLogFilePath())
               .value_or(QString())
               .right(3000)
               .toStdString();
    EXPECT_TRUE(RuleSetCache::leftOut().isEmpty());
    EXPECT_EQ(alerts().size(), 1) << "told once";
    for (const RuleSetNotInForce& set : missing) {
        EXPECT_TRUE(QFileInfo(set.cacheFile).size() > 0) << set.cacheFile.toStdString();
        EXPECT_TRUE(ruleHost->served.contains("/geosite/" + set.tag.mid(8) + ".srs"))
            << set.tag.toStdString();
    }
    const auto namedMatches = [&](const Json& running) {
        QTcpSocket toNamed;
        const QString named = QStringLiteral("www.") + code + QStringLiteral(".test");
        EXPECT_EQ(fetchThrough(toNamed, port, kNamedSite + target, named), QByteArray(kNamedSite));
        Json matched;
        EXPECT_TRUE(test::waitUntil(
            [&] { return !(matched = connectionTo(kNamedSite, quint16(webPort))).is_null(); }));
        EXPECT_TRUE(viaDirect(matched)) << matched.dump();
        EXPECT_TRUE(CoreRuleSetCheck::rulesUsing(running, ownTag)
                        .contains(QString::fromStdString(matched.value("rule", ""))))
            << matched.dump();
    };
    namedMatches(written());

    // A later start without the host: the kept files, nothing left out, nothing told.
    test::run(road->stop());
    ASSERT_TRUE(test::waitUntil([&] { return roadState.serviceState == VpnServiceState::disconnected; }));
    ruleHost.reset();
    ASSERT_TRUE(removeLoopbackAddress(QString::fromLatin1(kRuleHost)));
    hostOnLoopback = false;
    view.shown.clear();
    const auto again = connect();
    ASSERT_FALSE(again.has_value()) << again->message.toStdString();
    EXPECT_TRUE(RuleSetCache::leftOut().isEmpty());
    EXPECT_TRUE(alerts().isEmpty()) << view.shown.join('\n').toStdString();
    const Json cached = written();
    for (const Json& entry : cached["route"]["rule_set"]) {
        if (QString::fromStdString(entry.value("tag", "")).startsWith(QLatin1String("geosite:"))) {
            EXPECT_TRUE(QString::fromStdString(entry.value("path", "")).startsWith(RuleSetCache::folder()))
                << entry.dump();
        }
    }
    namedMatches(cached);
}

INSTANTIATE_TEST_SUITE_P(Regions, RegionRulesTest, testing::ValuesIn(kRegions),
                         [](const auto& info) { return std::string(info.param.code); });

class RuleSetFailureTest : public RegionRulesTest {};

// The GeoIP file the build should have shipped is gone: the connect goes on without the rule that
// needs it, names it with the address it is fetched from, and nothing stored changes.
TEST_F(RuleSetFailureTest, MissingLocalFileLeavesItsRuleOutAndNamesIt)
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
    ASSERT_TRUE(QFile::remove(datas + QStringLiteral("/geoip/us.srs")));
    const std::string before = storesNow();

    const auto started = connect();
    ASSERT_FALSE(started.has_value()) << started->message.toStdString();
    const Json config = written();
    EXPECT_TRUE(CoreRuleSetCheck::rulesUsing(config, QStringLiteral("geoip:us")).isEmpty()) << config.dump();
    const auto texts = LocaleSettings::instance().translations();
    // The build asks for the set from the remote base instead, and it is fetched like any other.
    // Named as the user knows it, the address one tap away.
    const QString told = "info: " + texts->meta.ruleSetsNotInForceYet({.p = "1"}) + "\n• GeoIP us\n\n" +
                         texts->meta.ruleSetsNotFetchedYet() +
                         "\n• geoip:us (us[geoip]): " + RemoteConfigManager::getConfig().geoip_rulesets +
                         QStringLiteral("/us.srs");
    EXPECT_EQ(alerts(), QStringList{told}) << alerts().join("\n---\n").toStdString();
    EXPECT_TRUE(storesNow() == before) << "a store changed";
}

// A start that the core itself cannot finish for its rule sets (a kept file cut short meanwhile, so
// the core downloads at start and fails): the start error names every set with its rules.
TEST_F(RuleSetFailureTest, FailedDownloadsAtStartAreEachNamedWithTheirRules)
{
    ServerManager::getUse().ruleset_direct_download = {QString::fromLatin1(kRuleHost)};
    freshInstall(QStringLiteral("ir"));
    if (HasFatalFailure())
        return;
    compileGeosite(QStringLiteral("ir"));
    QDir().mkpath(RuleSetCache::folder());
    const QString url = RemoteConfigManager::getConfig().geosite_rulesets + QStringLiteral("/ir.srs");
    const QString kept = RuleSetCache::fileFor(QStringLiteral("geosite:ir"), url, QStringLiteral("binary"));
    ASSERT_TRUE(QFile::copy(ruleFolder() + QStringLiteral("/ir.srs"), kept));
    const QStringList rules = CoreRuleSetCheck::rulesUsing(build(), QStringLiteral("geosite:ir"));
    ASSERT_FALSE(rules.isEmpty());
    // Not a rule set any more: the core refuses it and tries the download, which has no route.
    QFile cut(kept);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
    cut.write("SRS\x01 cut short");
    cut.close();
    const std::string before = storesNow();

    const auto started = test::run(VPNService::start(20s));
    ASSERT_TRUE(started.has_value());
    EXPECT_TRUE(started->message.contains("geosite:ir (" + rules.join(", ") + "): "))
        << started->message.toStdString();
    EXPECT_TRUE(started->message.contains(QString::fromLatin1(kRuleHost))) << started->message.toStdString();
    EXPECT_NE(VpnServicePlugin::currentState(), VpnServiceState::connected);
    EXPECT_TRUE(storesNow() == before) << "a store changed";
}

}  // namespace region_rules_e2e
