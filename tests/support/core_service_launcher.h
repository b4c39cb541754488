#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "support/free_ports.h"

namespace test {

// The stand-in core service built beside the program.
QString coreServiceStandInPath();

// Copies the stand-in into `dir` and answers the copy's path. Each test runs its own copy, so that
// ending leftover cores by executable path in one test never touches another test's process.
QString installCoreServiceStandIn(const QString& dir);

// The real core service built beside the program, and a copy of it in `dir` (as the stand-in's).
QString coreServicePath();
QString installCoreService(const QString& dir);

// A second library instance acting as the proxy server (bin/zelvinTestPeer), for the end-to-end
// tests of the real core service. Ended with the object.
class TestPeer {
public:
    ~TestPeer();
    // Starts the peer on the server configuration `config` (written into `dir`); answers whether it
    // reported itself ready within 10 s.
    bool start(const QString& dir, const QByteArray& config);
    // A server that takes SOCKS on 127.0.0.1:`port` and goes out directly, without a log.
    bool startSocks(const QString& dir, int port);
    QByteArray standardError();

private:
    std::unique_ptr<QProcess> process_;
};

// Sets one environment variable for the scope (the stand-in reads its misbehaviours from there).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray name_;
    QByteArray old_;
    bool hadOld_ = false;
};

// The files the stand-in reads, written into one folder.
struct StandInFiles {
    QString dir;
    QString serviceConfigPath;  // "service.json"
    QString corePath;           // "service_core.json"
    QString logPath;
    QString errPath;
    int controlPort = 0;
    QString secret;
};

// Writes "service.json" and a small core configuration (outbounds "direct_out", "HK 01" and the
// automatic selection "urltest_out") into `dir`. `coreText` replaces the configuration when given.
StandInFiles writeStandInFiles(const QString& dir, int controlPort = 0,
                               const QString& secret = QStringLiteral("0123456789abcdef"),
                               const QByteArray& coreText = {});

// Runs the stand-in directly, as the service plugin would, for tests of the stand-in itself and of
// clients that only need a running core.
class CoreServiceLauncher {
public:
    ~CoreServiceLauncher();

    // Spawns `exePath` with the start arguments and waits up to `readyTimeoutMs` for the readiness
    // connection; answers whether it came and sent the secret line of `files`.
    bool start(const QString& exePath, const StandInFiles& files, int readyTimeoutMs = 10000);
    void stop();

    quint16 commandPort() const { return commandPort_; }
    QProcess& process() { return *process_; }
    QByteArray standardError();
    // What the readiness connection sent.
    QByteArray readinessLine() const { return readinessLine_; }

private:
    std::unique_ptr<QProcess> process_;
    QTcpServer readiness_;
    quint16 commandPort_ = 0;
    QByteArray stderr_;
    QByteArray readinessLine_;
};

}  // namespace test
