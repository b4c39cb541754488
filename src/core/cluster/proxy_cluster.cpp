/*
 * Builds the core's inbound and route rule for each server and answers HTTP requests for the
 * resulting list. The two halves meet in one static state: a build stores its nodes there and a
 * request reads them, so a build may come before or after the server's start. Ports are remembered
 * by tag in the same state and outlive both a rebuild and a stop. Starting opens the port first
 * and registers the route after it.
 */
#include "core/cluster/proxy_cluster.h"

#include <nlohmann/json.hpp>

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <exception>
#include <memory>
#include <vector>

#include "core/vpn_service/vpn_service_plugin.h"
#include "foundation/log.h"
#include "foundation/network_utils.h"
#include "foundation/path_utils.h"
#include "stores/setting_manager.h"

namespace {

// Measured against the whole `rules` array, including what the caller put there: with 5 rules on
// entry the loop ends after 375 servers.
constexpr qsizetype kMaxClusterRules = 380;
const QString kGetProxiesPath = QStringLiteral("/get_proxies");

bool isClusterable(const QString& type)
{
    static const QStringList kSkipped = {QStringLiteral("urltest"), QStringLiteral("selector"),
                                         QStringLiteral("dns"), QStringLiteral("direct"),
                                         QStringLiteral("block")};
    return !kSkipped.contains(type);
}

Json clusterMixedInbound(const QString& tag, const QString& host, int port)
{
    Json inbound = Json::object();
    inbound["type"] = "mixed";
    inbound["tag"] = tag;
    inbound["set_system_proxy"] = false;
    inbound["users"] = nullptr;
    inbound["listen"] = host;
    inbound["listen_port"] = port;
    return inbound;
}

}  // namespace

// handleRequest returns true on each path, which tells Qt the request is dealt with, so an unknown
// path gets its own 404 there and not the one of missingHandler.
class ProxyCluster::HttpServer : public QAbstractHttpServer {
protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;
};

struct ProxyCluster::State {
    // A tag keeps its port for the whole run, so a rebuild does not move a server other machines use.
    QHash<QString, int> tagPorts;
    QList<ProxyClusterNode> proxyNodes;
    // Paired by position with `requestCallback`: entry i there serves path i here, so both are
    // appended to and cleared together.
    QStringList routerGet;
    QList<ProxyCluster::Handler> requestCallback;
    std::unique_ptr<HttpServer> clusterServer;
    std::function<int(const QList<int>&)> portPickerForTest;
};

ProxyCluster::State& ProxyCluster::state()
{
    static State s;
    return s;
}

namespace {

void respondAndClose(QHttpServerResponder& responder, QTcpSocket* socket, const QByteArray& body,
                     QHttpServerResponder::StatusCode status)
{
    responder.write(body, "text/plain; charset=utf-8", status);
    socket->disconnectFromHost();
}

}  // namespace

bool ProxyCluster::HttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    if (request.method() != QHttpServerRequest::Method::Get) {
        respondAndClose(responder, socket, "Not Implemented",
                        QHttpServerResponder::StatusCode::NotImplemented);
        return true;
    }
    // Only the path counts: "/get_proxies?x=1" matches, "/get_proxies/" does not. With the path
    // registered twice, indexOf finds the first entry and that handler answers.
    const qsizetype index = state().routerGet.indexOf(request.url().path());
    if (index < 0) {
        respondAndClose(responder, socket, "Not Found", QHttpServerResponder::StatusCode::NotFound);
        return true;
    }
    // Held by value: the handler may register or clear routes while it runs.
    const ProxyCluster::Handler handler = state().requestCallback.value(index);
    // An empty handler writes nothing and the client just sees the connection close. A real one
    // has to write its answer before it returns, as the socket is closed next.
    if (handler)
        handler(request, responder);
    socket->disconnectFromHost();
    return true;
}

void ProxyCluster::HttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    respondAndClose(responder, socket, "Not Found", QHttpServerResponder::StatusCode::NotFound);
}

namespace {

void answerProxyNodes(const QHttpServerRequest&, QHttpServerResponder& responder)
{
    Json nodes = Json::array();
    for (const ProxyClusterNode& node : ProxyCluster::proxyNodes())
        nodes.push_back(node.toJson());
    responder.write(QByteArray::fromStdString(nodes.dump(2)), "application/json; charset=utf-8",
                    QHttpServerResponder::StatusCode::Ok);
}

}  // namespace

Json ProxyClusterNode::toJson() const
{
    Json map = Json::object();
    map["name"] = name;
    map["type"] = type;
    map["latency"] = latency;
    map["port"] = port;
    return map;
}

