// The real core service through the program's own road: a share link imported as a profile, the
// configuration built, VPNService started, traffic through the program's proxy port to a local web
// server by way of a second library instance acting as the server, and the stop.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "core/config/singbox_config.h"
#include "core/connect_road.h"
#include "core/controller/clash_api.h"
#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_desktop.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "core/vpn_service_options.h"
#include "foundation/app_flags.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "import/profile_download.h"
#include "online/warp_api.h"
#include "online/warp_utils.h"
#include "stores/remote_config.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_control_fixture.h"
#include "support/core_service_launcher.h"
#include "support/fetch.h"
#include "support/http_stub_server.h"
#include "support/recording_road_view.h"
#include "support/small_volume.h"
#include "support/wait.h"
#include "support/warp_service_stub.h"

using namespace std::chrono_literals;

namespace {

const char* const kUuid = "0b8f5c8e-6f49-4b6c-9d0e-3b9a1f0a2c11";
const char* const kOtherUuid = "9d1c2b3a-0000-4000-8000-000000000001";
const QByteArray kSsKey = QByteArray(16, '\7').toBase64();
const QByteArray kOtherSsKey = QByteArray(16, '\11').toBase64();

// The peer's TLS certificate and Reality key pair, made once per test.
struct PeerKeys {
    QString certificatePath;
    QString keyPath;
    QString realityPrivate;
    QString realityPublic;
    // The TLS 1.3 server the Reality inbound hands its handshakes to.
    int handshakePort = 0;
};

struct Protocol {
    const char* name;
    // The server's inbound, on the given port.
    std::function<nlohmann::json(int)> inbound;
    // The share link of the server (or the profile text where there is none), with the right or a
    // wrong credential.
    std::function<QString(int, bool)> link;
};

QString b64url(const QByteArray& text)
{
    return QString::fromLatin1(text.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

template <typename T, void (*Free)(T*)>
struct OpenSslFree {
    void operator()(T* p) const { Free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;

QByteArray bioText(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, qsizetype(size));
}

// A self-signed P-256 certificate for localhost and 127.0.0.1, written as PEM files; false on failure.
bool writeTestCertificate(const QString& certificatePath, const QString& keyPath)
{
    const Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    const Cert cert(X509_new());
    if (!key || !cert)
        return false;
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                                     std::pair{NID_key_usage, "critical,digitalSignature"},
                                     std::pair{NID_ext_key_usage, "serverAuth"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext)
            return false;
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        return false;
    const Bio certText(BIO_new(BIO_s_mem()));
    const Bio keyText(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_X509(certText.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyText.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return false;
    for (const auto& [path, bio] :
         {std::pair{certificatePath, certText.get()}, std::pair{keyPath, keyText.get()}}) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bioText(bio)) < 0)
            return false;
    }
    return true;
}

// An X25519 key pair as Reality writes it: raw keys in unpadded base64url.
std::pair<QString, QString> realityKeyPair()
{
    const Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    QByteArray privatePart(32, Qt::Uninitialized);
    QByteArray publicPart(32, Qt::Uninitialized);
    size_t privateLength = 32;
    size_t publicLength = 32;
    if (!key ||
        EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(privatePart.data()),
                                     &privateLength) != 1 ||
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicPart.data()),
                                    &publicLength) != 1)
        return {};
    return {b64url(privatePart), b64url(publicPart)};
}

// An inbound of the peer on loopback with the protocol's own members added.
nlohmann::json peerInbound(const char* type, const char* tag, int port, const nlohmann::json& members)
{
    nlohmann::json inbound = {{"type", type}, {"tag", tag}, {"listen", "127.0.0.1"}, {"listen_port", port}};
    inbound.update(members);
    return inbound;
}

nlohmann::json serverTls(const PeerKeys& keys, std::initializer_list<const char*> alpn = {})
{
    nlohmann::json tls = {{"enabled", true},
                          {"server_name", "localhost"},
                          {"certificate_path", keys.certificatePath.toStdString()},
                          {"key_path", keys.keyPath.toStdString()}};
    if (alpn.size() > 0)
        tls["alpn"] = std::vector<std::string>(alpn.begin(), alpn.end());
    return tls;
}

