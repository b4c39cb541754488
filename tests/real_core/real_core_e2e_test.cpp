// The real core service through the program's own road: a share link imported as a profile, the
// configuration built, VPNService started, traffic through the program's proxy port to a local web
// server by way of a second library instance acting as the server, and the stop.
#include <gtest/gtest.h>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSet>
#include <nlohmann/json.hpp>

#include "core/config/singbox_config.h"
#include "core/controller/clash_api.h"
#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_desktop.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "core/vpn_service_options.h"
#include "foundation/path_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_control_fixture.h"
#include "support/core_service_launcher.h"
#include "support/http_stub_server.h"
#include "support/wait.h"

using namespace std::chrono_literals;

namespace {

const char* const kUuid = "0b8f5c8e-6f49-4b6c-9d0e-3b9a1f0a2c11";
const char* const kOtherUuid = "9d1c2b3a-0000-4000-8000-000000000001";
const QByteArray kSsKey = QByteArray(16, '\7').toBase64();
const QByteArray kOtherSsKey = QByteArray(16, '\11').toBase64();

struct Protocol {
    const char* name;
    // The server's inbound, on the given port.
    std::function<nlohmann::json(int)> inbound;
    // The share link of the server, with the right or a wrong credential.
    std::function<QString(int, bool)> link;
};

QString b64url(const QByteArray& text)
{
    return QString::fromLatin1(text.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::vector<Protocol> protocols()
{
    return {
        {"vless",
         [](int port) {
             return nlohmann::json{{"type", "vless"},
                                   {"tag", "vless-in"},
                                   {"listen", "127.0.0.1"},
                                   {"listen_port", port},
                                   {"users", {{{"uuid", kUuid}}}}};
         },
         [](int port, bool wrong) {
             return QStringLiteral("vless://%1@127.0.0.1:%2?encryption=none&type=tcp&security=none#vless")
                 .arg(QLatin1String(wrong ? kOtherUuid : kUuid))
                 .arg(port);
         }},
        {"vmess websocket",
         [](int port) {
             return nlohmann::json{{"type", "vmess"},
                                   {"tag", "vmess-in"},
                                   {"listen", "127.0.0.1"},
                                   {"listen_port", port},
                                   {"users", {{{"uuid", kUuid}}}},
                                   {"transport", {{"type", "ws"}, {"path", "/ws"}}}};
         },
         [](int port, bool wrong) {
             const nlohmann::json share = {{"v", "2"},
                                           {"ps", "vmess"},
                                           {"add", "127.0.0.1"},
                                           {"port", std::to_string(port)},
                                           {"id", wrong ? kOtherUuid : kUuid},
                                           {"aid", "0"},
                                           {"net", "ws"},
                                           {"type", "none"},
                                           {"host", ""},
                                           {"path", "/ws"},
                                           {"tls", ""}};
             return QStringLiteral("vmess://") +
                    QString::fromLatin1(QByteArray::fromStdString(share.dump()).toBase64());
         }},
        {"shadowsocks 2022",
         [](int port) {
             return nlohmann::json{{"type", "shadowsocks"},
                                   {"tag", "ss-in"},
                                   {"listen", "127.0.0.1"},
                                   {"listen_port", port},
                                   {"method", "2022-blake3-aes-128-gcm"},
                                   {"password", kSsKey.toStdString()}};
         },
         [](int port, bool wrong) {
             return QStringLiteral("ss://%1@127.0.0.1:%2#ss")
                 .arg(b64url("2022-blake3-aes-128-gcm:" + (wrong ? kOtherSsKey : kSsKey)))
                 .arg(port);
         }},
    };
}

// A free loopback port that no earlier call in this run answered: in a fresh network namespace the
// port just closed is handed out again, and two roles on one port would collide.
int distinctPort()
{
    static QSet<int> given;
    for (;;) {
        const int port = test::freeLoopbackPort();
        if (port != 0 && !given.contains(port)) {
            given.insert(port);
            return port;
        }
    }
}

class RealCoreTest : public test::CoreControlFixture {
protected:
    void SetUp() override
    {
        CoreControlFixture::SetUp();
        if (testing::Test::IsSkipped() || HasFatalFailure())
            return;
        // The real core service in place of the stand-in the fixture put there.
        ASSERT_EQ(test::installCoreService(path()), PathUtils::serviceExePath());

        body = QByteArray(1 << 20, Qt::Uninitialized);
        for (char& c : body)
            c = char(QRandomGenerator::global()->generate());
        web = std::make_unique<test::HttpStubServer>([this](const test::StubRequest& r) {
            test::StubResponse response;
            if (r.target.endsWith("/generate_204")) {
                response.status = 204;
                response.reason = "No Content";
            } else {
                response.body = body;
            }
            return response;
        });
        ASSERT_TRUE(web->listen());
        // Chosen while the web server holds its port, so none of them is that one.
        auto& proxy = SettingManager::getConfig().proxy;
        for (int* port : {&proxy.mixed_port, &proxy.mixed_direct_port, &proxy.mixed_forword_port,
                          &proxy.mixed_net_share_port, &proxy.mixed_forword_net_share_port,
                          &proxy.cluster_port, &proxy.control_port})
            *port = distinctPort();
        // Every test address the build writes points at the local web server.
        SettingManager::getConfig().novice = false;
        SettingManager::getConfig().url_test =
            QString::fromLatin1(web->baseUrl()) + QStringLiteral("/generate_204");
    }

    // Imports the share link as a local profile, as the user's import of a file does.
    void importLink(const QString& link)
    {
        writeFile(QStringLiteral("links.txt"), link.toUtf8() + "\n");
        const auto error = test::run(ServerManager::addLocalConfig(
            QStringLiteral("links"), file(QStringLiteral("links.txt")), {}, false, false));
        ASSERT_FALSE(error.has_value()) << error->message.toStdString();
    }

    // Downloads the body through the program's proxy-all port; answers what arrived.
    QByteArray download(QString* error)
    {
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                       quint16(SettingManager::getConfig().proxy.mixed_forword_port)));
        QNetworkRequest request(QUrl(QString::fromLatin1(web->baseUrl()) + QStringLiteral("/body")));
        request.setTransferTimeout(8000);
        QNetworkReply* reply = manager.get(request);
        test::waitUntil([reply] { return reply->isFinished(); }, 10000);
        const QByteArray received = reply->readAll();
        if (reply->error() != QNetworkReply::NoError)
            *error = reply->errorString();
        reply->deleteLater();
        return received;
    }

    QByteArray body;
    std::unique_ptr<test::HttpStubServer> web;
    test::TestPeer peer;
};

// The server tags of a build, without the program's own outbounds.
QStringList serverTags(const TagSet& tags)
{
    QStringList servers;
    for (const QString& tag : tags.list())
        if (!tag.endsWith(QLatin1String("_out")))
            servers.append(tag);
    return servers;
}

qint64 downloadTotal()
{
    const QString text = test::run(VpnServicePlugin::clashiApiConnections());
    const auto j = nlohmann::json::parse(text.toStdString(), nullptr, false);
    return j.is_object() && j.contains("downloadTotal") && j["downloadTotal"].is_number()
               ? j["downloadTotal"].get<qint64>()
               : -1;
}

bool processGone(qint64 pid)
{
    return !QFile::exists(QStringLiteral("/proc/%1/exe").arg(pid)) ||
           QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).isEmpty();
}

