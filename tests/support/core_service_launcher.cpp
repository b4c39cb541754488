#include "support/core_service_launcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <nlohmann/json.hpp>

#include "support/test_paths.h"
#include "support/wait.h"

namespace test {

QString coreServiceStandInPath()
{
    return test::binDir() + QStringLiteral("/zelvinServiceStandIn");
}

namespace {

// Copies `source` into `dir` under the core service's name.
QString installAsCoreService(const QString& source, const QString& dir)
{
    const QString target = QDir(dir).filePath(QStringLiteral("zelvinService"));
    // QFile::copy() refuses to overwrite, so an earlier copy has to go first; when there is none,
    // the failed removal does no harm.
    QFile::remove(target);
    if (!QFile::copy(source, target))
        return {};
    // The copy takes over the source's permissions, so the owner's right to run it is set here
    // whatever the source had.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return target;
}

}  // namespace

QString installCoreServiceStandIn(const QString& dir)
{
    return installAsCoreService(coreServiceStandInPath(), dir);
}

QString coreServicePath()
{
    return test::binDir() + QStringLiteral("/zelvinService");
}

QString installCoreService(const QString& dir)
{
    return installAsCoreService(coreServicePath(), dir);
}

TestPeer::~TestPeer()
{
    // A peer that has not ended five seconds after the polite request is killed, so the destructor
    // waits about ten seconds at worst.
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
}

bool TestPeer::start(const QString& dir, const QByteArray& config)
{
    const QString path = QDir(dir).filePath(QStringLiteral("peer.json"));
    QFile f(path);
    // A short write counts as a failure too, so the peer is not started on a truncated
    // configuration.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(config) != config.size())
        return false;
    f.close();
    process_ = std::make_unique<QProcess>();
    process_->start(test::binDir() + QStringLiteral("/zelvinTestPeer"), {path});
    QByteArray out;
    // Output is accumulated because the ready line may arrive in pieces. The wait also ends when
    // the process does, which spares a crashed peer the full ten seconds; the second look at the
    // text then tells the two endings apart.
    return waitUntil(
               [&] {
                   out += process_->readAllStandardOutput();
                   return out.contains("ready\n") || process_->state() == QProcess::NotRunning;
               },
               10000) &&
           out.contains("ready\n");
}

bool TestPeer::startSocks(const QString& dir, int port)
{
    const nlohmann::json config = {
        {"log", {{"disabled", true}}},
        {"inbounds", {{{"type", "socks"}, {"tag", "in"}, {"listen", "127.0.0.1"}, {"listen_port", port}}}},
        {"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}}};
    return start(dir, QByteArray::fromStdString(config.dump()));
}

QByteArray TestPeer::standardError()
{
    return process_ ? process_->readAllStandardError() : QByteArray();
}

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value) : name_(name)
{
    // qgetenv() gives an empty value for an unset variable as well as for an empty one, so this
    // flag is what lets the destructor choose between restoring and unsetting. Two objects for the
    // same name must end in reverse order of creation.
    hadOld_ = qEnvironmentVariableIsSet(name);
    old_ = qgetenv(name);
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (hadOld_)
        qputenv(name_.constData(), old_);
    else
        qunsetenv(name_.constData());
}

StandInFiles writeStandInFiles(const QString& dir, int controlPort, const QString& secret,
                               const QByteArray& coreText)
{
    StandInFiles f;
    const QDir d(dir);
    f.dir = dir;
    f.serviceConfigPath = d.filePath(QStringLiteral("service.json"));
    f.corePath = d.filePath(QStringLiteral("service_core.json"));
    f.logPath = d.filePath(QStringLiteral("service_core.log"));
    f.errPath = d.filePath(QStringLiteral("service_error.log"));
    f.controlPort = controlPort;
    f.secret = secret;

    const nlohmann::ordered_json service = {
        {"control_port", controlPort},           {"base_dir", dir.toStdString()},
        {"core_path", f.corePath.toStdString()}, {"log_path", f.logPath.toStdString()},
        {"err_path", f.errPath.toStdString()},   {"secret", secret.toStdString()}};
    const nlohmann::ordered_json core = {
        {"experimental", nlohmann::ordered_json::object()},
        {"log", nlohmann::ordered_json::object()},
        {"ntp", nullptr},
        {"dns", nlohmann::ordered_json::object()},
        {"inbounds", nlohmann::ordered_json::array()},
        {"outbounds",
         {{{"type", "direct"}, {"tag", "direct_out"}},
          {{"type", "vless"}, {"tag", "HK 01"}},
          {{"type", "urltest"}, {"tag", "urltest_out"}, {"outbounds", {"HK 01"}}}}},
        {"route", {{"final", "urltest_out"}}}};

    QFile s(f.serviceConfigPath);
    if (s.open(QIODevice::WriteOnly | QIODevice::Truncate))
        s.write(QByteArray::fromStdString(service.dump(2)));
    // A null coreText selects the default document above, while an empty but non-null one, such as
    // QByteArray(""), is written as it is and leaves an empty file.
    QFile c(f.corePath);
    if (c.open(QIODevice::WriteOnly | QIODevice::Truncate))
        c.write(coreText.isNull() ? QByteArray::fromStdString(core.dump(2)) : coreText);
    return f;
}

CoreServiceLauncher::~CoreServiceLauncher()
{
    stop();
}

bool CoreServiceLauncher::start(const QString& exePath, const StandInFiles& files, int readyTimeoutMs)
{
    // Ends an earlier run first, so one launcher can be started repeatedly; it also closes the
    // readiness server, which could not listen again while still open.
    stop();
    if (!readiness_.listen(QHostAddress::LocalHost, 0))
        return false;
    commandPort_ = freeLoopbackPort();
    process_ = std::make_unique<QProcess>();
    process_->setWorkingDirectory(QFileInfo(exePath).absolutePath());
    process_->setStandardOutputFile(QProcess::nullDevice());
    // Drained as it arrives, so the text is there for a failure message. With the process as
    // context object, the connection goes away together with it.
    QObject::connect(process_.get(), &QProcess::readyReadStandardError, process_.get(),
                     [this] { stderr_ += process_->readAllStandardError(); });
    process_->start(exePath,
                    {QStringLiteral("run2"), QStringLiteral("--service-config=") + files.serviceConfigPath,
                     QStringLiteral("--service-http-port=") + QString::number(commandPort_),
                     QStringLiteral("--connected-port=") + QString::number(readiness_.serverPort())});
    // The wait ends on a connection or on the child's end, so the pending connection is checked
    // again afterwards. On failure the process object stays, and its error output can still be
    // read.
    if (!waitUntil(
            [this] {
                return readiness_.hasPendingConnections() || process_->state() == QProcess::NotRunning;
            },
            readyTimeoutMs) ||
        !readiness_.hasPendingConnections())
        return false;
    // Readiness is the secret line, as the program expects it.
    std::unique_ptr<QTcpSocket> conn(readiness_.nextPendingConnection());
    // For the secret "abc" this is the four bytes "abc\n". Reading stops at four or more bytes, on
    // disconnect or after two seconds, and the exact comparison refuses "abc" without its line end
    // as well as "abc\nx".
    const QByteArray expected = files.secret.toUtf8() + '\n';
    QByteArray seen;
    waitUntil(
        [&] {
            seen += conn->readAll();
            return seen.size() >= expected.size() || conn->state() != QAbstractSocket::ConnectedState;
        },
        2000);
    // Stored before the comparison, so a test can show what was received when the line is wrong.
    readinessLine_ = seen;
    return seen == expected;
}

void CoreServiceLauncher::stop()
{
    readiness_.close();
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
    process_.reset();
}

QByteArray CoreServiceLauncher::standardError()
{
    // Adds what the signal has not delivered yet. After stop() there is no process, and the text
    // gathered so far is the answer.
    if (process_)
        stderr_ += process_->readAllStandardError();
    return stderr_;
}

}  // namespace test