std::vector<Protocol> protocols(const PeerKeys& keys = {})
{
    return {
        {"vless",
         [](int port) {
             return peerInbound("vless", "vless-in", port, {{"users", {{{"uuid", kUuid}}}}});
         },
         [](int port, bool wrong) {
             return QStringLiteral("vless://%1@127.0.0.1:%2?encryption=none&type=tcp&security=none#vless")
                 .arg(QLatin1String(wrong ? kOtherUuid : kUuid))
                 .arg(port);
         }},
        {"vmess websocket",
         [](int port) {
             return peerInbound(
                 "vmess", "vmess-in", port,
                 {{"users", {{{"uuid", kUuid}}}}, {"transport", {{"type", "ws"}, {"path", "/ws"}}}});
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
             return peerInbound("shadowsocks", "ss-in", port,
                                {{"method", "2022-blake3-aes-128-gcm"}, {"password", kSsKey.toStdString()}});
         },
         [](int port, bool wrong) {
             return QStringLiteral("ss://%1@127.0.0.1:%2#ss")
                 .arg(b64url("2022-blake3-aes-128-gcm:" + (wrong ? kOtherSsKey : kSsKey)))
                 .arg(port);
         }},
        {"socks",
         [](int port) {
             return peerInbound("socks", "socks-in", port,
                                {{"users", {{{"username", "u"}, {"password", "socks-pass"}}}}});
         },
         [](int port, bool wrong) {
             return QStringLiteral("socks://%1@127.0.0.1:%2#socks")
                 .arg(b64url(wrong ? "u:nope" : "u:socks-pass"))
                 .arg(port);
         }},
        // HTTP proxies have no share link; a Clash profile carries them.
        {"http",
         [](int port) {
             return peerInbound("http", "http-in", port,
                                {{"users", {{{"username", "u"}, {"password", "http-pass"}}}}});
         },
         [](int port, bool wrong) {
             return QStringLiteral(
                        "proxies:\n  - {name: http, type: http, server: 127.0.0.1, port: %1, "
                        "username: u, password: %2}")
                 .arg(port)
                 .arg(QLatin1String(wrong ? "nope" : "http-pass"));
         }},
        {"trojan tls",
         [keys](int port) {
             return peerInbound("trojan", "trojan-in", port,
                                {{"users", {{{"password", "trojan-pass"}}}}, {"tls", serverTls(keys)}});
         },
         [](int port, bool wrong) {
             return QStringLiteral(
                        "trojan://%1@127.0.0.1:%2?security=tls&sni=localhost&allowInsecure=1#trojan")
                 .arg(QLatin1String(wrong ? "nope" : "trojan-pass"))
                 .arg(port);
         }},
        {"hysteria2",
         [keys](int port) {
             return peerInbound("hysteria2", "hy2-in", port,
                                {{"users", {{{"password", "hy2-pass"}}}}, {"tls", serverTls(keys)}});
         },
         [](int port, bool wrong) {
             return QStringLiteral("hy2://%1@127.0.0.1:%2?sni=localhost&insecure=1#hy2")
                 .arg(QLatin1String(wrong ? "nope" : "hy2-pass"))
                 .arg(port);
         }},
        {"tuic",
         [keys](int port) {
             return peerInbound("tuic", "tuic-in", port,
                                {{"users", {{{"uuid", kUuid}, {"password", "tuic-pass"}}}},
                                 {"congestion_control", "bbr"},
                                 {"tls", serverTls(keys, {"h3"})}});
         },
         [](int port, bool wrong) {
             return QStringLiteral(
                        "tuic://"
                        "%1:%2@127.0.0.1:%3?sni=localhost&alpn=h3&insecure=1&congestion_control=bbr#tuic")
                 .arg(QLatin1String(kUuid), QLatin1String(wrong ? "nope" : "tuic-pass"))
                 .arg(port);
         }},
        {"vless reality",
         [keys](int port) {
             const nlohmann::json reality = {
                 {"enabled", true},
                 {"private_key", keys.realityPrivate.toStdString()},
                 {"short_id", {"0123abcd"}},
                 {"handshake", {{"server", "127.0.0.1"}, {"server_port", keys.handshakePort}}}};
             return peerInbound(
                 "vless", "reality-in", port,
                 {{"users", {{{"uuid", kUuid}}}},
                  {"tls", {{"enabled", true}, {"server_name", "localhost"}, {"reality", reality}}}});
         },
         [keys](int port, bool wrong) {
             return QStringLiteral(
                        "vless://%1@127.0.0.1:%2?encryption=none&type=tcp&security=reality"
                        "&sni=localhost&fp=chrome&pbk=%3&sid=0123abcd#reality")
                 .arg(QLatin1String(wrong ? kOtherUuid : kUuid))
                 .arg(port)
                 .arg(keys.realityPublic);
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

    // The peer with one VLESS inbound on `port`, then the stores and the core control as a start has them.
    void startVlessPeerAndServices(const Protocol& vless, int port)
    {
        const nlohmann::json peerConfig = {{"log", {{"disabled", true}}},
                                           {"inbounds", {vless.inbound(port)}},
                                           {"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}}};
        ASSERT_TRUE(peer.start(path(), QByteArray::fromStdString(peerConfig.dump())))
            << peer.standardError().toStdString();
        test::run(ServerManager::init());
        test::run(VPNService::init());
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
        return test::fetch(QUrl(QString::fromLatin1(web->baseUrl()) + QStringLiteral("/body")),
                           test::mixedPortProxy(), error);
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

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool processGone(qint64 pid)
{
    return !QFile::exists(QStringLiteral("/proc/%1/exe").arg(pid)) ||
           QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).isEmpty();
}

TEST_F(RealCoreTest, ImportStartDownloadAndStopThroughEachProtocol)
{
    PeerKeys keys{file(QStringLiteral("peer.crt")), file(QStringLiteral("peer.key")), {}, {}};
    ASSERT_TRUE(writeTestCertificate(keys.certificatePath, keys.keyPath));
    std::tie(keys.realityPrivate, keys.realityPublic) = realityKeyPair();
    ASSERT_FALSE(keys.realityPublic.isEmpty());
    keys.handshakePort = distinctPort();
    const auto cases = protocols(keys);
    // Any TLS 1.3 server does for the Reality handshake; the peer's own HTTPS proxy is one.
    nlohmann::json inbounds = nlohmann::json::array(
        {peerInbound("http", "handshake-in", keys.handshakePort, {{"tls", serverTls(keys)}})});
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
    startVlessPeerAndServices(vless, port);
    if (HasFatalFailure())
        return;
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

// A profile kept from before, as another client wrote it: one server carrying a key of that client and
// one ShadowsocksR server beside a good one. It connects, traffic flows through the good server, and the
// core's log names the two others.
TEST_F(RealCoreTest, ServersTheCoreCannotTakeStayOutOfAProfileThatStillConnects)
{
    const Protocol vless = protocols().front();
    const int port = distinctPort();
    const nlohmann::json peerConfig = {{"log", {{"disabled", true}}},
                                       {"inbounds", {vless.inbound(port)}},
                                       {"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}}};
    ASSERT_TRUE(peer.start(path(), QByteArray::fromStdString(peerConfig.dump())))
        << peer.standardError().toStdString();
    const nlohmann::json good = {{"type", "vless"},
                                 {"tag", "Good one"},
                                 {"server", "127.0.0.1"},
                                 {"server_port", port},
                                 {"uuid", kUuid}};
    nlohmann::json other = good;
    other["tag"] = "From another client";
    other["x_custom"] = 1;
    const nlohmann::json old = {{"type", "shadowsocksr"}, {"tag", "Old SSR"},        {"server", "127.0.0.1"},
                                {"server_port", port},    {"method", "aes-256-cfb"}, {"password", "p"},
                                {"obfs", "plain"},        {"protocol", "origin"}};
    const nlohmann::json store = {
        {"items",
         {{{"groupid", "p1"}, {"type", "singbox"}, {"remark", "kept"}, {"servers", {good, other, old}}}}}};
    writeFile(QStringLiteral("zelvin_subscribe.json"), QByteArray::fromStdString(store.dump()));
    test::run(ServerManager::init());
    test::run(VPNService::init());
    const QStringList servers = serverTags(buildCoreConfig());
    ASSERT_TRUE(servers.contains(QStringLiteral("Old SSR"))) << servers.join(',').toStdString();

    const auto started = test::run(VPNService::start(20s));
    ASSERT_FALSE(started.has_value()) << started->message.toStdString();
    QString error;
    EXPECT_EQ(download(&error), body) << error.toStdString();
    const auto delay =
        test::run(ClashApi::getDelay(SettingManager::getConfig().proxy.control_port,
                                     QStringLiteral("Good one"), 3, SettingManager::getConfig().url_test));
    EXPECT_TRUE(delay.data.has_value()) << (delay.error ? delay.error->message.toStdString() : "");

    QFile log(PathUtils::serviceLogFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral(R"(server "From another client": "x_custom" dropped)")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(R"(server "Old SSR" left out)"))) << text.toStdString();
    test::run(VPNService::stop());
}

// A server whose remark begins with U+FEFF (a socks link keeps the mark in its tag), chosen by the
// user and read back from the selection store as the next start reads it, connects: the route names
// the tag the server is stored under, and traffic flows through it.
TEST_F(RealCoreTest, AServerWhoseNameBeginsWithAByteOrderMarkConnectsWhenChosen)
{
    const int port = distinctPort();
    ASSERT_TRUE(peer.startSocks(path(), port)) << peer.standardError().toStdString();
    test::run(ServerManager::init());
    test::run(VPNService::init());
    const QString marked = QChar(0xFEFF) + QStringLiteral("name");
    importLink(QStringLiteral("socks://127.0.0.1:%1#").arg(port) + marked);
    ProxyConfigPtr server = firstStoredServer();
    ASSERT_TRUE(server);
    ASSERT_EQ(server->tag(), marked);
    ServerManager::addRecent(server);
    test::run(ServerManager::saveUse());
    test::run(ServerManager::saveServerConfig());

    test::run(ServerManager::init());
    const ProxyConfigPtr recent = ServerManager::getMostRecent();
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->tag(), marked);
    const ProxyConfigPtr chosen = ServerManager::getConfig().getByTag(recent->tag());
    ASSERT_TRUE(chosen);
    VPNServiceSetServerOptions options;
    const auto built =
        test::run(VPNService::setServer(chosen, options, PathUtils::serviceCoreConfigFilePath()));
    ASSERT_FALSE(built) << built->message.toStdString();
    const auto core = JsonUtils::parse(fileBytes(PathUtils::serviceCoreConfigFilePath()));
    ASSERT_TRUE(core);
    EXPECT_EQ((*core)["route"]["final"], marked.toStdString());

    const auto started = test::run(VPNService::start(20s));
    ASSERT_FALSE(started.has_value()) << started->message.toStdString();
    QString error;
    EXPECT_EQ(download(&error), body) << error.toStdString();
    test::run(VPNService::stop());
}

// The chosen server is down in the worst way: it takes the connection and never answers. A profile
// download through the running core gives up on it soon, goes direct through the core, and names the
// reason; nothing waits the whole minute of the download's time-out.
TEST_F(RealCoreTest, AProfileDownloadGivesUpOnADeadChosenServerAndGoesDirect)
{
    QTcpServer deadServer;
    QList<QTcpSocket*> held;
    ASSERT_TRUE(deadServer.listen(QHostAddress::LocalHost, quint16(distinctPort())));
    QObject::connect(&deadServer, &QTcpServer::newConnection, &deadServer, [&] {
        while (QTcpSocket* socket = deadServer.nextPendingConnection())
            held << socket;  // read nothing, answer nothing
    });
    Log::resetForTest(false);
    ASSERT_EQ(Log::init(), std::nullopt);
    test::run(ServerManager::init());
    test::run(VPNService::init());
    importLink(QStringLiteral("ss://%1@127.0.0.1:%2#dead")
                   .arg(b64url("2022-blake3-aes-128-gcm:" + kSsKey))
                   .arg(deadServer.serverPort()));
    ASSERT_EQ(serverTags(buildCoreConfig()), QStringList{QStringLiteral("dead")});
    const auto started = test::run(VPNService::start(20s));
    ASSERT_FALSE(started.has_value()) << started->message.toStdString();
    ASSERT_TRUE(test::run(VPNService::getStarted()));

    body = R"({"outbounds":[{"type":"socks","tag":"fetched","server":"127.0.0.1","server_port":1080}]})";
    ServerConfigGroupItem profile;
    profile.proxyStrategy = ProxyStrategy::preferProxy;
    const QString link = QString::fromLatin1(web->baseUrl()) + QStringLiteral("/sub");
    const ReturnResult<QString> fetched = test::run(ProfileDownload::download(link, profile, nullptr));
    ASSERT_FALSE(fetched.error.has_value()) << fetched.error->message.toStdString();
    EXPECT_EQ(*fetched.data, QString::fromLatin1(body));
    EXPECT_FALSE(held.isEmpty()) << "the first way went to the chosen server";
    const QString appLog = QString::fromUtf8(readFile(QStringLiteral("app.log")));
    EXPECT_TRUE(appLog.contains(QStringLiteral("through the selected server (port %1): http no answer within "
                                               "10 seconds, trying the next way")
                                    .arg(SettingManager::getConfig().proxy.mixed_forword_port)))
        << appLog.toStdString();
    test::run(VPNService::stop());
}

// A reconnect on a disk that cannot take the new configuration leaves the working connection alone:
// the same core process goes on carrying the user's traffic, and the user is told why nothing changed.
TEST_F(RealCoreTest, AReconnectOnAFullDiskKeepsTheRunningCoreAndItsTraffic)
{
    const QString profile = file(QStringLiteral("volume"));
    ASSERT_TRUE(QDir().mkpath(profile));
    test::SmallVolume volume(profile, 8 << 20);
    if (!volume.mounted())
        GTEST_SKIP() << "cannot mount a small volume here";
    PathUtils::setProfileDirForTest(profile);

    const Protocol vless = protocols().front();
    const int port = distinctPort();
    startVlessPeerAndServices(vless, port);
    if (HasFatalFailure())
        return;
    importLink(vless.link(port, false));

    // The asset folder the connect road's start checks ask for.
    ASSERT_TRUE(QDir().mkpath(PathUtils::uiAssetsDir()));
    ConnectRoadState state;
    test::RecordingRoadView view;
    VPNService::onEventStateChanged().add(
        [&state](VpnServiceState value, const VpnServiceStateMap&) { state.serviceState = value; });
    ConnectRoad road(state, view);
    road.useAsCurrent(ServerManager::getUrltest());
    const auto started = test::run(road.start());
    ASSERT_FALSE(started.has_value()) << started->message.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return state.serviceState == VpnServiceState::connected; }));
    const qint64 pid = VpnServiceDesktop::processIdForTest();
    QString error;
    ASSERT_EQ(download(&error), body) << error.toStdString();
    const QByteArray config = fileBytes(PathUtils::serviceCoreConfigFilePath());

    ASSERT_TRUE(volume.fillLeaving(0));
    view.shown.clear();
    // A reload asked by a settings change, and the reconnect of the tray and links.
    AppFlags::settingsDirty = true;
    SettingManager::getConfig().dev.enable_debug_log = !SettingManager::getConfig().dev.enable_debug_log;
    const auto reloaded = test::run(road.setServerAndReload());
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_TRUE(reloaded->message.contains("errno = 112")) << reloaded->message.toStdString();
    EXPECT_TRUE(AppFlags::settingsDirty) << "the change waits for a disk that takes it";
    road.reconnectLater(false);
    ASSERT_TRUE(test::waitUntil([&] {
        return view.shown.filter(QStringLiteral("start error: ")).size() == 2;
    })) << view.shown.join('\n').toStdString();
    for (const QString& shown : view.shown.filter(QStringLiteral("start error: ")))
        EXPECT_TRUE(shown.contains(QStringLiteral("the connection goes on with the previous ones")))
            << shown.toStdString();

    EXPECT_EQ(state.serviceState, VpnServiceState::connected);
    EXPECT_EQ(VpnServiceDesktop::processIdForTest(), pid) << "the working core was not stopped";
    EXPECT_EQ(fileBytes(PathUtils::serviceCoreConfigFilePath()), config);
    EXPECT_EQ(download(&error), body) << "traffic still flows: " << error.toStdString();

    volume.release();
    test::run(road.stop());
    EXPECT_TRUE(test::waitUntil([pid] { return processGone(pid); }));
}

// A WireGuard peer's check of the three reserved bytes, standing in front of it: a datagram from the
// client passes on only when its bytes 1 to 3 are the expected ones.
class ReservedCheck {
public:
    ReservedCheck(quint16 peerPort, QByteArray want) : peerPort_(peerPort), want_(std::move(want))
    {
        front_.bind(QHostAddress::LocalHost, 0);
        back_.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&front_, &QUdpSocket::readyRead, [this] {
            while (front_.hasPendingDatagrams()) {
                QHostAddress from;
                quint16 fromPort = 0;
                QByteArray datagram(int(front_.pendingDatagramSize()), Qt::Uninitialized);
                datagram.resize(int(front_.readDatagram(datagram.data(), datagram.size(), &from, &fromPort)));
                if (datagram.mid(1, 3) != want_) {
                    ++dropped;
                    continue;
                }
                ++passed;
                clientPort_ = fromPort;
                back_.writeDatagram(datagram, QHostAddress::LocalHost, peerPort_);
            }
        });
        QObject::connect(&back_, &QUdpSocket::readyRead, [this] {
            while (back_.hasPendingDatagrams()) {
                QByteArray datagram(int(back_.pendingDatagramSize()), Qt::Uninitialized);
                datagram.resize(int(back_.readDatagram(datagram.data(), datagram.size())));
                if (clientPort_ != 0)
                    front_.writeDatagram(datagram, QHostAddress::LocalHost, clientPort_);
            }
        });
    }
    quint16 port() const { return front_.localPort(); }
    int passed = 0;
    int dropped = 0;

private:
    QUdpSocket front_;
    QUdpSocket back_;
    quint16 peerPort_;
    quint16 clientPort_ = 0;
    QByteArray want_;
};

// The WireGuard peer: a second library instance with a WireGuard endpoint that takes each client key
// in `clients` (public key, pre-shared key, tunnel address) and sends what comes out of the tunnel
// to 127.0.0.1, keeping the port (a stack takes no loopback address from a tunnel).
nlohmann::json wireGuardPeer(int port, const QString& privateKey,
                             const std::vector<std::array<QString, 3>>& clients)
{
    nlohmann::json peers = nlohmann::json::array();
    for (const auto& [publicKey, preShared, address] : clients) {
        nlohmann::json peer = {{"public_key", publicKey.toStdString()},
                               {"allowed_ips", {address.toStdString() + "/32"}}};
        if (!preShared.isEmpty())
            peer["pre_shared_key"] = preShared.toStdString();
        peers.push_back(peer);
    }
    return {{"log", {{"disabled", true}}},
            {"endpoints",
             {{{"type", "wireguard"},
               {"tag", "wg-in"},
               {"listen_port", port},
               {"address", {"10.13.0.1/24"}},
               {"private_key", privateKey.toStdString()},
               {"peers", peers}}}},
            {"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}},
            {"route",
             {{"final", "direct"},
              {"rules", {{{"action", "route-options"}, {"override_address", "127.0.0.1"}}}}}}};
}

// The address the WireGuard cases ask for: it exists nowhere, only the peer brings it to the web server.
QString tunnelSite(const test::HttpStubServer& web)
{
    return QStringLiteral("http://198.18.77.1:%1").arg(QUrl(QString::fromLatin1(web.baseUrl())).port());
}

class RealCoreWireGuardTest : public RealCoreTest {
protected:
    // Connects the one imported profile's one server; checks the latency test and the download through
    // the proxy port by way of the tunnel (or that both fail), then stops.
    void connectAndCheck(bool works)
    {
        const QStringList servers = serverTags(buildCoreConfig());
        ASSERT_EQ(servers.size(), 1) << servers.join(',').toStdString();
        const auto started = test::run(VPNService::start(20s));
        ASSERT_FALSE(started.has_value()) << started->message.toStdString();
        const QString site = tunnelSite(*web);
        const auto delay =
            test::run(ClashApi::getDelay(SettingManager::getConfig().proxy.control_port, servers.first(), 3,
                                         site + QStringLiteral("/generate_204")));
        if (works) {
            EXPECT_TRUE(delay.data.has_value()) << delay.error->message.toStdString();
            EXPECT_GT(delay.data ? delay.data->toInt() : 0, 0);
            QString error;
            const QByteArray received = downloadFrom(site, &error);
            EXPECT_EQ(received.size(), body.size()) << error.toStdString();
            EXPECT_TRUE(received == body);
        } else {
            EXPECT_FALSE(delay.data.has_value()) << "the latency test must fail";
        }
        const qint64 pid = VpnServiceDesktop::processIdForTest();
        test::run(VPNService::stop());
        EXPECT_TRUE(test::waitUntil([pid] { return processGone(pid); })) << "stop leaves no process";
    }

    QByteArray downloadFrom(const QString& site, QString* error)
    {
        // Nothing moving for 30 s ends the download as stalled: on a loaded machine a lost packet in the
        // user-space tunnel can hold a new connection for well over 15 s of retransmission back-off. The
        // megabyte moves slowly through that tunnel then, so the whole wait only bounds a slow one.
        return test::fetch(QUrl(site + QStringLiteral("/body")), test::mixedPortProxy(), error, 30000, 90000);
    }

    void removeProfiles()
    {
        const auto groups = ServerManager::getConfig().items;
        for (const auto& group : groups)
            test::run(ServerManager::removeGroup(group->groupid, true));
    }
};

// WireGuard through the program's own road: a WireGuard configuration file and a wireguard:// link
// (whose reserved bytes the peer checks) imported, connected, the latency test and a download whole
// through the proxy port; with the wrong server key the latency test fails.
TEST_F(RealCoreWireGuardTest, ConfigurationFileAndLinkCarryTraffic)
{
    const auto [serverPrivate, serverPublic] = CloudflareWarpApi::getNewKeyPair();
    const auto [filePrivate, filePublic] = CloudflareWarpApi::getNewKeyPair();
    const auto [linkPrivate, linkPublic] = CloudflareWarpApi::getNewKeyPair();
    const QString otherPublic = CloudflareWarpApi::getNewKeyPair().second;
    const QString preShared = QString::fromLatin1(QByteArray(32, '\5').toBase64());
    const int peerPort = distinctPort();
    ASSERT_TRUE(peer.start(
        path(), QByteArray::fromStdString(wireGuardPeer(peerPort, serverPrivate,
                                                        {{filePublic, preShared, QStringLiteral("10.13.0.2")},
                                                         {linkPublic, {}, QStringLiteral("10.13.0.3")}})
                                              .dump())))
        << peer.standardError().toStdString();
    ReservedCheck check(quint16(peerPort), QByteArray("\x07\x08\x09"));
    test::run(ServerManager::init());
    test::run(VPNService::init());

    {
        SCOPED_TRACE("a WireGuard configuration file");
        importLink(QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = 10.13.0.2/32\nMTU = 1280\n\n"
                                  "[Peer]\nPublicKey = %2\nPresharedKey = %3\nAllowedIPs = 0.0.0.0/0, ::/0\n"
                                  "Endpoint = 127.0.0.1:%4\nPersistentKeepalive = 5\n")
                       .arg(filePrivate, serverPublic, preShared, QString::number(peerPort)));
        connectAndCheck(true);
    }
    const auto link = [&](const QString& serverKey) {
        return QStringLiteral(
                   "wireguard://%1@127.0.0.1:%2?publicKey=%3&address=10.13.0.3/32&reserved=7,8,9"
                   "&mtu=1280#wg-link")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(linkPrivate)), QString::number(check.port()),
                 QString::fromLatin1(QUrl::toPercentEncoding(serverKey)));
    };
    {
        SCOPED_TRACE("a wireguard:// link with reserved bytes");
        removeProfiles();
        importLink(link(serverPublic));
        connectAndCheck(true);
        EXPECT_GT(check.passed, 0);
        EXPECT_EQ(check.dropped, 0) << "every datagram carries the link's reserved bytes";
    }
    {
        SCOPED_TRACE("a wireguard:// link with the wrong server key");
        removeProfiles();
        importLink(link(otherPublic));
        connectAndCheck(false);
    }
}

// WARP: a warp:// link registers a device with the registration service (its local stand-in), the
// registration becomes a WireGuard server, and it carries traffic through the peer, which checks the
// device's reserved bytes.
TEST_F(RealCoreWireGuardTest, AWarpRegistrationCarriesTraffic)
{
    const auto [serverPrivate, serverPublic] = CloudflareWarpApi::getNewKeyPair();
    const int peerPort = distinctPort();
    ReservedCheck check(quint16(peerPort), QByteArray("\x01\x02\x03"));
    test::HttpStubServer registration([&](const test::StubRequest& request) {
        if (request.method != "POST")
            return test::warpJsonReply(200, "{}");
        const nlohmann::json reply = {
            {"id", "dev-1"},
            {"token", "tok-1"},
            {"account", {{"premium_data", 0}}},
            {"config",
             {{"client_id", "AQID"},
              {"peers",
               {{{"public_key", serverPublic.toStdString()},
                 {"endpoint",
                  {{"host", "127.0.0.1:" + std::to_string(check.port())}, {"v4", "127.0.0.1:0"}}}}}},
              {"interface", {{"addresses", {{"v4", "10.13.0.4"}, {"v6", ""}}}}}}}};
        return test::warpJsonReply(200, QByteArray::fromStdString(reply.dump()));
    });
    ASSERT_TRUE(registration.listen());
    RemoteConfigHosts::current().warpApiHost = QString::fromLatin1(registration.baseUrl());
    test::run(ServerManager::init());
    test::run(VPNService::init());

    importLink(QStringLiteral("warp://@127.0.0.1:%1#warp").arg(check.port()));
    ASSERT_EQ(registration.requests().size(), 1);
    const auto sent =
        nlohmann::json::parse(registration.requests().first().body.toStdString(), nullptr, false);
    ASSERT_TRUE(sent.is_object() && sent.contains("key") && sent["key"].is_string());
    // The peer takes the device key the program registered.
    ASSERT_TRUE(peer.start(
        path(),
        QByteArray::fromStdString(
            wireGuardPeer(
                peerPort, serverPrivate,
                {{QString::fromStdString(sent["key"].get<std::string>()), {}, QStringLiteral("10.13.0.4")}})
                .dump())))
        << peer.standardError().toStdString();
    connectAndCheck(true);
    EXPECT_GT(check.passed, 0);
    EXPECT_EQ(check.dropped, 0) << "every datagram carries the registration's reserved bytes";
    RemoteConfigHosts::resetForTest();
}

}  // namespace