// Walks the servers once, reusing a tag's port or picking a new one, then publishes the nodes.
// `servers` is taken by value because the coroutine can wait for the port picker while the caller
// goes on.
QCoro::Task<Json> ProxyCluster::inboundsAndRulesFrom(QList<ProxyConfigPtr> servers, Json& rules)
{
    State& s = state();
    const SettingConfigItemProxy proxy = SettingManager::getConfig().proxy;
    QList<ProxyClusterNode> nodes;
    Json inbounds = Json::array();
    // Ports already given to other tags are avoided too, so two inbounds never share a port.
    const QList<int> configured = proxy.configuredPorts();
    QList<int> excluded = configured;
    // Tags missing from `servers` count too: they keep their entry and get the same port back when
    // their server returns.
    for (auto it = s.tagPorts.cbegin(); it != s.tagPorts.cend(); ++it)
        excluded.append(it.value());
    std::vector<std::unique_ptr<QTcpServer>> sockets;
    try {
        for (const ProxyConfigPtr& server : servers) {
            if (!server || !isClusterable(server->type()))
                continue;
            int port = s.tagPorts.value(server->tag(), 0);
            // A settings port changed since onto a kept cluster port: the setting wins, the tag moves.
            if (configured.contains(port))
                port = 0;
            // 0 stands for no port yet. Example: tag A holds 20001 and a settings port becomes
            // 20001; A drops to 0 here and, with 20001 in `excluded`, is to get another number.
            if (port == 0) {
                if (s.portPickerForTest)
                    port = s.portPickerForTest(excluded);
                else
                    port = co_await NetworkUtils::getAvaliablePortNotCloseSocket(excluded, sockets);
                // Without a port this server gets no inbound, rule or node, and the next one is
                // still tried.
                if (port == 0)
                    continue;
                excluded.append(port);
            }
            s.tagPorts.insert(server->tag(), port);
            nodes.append({server->tag(), server->type(), server->latency(), port});
            const QString inboundTag = QStringLiteral("mixed_in:cluster:") + server->tag();
            inbounds.push_back(clusterMixedInbound(inboundTag, proxy.cluster_host, port));
            Json rule = Json::object();
            rule["inbound"] = Json::array({inboundTag});
            rule["outbound"] = server->tag();
            rules.push_back(std::move(rule));
            if (qsizetype(rules.size()) >= kMaxClusterRules)
                break;
        }
    } catch (const std::exception& e) {
        // Ends the loop but not the build: what was gathered before the exception is still
        // published and returned.
        Log::w(QStringLiteral("ProxyCluster.inboundsAndRulesFrom exception ") + QString::fromUtf8(e.what()));
    }
    // Replaced in one step: a request in between sees the old list or the new one, never half of one.
    s.proxyNodes = nodes;
    if (!sockets.empty() && proxy.auto_add_to_firewall && proxy.cluster_host == QStringLiteral("0.0.0.0")) {
        QList<int> ports;
        for (const auto& socket : sockets)
            ports.append(int(socket->serverPort()));
        VpnServicePlugin::firewallAddPorts(ports, PathUtils::serviceExeName() + PathUtils::exeSuffix());
    }
    // The core can open its inbounds on these ports only once they are let go.
    for (auto& socket : sockets)
        socket->close();
    co_return inbounds;
}

QCoro::Task<std::optional<QString>> ProxyCluster::start()
{
    State& s = state();
    if (s.clusterServer)
        co_return std::nullopt;
    const SettingConfigItemProxy& proxy = SettingManager::getConfig().proxy;
    const QHostAddress address(proxy.cluster_host);
    if (address.isNull())
        co_return QStringLiteral("invalid cluster host: ") + proxy.cluster_host;
    auto server = std::make_unique<HttpServer>();
    auto* tcp = new QTcpServer(server.get());
    // The range is checked before the cast to 16 bits, where 65536 would turn into 0 and let the
    // system choose a port. A setting of 0 itself passes and does just that.
    if (proxy.cluster_port < 0 || proxy.cluster_port > 65535 ||
        !tcp->listen(address, quint16(proxy.cluster_port))) {
        const QString error =
            proxy.cluster_port < 0 || proxy.cluster_port > 65535
                ? QStringLiteral("invalid cluster port: ") + QString::number(proxy.cluster_port)
                : tcp->errorString();
        co_return error;
    }
    server->bind(tcp);
    // Stored only after the port is open: a failed start leaves the state as it was and can be
    // repeated.
    s.clusterServer = std::move(server);
    get(answerProxyNodes);
    co_return std::nullopt;
}

QCoro::Task<> ProxyCluster::stop()
{
    State& s = state();
    // start() registers its route again each time, so leaving the old entries would add one more
    // per restart.
    s.routerGet.clear();
    s.requestCallback.clear();
    if (s.clusterServer) {
        for (QTcpServer* tcp : s.clusterServer->servers())
            tcp->close();
        s.clusterServer.reset();
    }
    co_return;
}

void ProxyCluster::get(Handler handler)
{
    state().routerGet.append(kGetProxiesPath);
    state().requestCallback.append(std::move(handler));
}

QList<ProxyClusterNode> ProxyCluster::proxyNodes()
{
    return state().proxyNodes;
}

void ProxyCluster::resetForTest()
{
    State& s = state();
    s.routerGet.clear();
    s.requestCallback.clear();
    s.clusterServer.reset();
    s.tagPorts.clear();
    s.proxyNodes.clear();
    s.portPickerForTest = nullptr;
}

void ProxyCluster::setPortPickerForTest(std::function<int(const QList<int>&)> picker)
{
    state().portPickerForTest = std::move(picker);
}
