#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <nlohmann/json.hpp>
#include <optional>

#include "mini_http_server.h"

namespace standin {

using Json = nlohmann::ordered_json;

// What the command line carries.
struct Arguments {
    QString serviceConfigPath;
    quint16 httpPort = 0;
    quint16 connectedPort = 0;

    // Answers an error text for a command line the service does not accept.
    static std::optional<QString> parse(const QStringList& args, Arguments& out);
};

// Test misbehaviours, read from the environment of this process only.
struct Behaviour {
    int readyDelayMs = 0;
    bool noReady = false;
    std::optional<int> exitCode;  // exit before readiness with this code
    QByteArray stderrText;        // written at start (before readiness)
    QByteArray stderrAfterReady;  // written after readiness
    int stderrAfterReadyDelayMs = 1000;
    QByteArray errorFileText;  // appended to the error file after readiness
    int exitAfterReadyMs = -1;
    int selfExitCode = 3;
    QByteArray reloadErr;
    bool reloadClose = false;
    int reloadDelayMs = 0;
    bool ignoreStop = false;
    int delayMs = 50;
    QStringList delayFailTags;
    QByteArray delayFailMessage = "connect timeout";
    QMap<QString, int> tagDelays;  // per-tag delay values, over `delayMs`
    int callDelayMs = 0;           // how late the delay, http-request, history and DNS-query calls answer
    QByteArray exitIp = "203.0.113.7";
    QByteArray historyBody;   // the delay-history reply, when set
    QByteArray dnsReplyBody;  // the DNS-query reply, when set

    static Behaviour fromEnvironment();
};

// The settings the service reads from "service.json" and the core configuration it names.
struct LoadedConfig {
    int controlPort = 0;
    QString corePath;
    QString logPath;
    QString errPath;
    QString secret;
    Json core;

    static std::optional<QString> load(const QString& serviceConfigPath, LoadedConfig& out);
};

class StandInCore : public QObject {
    Q_OBJECT
public:
    StandInCore(Arguments args, Behaviour behaviour, LoadedConfig config);

    // Opens the command port and the controller; answers an error text when one cannot listen.
    std::optional<QString> start();

    void log(const QString& line) const;

private:
    Response command(const Request& req);
    Response controller(const Request& req);
    void announceReadiness();
    void afterReadiness();

    QList<const Json*> outbounds() const;
    const Json* outbound(const QString& tag) const;
    void indexOutbounds();
    QByteArray connectionsSnapshot(bool includeConnections) const;

    Arguments args_;
    Behaviour behaviour_;
    LoadedConfig config_;
    // The outbounds of `config_` by tag, the first of a tag: every call names one.
    QHash<QString, const Json*> outboundByTag_;
    MiniHttpServer commands_;
    MiniHttpServer controller_;
    QTcpSocket readiness_;
    bool stopping_ = false;
    // What the tests read back at "/standin/stats".
    int delayCalls_ = 0;
    int delayInFlight_ = 0;
    int delayMaxInFlight_ = 0;
    Json dnsQueries_ = Json::array();
};

}  // namespace standin