TEST_F(RealCoreTest, ImportStartDownloadAndStopThroughEachProtocol)
{
    const auto cases = protocols();
    nlohmann::json inbounds = nlohmann::json::array();
    std::vector<int> ports;
    for (const Protocol& p : cases) {
        ports.push_back(distinctPort());
        inbounds.push_back(p.inbound(ports.back()));
    }
    const nlohmann::json peerConfig = {{"log", {{"disabled", true}}},
                                       {"inbounds", inbounds},
                                       {"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}}};
    ASSERT_TRUE(peer.start(path(), QByteArray::fromStdString(peerConfig.dump())))
        << peer.standardError().toStdString();
    test::run(ServerManager::init());
    test::run(VPNService::init());

    for (size_t i = 0; i < cases.size(); ++i) {
        for (const bool wrong : {false, true}) {
            SCOPED_TRACE(std::string(cases[i].name) + (wrong ? " with a wrong credential" : ""));
            // One profile at a time: the previous one goes.
            const auto groups = ServerManager::getConfig().items;
            for (const auto& group : groups)
                test::run(ServerManager::removeGroup(group->groupid, true));
            importLink(cases[i].link(ports[i], wrong));
            const QStringList servers = serverTags(buildCoreConfig());
            ASSERT_EQ(servers.size(), 1) << servers.join(',').toStdString();
            const QString server = servers.first();
            const auto started = test::run(VPNService::start(20s));
            ASSERT_FALSE(started.has_value()) << started->message.toStdString();
            EXPECT_EQ(VpnServicePlugin::currentState(), VpnServiceState::connected);

            const auto delay = test::run(ClashApi::getDelay(SettingManager::getConfig().proxy.control_port,
                                                            server, 3, SettingManager::getConfig().url_test));
            QString error;
            const QByteArray received = download(&error);
            if (wrong) {
                EXPECT_FALSE(delay.data.has_value()) << "the latency test must fail";
                EXPECT_NE(received, body) << "the download must fail";
            } else {
                ASSERT_TRUE(delay.data.has_value()) << delay.error->message.toStdString();
                EXPECT_GT(delay.data->toInt(), 0);
                EXPECT_EQ(received.size(), body.size()) << error.toStdString();
                EXPECT_TRUE(received == body);
                EXPECT_GE(downloadTotal(), body.size()) << "the connections feed counts the download";
            }

            const qint64 pid = VpnServiceDesktop::processIdForTest();
            test::run(VPNService::stop());
            EXPECT_EQ(VpnServicePlugin::currentState(), VpnServiceState::disconnected);
            EXPECT_TRUE(test::waitUntil([pid] { return processGone(pid); })) << "stop leaves no process";
        }
    }
}

TEST_F(RealCoreTest, ReloadWithAnotherServerListKeepsTheController)
{
    const Protocol vless = protocols().front();
    const int port = distinctPort();
    const nlohmann::json peerConfig = {{"log", {{"disabled", true}}},
                                       {"inbounds", {vless.inbound(port)}},
                                       {"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}}};
    ASSERT_TRUE(peer.start(path(), QByteArray::fromStdString(peerConfig.dump())))
        << peer.standardError().toStdString();
    test::run(ServerManager::init());
    test::run(VPNService::init());
    const int controlPort = SettingManager::getConfig().proxy.control_port;
    const QString probe = SettingManager::getConfig().url_test;

    importLink(vless.link(port, false));
    const QStringList before = serverTags(buildCoreConfig());
    ASSERT_EQ(before.size(), 1);
    const auto started = test::run(VPNService::start(20s));
    ASSERT_FALSE(started.has_value()) << started->message.toStdString();
    const qint64 pid = VpnServiceDesktop::processIdForTest();

    // A second profile with the same server under another name: the list the core runs changes.
    writeFile(QStringLiteral("more.txt"),
              vless.link(port, false).replace(QStringLiteral("#vless"), QStringLiteral("#second")).toUtf8());
    const auto added = test::run(ServerManager::addLocalConfig(
        QStringLiteral("more"), file(QStringLiteral("more.txt")), {}, false, false));
    ASSERT_FALSE(added.has_value()) << added->message.toStdString();
    const QStringList after = serverTags(buildCoreConfig());
    ASSERT_EQ(after.size(), 2) << after.join(',').toStdString();
    const auto reloaded = test::run(VPNService::reload(20s));
    ASSERT_FALSE(reloaded.has_value()) << reloaded->message.toStdString();

    EXPECT_EQ(VpnServicePlugin::currentState(), VpnServiceState::connected);
    EXPECT_EQ(VpnServiceDesktop::processIdForTest(), pid) << "the reload keeps the process";
    for (const QString& tag : after) {
        const auto delay = test::run(ClashApi::getDelay(controlPort, tag, 3, probe));
        EXPECT_TRUE(delay.data.has_value())
            << tag.toStdString() << ": " << (delay.error ? delay.error->message.toStdString() : "");
    }
    QString error;
    EXPECT_EQ(download(&error), body) << error.toStdString();

    test::run(VPNService::stop());
    EXPECT_TRUE(test::waitUntil([pid] { return processGone(pid); }));
}

}  // namespace
