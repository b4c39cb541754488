// A quiet run of a large profile started with its first servers, and the rest added to the running core
// while those are tested.

#include "core/vpn_service.h"

#include "core/controller/clash_api.h"
#include "core/vpn_service_options.h"
#include "foundation/json_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"

#include <qcoro/qcorotimer.h>
#include <QHash>
#include <QSet>
#include <chrono>
#include <nlohmann/json.hpp>

namespace {

// The first tests leave before the whole configuration is built for the rest: the build waits for
// them, or for so long.
constexpr std::chrono::milliseconds kStagedLookEvery{5};
constexpr int kStagedLooks = 200;
// The first pieces are small, so the servers wanted next arrive soon; later ones large, so the core
// takes the rest in few requests.
constexpr qsizetype kFirstPiece = 250;
constexpr qsizetype kLargestPiece = 4000;
constexpr qsizetype kNamedLeftOut = 20;

struct Staging {
    // Counts the stagings: a sender whose staging ended stops at its next step.
    quint64 run = 0;
    bool active = false;
    // The tags the core started with and those sent since; any other is still to come.
    QSet<QString> settled;
};

Staging& staging()
{
    static Staging s;
    return s;
}

bool stagingGoesOn(quint64 run)
{
    return staging().run == run && staging().active && VPNService::quietRun() &&
           VPNService::getCoreState() == VpnServiceState::connected;
}

// A sender that stops while its staging is still the current one ends it: the tests that wait for the
// servers it would have sent must not wait for ever (a core that ended or stopped being quiet meanwhile).
void leaveStaging(quint64 run)
{
    if (staging().run == run && staging().active)
        VPNService::endStaging();
}

// The servers the core could not use are named, as a start names those it leaves out.
void logLeftOut(const QString& reply)
{
    const auto json = JsonUtils::parse(reply);
    if (!json || !json->is_object())
        return;
    const auto leftOut = json->find("left_out");
    if (leftOut == json->end() || !leftOut->is_object() || leftOut->empty())
        return;
    QStringList named;
    for (const auto& [tag, why] : leftOut->items()) {
        if (named.size() >= kNamedLeftOut)
            break;
        named.append(QString::fromStdString(tag) + QStringLiteral(": ") +
                     (why.is_string() ? QString::fromStdString(why.get<std::string>()) : QString()));
    }
    QString line =
        QStringLiteral("servers left out of the latency core: ") + named.join(QStringLiteral("; "));
    if (qsizetype(leftOut->size()) > kNamedLeftOut)
        line += QStringLiteral(" … and %1 more").arg(qsizetype(leftOut->size()) - kNamedLeftOut);
    Log::w(line);
}

// The enabled profiles' servers the core lacks, in store order as the tests queue them, each with the
// servers its detour leads through, in pieces. Their outbounds are those of the whole configuration,
// built as a start of all would build it, so a server tests the same in the staged core as in one
// started with everything.
QCoro::Task<> sendLater(quint64 run, ProxyConfigPtr current)
{
    for (int look = 0; look < kStagedLooks && stagingGoesOn(run) && !ServerManager::hasTestOutboundServer() &&
                       !ServerManager::latencyTestsWaitForCore();
         ++look)
        co_await QCoro::sleepFor(kStagedLookEvery);
    if (!stagingGoesOn(run)) {
        leaveStaging(run);
        co_return;
    }
    VPNServiceSetServerOptions options;
    options.keepServerTexts = true;
    const auto error =
        co_await VPNService::setServer(current, options, PathUtils::serviceCoreConfigFilePath());
    if (!stagingGoesOn(run)) {
        leaveStaging(run);
        co_return;
    }
    if (error || options.serverTexts.size() != options.builtServers.size()) {
        Log::w(QStringLiteral("latency core: the rest of the servers could not be built: ") +
               (error ? error->message : QStringLiteral("no server outbounds")));
        VPNService::endStaging();
        co_return;
    }
    QHash<QString, qsizetype> at;
    at.reserve(options.builtServers.size());
    for (qsizetype i = 0; i < options.builtServers.size(); ++i)
        at.insert(options.builtServers[i]->tag(), i);

    // The store as it was built (a change meanwhile waits for the next start, as for any core); the
    // profiles under test first, so a test of one profile does not wait for those before it.
    QList<ProxyConfigPtr> order;
    order.reserve(options.builtServers.size());
    for (const bool tested : {true, false})
        for (const auto& group : ServerManager::getConfig().items)
            if (group && group->enable && ServerManager::isTestLatency(group->groupid) == tested)
                order += group->servers;

    const int port = SettingManager::getConfig().proxy.control_port;
    qsizetype next = 0;
    qsizetype pieceSize = kFirstPiece;
    while (next < order.size()) {
        QStringList piece;
        QSet<QString> inPiece;
        QByteArray body = "{\"outbounds\":[";
        qsizetype texts = 0;
        const auto take = [&](QString tag) {
            while (!tag.isEmpty() && !staging().settled.contains(tag) && !inPiece.contains(tag)) {
                inPiece.insert(tag);
                piece.append(tag);
                const auto found = at.constFind(tag);
                // Not in the whole configuration either (switched off, unusable): settled as it is.
                if (found == at.cend())
                    return;
                QByteArray& text = options.serverTexts[*found];
                if (texts++ > 0)
                    body += ',';
                body += text;
                text = QByteArray();
                const Json detour = options.builtServers[*found]->rawValue("detour");
                tag = detour.is_string() ? QString::fromStdString(detour.get<std::string>()) : QString();
            }
        };
        while (next < order.size() && texts < pieceSize)
            take(order[next++]->tag());
        // A piece's servers are settled once the core has them, or nothing was to be sent.
        const auto settle = [&] {
            for (const QString& tag : std::as_const(piece))
                staging().settled.insert(tag);
        };
        if (texts == 0) {
            settle();
            ServerManager::resumeLatencyTests();
            continue;
        }
        body += "]}";
        const auto reply = co_await ClashApi::addOutbounds(port, QString::fromUtf8(body));
        if (staging().run != run)
            co_return;
        settle();
        if (reply.error) {
            Log::w(QStringLiteral("latency core: servers not added: ") + reply.error->message);
            VPNService::endStaging();
            co_return;
        }
        logLeftOut(reply.data.value_or(QString()));
        ServerManager::resumeLatencyTests();
        pieceSize = std::min(pieceSize * 2, kLargestPiece);
    }
    if (staging().run == run)
        VPNService::endStaging();
}

}  // namespace

void VPNService::beginStaging(const QStringList& inCore, ProxyConfigPtr current)
{
    Staging& s = staging();
    ++s.run;
    s.active = true;
    s.settled = QSet<QString>(inCore.cbegin(), inCore.cend());
    sendLater(s.run, std::move(current));
}

bool VPNService::stagedServerPending(const QString& tag)
{
    const Staging& s = staging();
    return s.active && !s.settled.contains(tag);
}

void VPNService::endStaging()
{
    Staging& s = staging();
    ++s.run;
    const bool waited = s.active;
    s.active = false;
    s.settled.clear();
    // Tests that waited for servers the core will not get now go on: they get the core's answer.
    if (waited)
        ServerManager::resumeLatencyTests();
}

void VPNService::resetStagingForTest()
{
    ++staging().run;
    staging().active = false;
    staging().settled.clear();
}
