/*
 * Builds a throwaway desktop session: folders first, then a bus started with an environment that
 * names them, and last the same values in this process's own environment. tool() runs after that
 * and reaches the session through the variables its child inherits.
 */
#include "support/private_desktop.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>

namespace test {

bool PrivateDesktop::start(const QString& root, const QByteArray& desktop)
{
    for (const char* dir : {"config", "run", "home"})
        if (!QDir().mkpath(root + QLatin1Char('/') + QLatin1String(dir))) {
            error = QStringLiteral("cannot make the session's folders in ") + root;
            return false;
        }
    // Owner only (0700), as the XDG base directory specification demands of a runtime folder.
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
    environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    if (!bus_.start(environment)) {
        error = bus_.error;
        return false;
    }
    // Reached only once the bus is up, so a failed start leaves this process's environment alone.
    for (const QString& name : environment.keys())
        if (name.startsWith(QLatin1String("XDG_")) || name == QLatin1String("HOME"))
            scoped_.push_back(
                std::make_unique<ScopedEnv>(name.toLatin1().constData(), environment.value(name).toUtf8()));
    scoped_.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_.address().toUtf8()));
    scoped_.push_back(std::make_unique<ScopedEnv>("XDG_CURRENT_DESKTOP", desktop));
    return true;
}

QString PrivateDesktop::tool(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    // The exit code counts only when the tool ended within 10 seconds; a failure is recorded, yet
    // the output is still returned.
    EXPECT_TRUE(p.waitForFinished(10000) && p.exitCode() == 0)
        << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace test
