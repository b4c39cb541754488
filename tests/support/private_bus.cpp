/*
 * Runs dbus-daemon as a child process, takes the bus address from the first line it prints and
 * opens named connections to it; start() has to succeed before connect() has an address.
 */
#include "support/private_bus.h"

#include "support/wait.h"

namespace test {

PrivateBus::~PrivateBus()
{
    // Qt keeps connections by name for the whole process, so each one is dropped here, before its
    // daemon is killed.
    for (const QString& name : names_)
        QDBusConnection::disconnectFromBus(name);
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.kill();
        daemon_.waitForFinished();
    }
}

bool PrivateBus::start(const QProcessEnvironment& environment)
{
    daemon_.setProcessEnvironment(environment);
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1"});
    daemon_.start();
    if (!daemon_.waitForStarted()) {
        error = QStringLiteral("dbus-daemon is needed (scripts/install-deps.sh)");
        return false;
    }
    if (!waitUntil([this] { return daemon_.canReadLine(); })) {
        error = QStringLiteral("dbus-daemon printed no address");
        return false;
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    return true;
}

QDBusConnection PrivateBus::connect(const QString& name)
{
    names_ << name;
    return QDBusConnection::connectToBus(address_, name);
}

}  // namespace test
