// Large imports on a machine of one CPU: the work that is spread over the pool's threads must come out
// the same, and must finish, when the pool has a single thread that the import itself is running on.
#include <gtest/gtest.h>

#include <QThreadPool>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "import/auto_conf.h"
#include "import/profile_importer.h"
#include "qt_print.h"
#include "stores/proxy_config.h"
#include "stores/server_config.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

const QString kSpreadUuid = QStringLiteral("bf000d23-0752-40b4-affe-68f7707a9661");

// Links of several schemes with repeated and missing names, and lines that are refused or faulty.
QString spreadShareLinks(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        const QString name = QStringLiteral("node%1").arg(i - (i % 7 == 6 ? 1 : 0));
        switch (i % 8) {
            case 0:
                lines << QStringLiteral(
                             "vless://%1@n%2.example:443?security=reality&pbk=Fh5DCv2hpDTbWeyrcZLvYgr8XEw1"
                             "uj2x_-nOkjk8fTo&sid=6b&flow=xtls-rprx-vision&fp=chrome&sni=s.example#%3")
                             .arg(kSpreadUuid, n, name);
                break;
            case 1:
                lines << QStringLiteral("trojan://pw%1@n%1.example:443?type=ws&path=/t&host=h.example#%2")
                             .arg(n, name);
                break;
            case 2: {
                const QString json =
                    QStringLiteral(
                        R"({"v":"2","ps":"%1","add":"n%2.example","port":443,"id":"%3","net":"ws"})")
                        .arg(name, n, kSpreadUuid);
                lines << QStringLiteral("vmess://") + QString::fromLatin1(json.toUtf8().toBase64());
                break;
            }
            case 3:
                lines << QStringLiteral("ss://%1@10.0.%2.%3:8388#%4")
                             .arg(QString::fromLatin1(QByteArrayLiteral("aes-256-gcm:pw").toBase64()))
                             .arg(i / 256 % 256)
                             .arg(i % 256)
                             .arg(name);
                break;
            case 4:
                lines << QStringLiteral("vless://%1@n%2.example:443?security=tls#%20").arg(kSpreadUuid, n);
                break;
            case 5:
                lines << QStringLiteral("hysteria2://pw@n%1.example:443,20000-30000?sni=h.example#%2")
                             .arg(n, name);
                break;
            case 6:
                lines << (i % 3 ? QStringLiteral("snell://s%1.example:1").arg(n)
                                : QStringLiteral("trojan://p%FF@t%1.example:443#bytes").arg(n));
                break;
            default:
                lines << QStringLiteral("vmess://%%%") << QStringLiteral("# a comment");
        }
    }
    return lines.join(u'\n');
}

// Proxies of several kinds with emoji names, entries that cannot be used, groups and rules.
QString spreadClashProfile(int count)
{
    QString text = QStringLiteral("proxies:\n");
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("\"\U0001F1EF\U0001F1F5 node %1\"").arg(i - (i % 5 == 4 ? 1 : 0));
        switch (i % 5) {
            case 0:
                text += QStringLiteral(
                            "  - {name: %1, type: ss, server: 10.0.%2.%3, port: 8388, cipher: "
                            "aes-256-gcm, password: pw%4}\n")
                            .arg(name)
                            .arg(i / 256 % 256)
                            .arg(i % 256)
                            .arg(i);
                break;
            case 1:
                text += QStringLiteral(
                            "  - {name: %1, type: vmess, server: n%2.example, port: 443, uuid: %3, "
                            "alterId: 0, cipher: auto, tls: true, network: ws, ws-opts: {path: /ws, "
                            "headers: {Host: cdn.example}}}\n")
                            .arg(name)
                            .arg(i)
                            .arg(kSpreadUuid);
                break;
            case 2:
                text += QStringLiteral(
                            "  - name: %1\n    type: vless\n    server: n%2.example\n    port: 443\n"
                            "    uuid: %3\n    flow: xtls-rprx-vision\n    tls: true\n"
                            "    servername: www.example.com\n")
                            .arg(name)
                            .arg(i)
                            .arg(kSpreadUuid);
                break;
            case 3:
                text += QStringLiteral(
                            "  - {name: bad%1, type: ss, server: h, port: 70000, cipher: x}\n"
                            "  - {name: s%1, type: snell, server: h, port: 1}\n")
                            .arg(i);
                break;
            default:
                text += QStringLiteral(
                            "  - {name: %1, type: trojan, server: n%2.example, port: 443, password: "
                            "pw, sni: n.example, udp: true}\n")
                            .arg(name)
                            .arg(i);
        }
    }
    text += QStringLiteral(
        "proxy-groups:\n  - {name: G, type: select, proxies: [DIRECT, \"\U0001F1EF\U0001F1F5 "
        "node 0\"]}\nrules:\n");
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("  - DOMAIN-SUFFIX,d%1.example,G\n").arg(i);
    text += QStringLiteral("  - MATCH,G\n");
    return text;
}

// Everything an import leaves: its answer, each server's stored text, every problem entry and the
// routing groups, in order.
QStringList spreadImportOutcome(const QString& content)
{
    ServerConfigGroupItem profile;
    profile.groupid = QStringLiteral("g1");
    ServerDiversionGroupItem diversion;
    diversion.groupid = profile.groupid;
    QList<ServerDiversionGroupRuleSetItem> ruleSets;
    TransExceptionAndUnsupport problems;
    const auto error =
        test::run(AutoConfUtils::_tryconvertFromContent(content, {profile, ruleSets, &diversion, problems}));
    QStringList out{error ? error->message : QStringLiteral("no error"),
                    QStringLiteral("servers %1").arg(profile.servers.size())};
    for (const ProxyConfigPtr& server : profile.servers)
        out << QString::fromStdString(server->toJson().dump());
    for (const TransUnsupport& u : problems.unsupports)
        out << QStringLiteral("unsupport ") + u.item + u' ' + u.reason;
    for (const TransException& e : problems.exceptions)
        out << QStringLiteral("exception ") + e.item + u' ' + e.message;
    out << QString::fromStdString(diversion.toJson().dump());
    for (const ServerDiversionGroupRuleSetItem& r : ruleSets)
        out << QString::fromStdString(r.toJson().dump());
    return out;
}

class ImportOnOneThreadTest : public test::TempProfileDir {
protected:
    void TearDown() override
    {
        QThreadPool::globalInstance()->setMaxThreadCount(threads_);
        TempProfileDir::TearDown();
    }

    const int threads_ = QThreadPool::globalInstance()->maxThreadCount();
};

TEST_F(ImportOnOneThreadTest, ALargeImportComesOutTheSameOnOneThreadAsOnMany)
{
    struct Case {
        const char* label;
        QString content;
        qsizetype servers;
    };
    const Case cases[] = {
        {"10,000 share links", spreadShareLinks(10000), 10000 / 8 * 6},
        {"a Clash profile of 2,000 proxies", spreadClashProfile(2000), 2000 / 5 * 4},
    };
    QThreadPool* pool = QThreadPool::globalInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_GE(c.content.size(), ProfileImportWork::kWorkerThreshold);
        pool->setMaxThreadCount(1);
        const QStringList alone = spreadImportOutcome(c.content);
        pool->setMaxThreadCount(std::max(threads_, 4));
        const QStringList spread = spreadImportOutcome(c.content);
        EXPECT_EQ(spread.first(), QStringLiteral("no error"));
        EXPECT_EQ(spread[1], QStringLiteral("servers %1").arg(c.servers));
        EXPECT_EQ(spread, alone);
    }
}

}  // namespace
