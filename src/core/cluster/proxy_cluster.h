#pragma once

#include "foundation/json_utils.h"

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "stores/proxy_config.h"

class QHttpServerRequest;
class QHttpServerResponder;

// One server as the cluster list shows it to other machines.
struct ProxyClusterNode {
    QString name;     // the outbound tag
    QString type;     // the outbound type
    QString latency;  // the last latency text, possibly empty
    int port = 0;     // the cluster port of this server

    Json toJson() const;
};

// Gives every usable server of the configuration its own mixed inbound, so other machines can pick a
// server by port, and lists those servers at "/get_proxies" while the core runs. Static only.
class ProxyCluster {
public:
    using Handler = std::function<void(const QHttpServerRequest&, QHttpServerResponder&)>;

    // A mixed inbound per server (in server order, at most 380) and, appended to `rules`, the route
    // rule that sends that inbound to its server. `rules` must be a JSON array and outlive the task.
    static QCoro::Task<Json> inboundsAndRulesFrom(QList<ProxyConfigPtr> servers, Json& rules);

    // Serves the list on the settings' cluster host and port. Absent on success or when already
    // serving, else the text of the bind failure.
    static QCoro::Task<std::optional<QString>> start();
    static QCoro::Task<> stop();
    // Registers "/get_proxies" with the handler.
    static void get(Handler handler);

    // What "/get_proxies" answers: the nodes of the last build.
    static QList<ProxyClusterNode> proxyNodes();
    // Forgets the ports given to tags, the nodes and any port picker, and stops the server. For tests.
    static void resetForTest();
    // Picks new ports in place of the system (given the ports to avoid; 0 for none), so a test can
    // hand out ports the system would give only by chance.
    static void setPortPickerForTest(std::function<int(const QList<int>& excluded)> picker);

private:
    class HttpServer;
    struct State;
    static State& state();
};
