#include "platform/package_installer.h"

#include <qcoro/qcorotimer.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <cstdio>
#include <utility>

#include "foundation/file_utils.h"

namespace {

struct KindRule {
    PackageInstaller::Kind kind;
    QLatin1String suffix;
};

constexpr KindRule kKinds[] = {
    {PackageInstaller::Kind::deb, QLatin1String(".deb")},
    {PackageInstaller::Kind::appImage, QLatin1String(".AppImage")},
};

// The detached pkexec of the last start, while it may still be asking for the password.
qint64& pendingPkexec()
{
    static qint64 pid = 0;
    return pid;
}

// The name a process runs under, empty once it has ended (also while it waits to be reaped).
QString processName(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    // "pid (name) state ...": the name may itself hold parentheses.
    const QByteArray line = stat.readAll();
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open || close + 2 >= line.size())
        return {};
    const char state = line.at(close + 2);
    if (state == 'Z' || state == 'X')
        return {};
    return QString::fromLocal8Bit(line.mid(open + 1, close - open - 1));
}

std::optional<QStringList>& packageCommandForTest()
{
    static std::optional<QStringList> command;
    return command;
}

bool onPath(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// The AppImage this program runs from, as its runtime announces it.
QString runningAppImage()
{
    const QString path = qEnvironmentVariable("APPIMAGE");
    return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

QStringList packageCommand()
{
    if (packageCommandForTest())
        return *packageCommandForTest();
    // apt resolves the package's dependencies; dpkg alone is the fallback of a system without it.
    QStringList command =
        onPath(QStringLiteral("apt-get"))
            ? QStringList{QStringLiteral("apt-get"), QStringLiteral("install"), QStringLiteral("-y")}
            : QStringList{QStringLiteral("dpkg"), QStringLiteral("-i")};
    if (geteuid() != 0)
        command.prepend(QStringLiteral("pkexec"));
    return command;
}

// Runs `command` apart from this program, so that it outlives the program's exit.
std::optional<ReturnResultError> startDetached(const QStringList& command, qint64* pid = nullptr)
{
    QProcess process;
    process.setProgram(command.first());
    process.setArguments(command.mid(1));
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached(pid))
        return ReturnResultError{QStringLiteral("could not start ") + command.first()};
    return std::nullopt;
}

// The new AppImage in the old one's place: copied beside it first, so the old one is replaced in one
// step or not at all.
std::optional<ReturnResultError> replaceAppImage(const QString& path, const QString& target)
{
    const QString staged = target + QStringLiteral(".new");
    FileUtils::deletePath(staged);
    if (!QFile::copy(path, staged))
        return ReturnResultError{QStringLiteral("could not copy the update to ") + staged};
    // The old image's permissions, and runnable by its owner whatever they were.
    const QFileDevice::Permissions execute = QFileDevice::ExeOwner | QFileDevice::ExeUser;
    // rename(2) replaces the old file in one step, which QFile::rename does not do.
    const bool replaced =
        QFile::setPermissions(staged, QFile::permissions(target) | execute) &&
        ::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()) == 0;
    if (!replaced) {
        FileUtils::deletePath(staged);
        return ReturnResultError{QStringLiteral("could not replace ") + target};
    }
    return std::nullopt;
}

}  // namespace

std::optional<PackageInstaller::Kind> PackageInstaller::kindOf(const QString& urlOrPath)
{
    const QUrl url(urlOrPath);
    const QString name =
        QFileInfo(url.isLocalFile() || url.scheme().isEmpty() ? urlOrPath : url.path()).fileName();
    for (const KindRule& rule : kKinds) {
        if (name.endsWith(rule.suffix, Qt::CaseInsensitive) && name.size() > rule.suffix.size())
            return rule.kind;
    }
    return std::nullopt;
}

bool PackageInstaller::canInstall(Kind kind)
{
    switch (kind) {
        case Kind::deb:
            return packageCommandForTest() || onPath(QStringLiteral("dpkg"));
        case Kind::appImage:
            return !runningAppImage().isEmpty();
    }
    return false;
}

QString PackageInstaller::suffix(Kind kind)
{
    for (const KindRule& rule : kKinds) {
        if (rule.kind == kind)
            return rule.suffix;
    }
    return QString();
}

QStringList PackageInstaller::suffixes()
{
    QStringList out;
    for (const KindRule& rule : kKinds)
        out << rule.suffix;
    return out;
}

std::optional<ReturnResultError> PackageInstaller::start(const QString& path, qint64 ownPid)
{
    const std::optional<Kind> kind = kindOf(path);
    if (!kind || !canInstall(*kind))
        return ReturnResultError{QStringLiteral("this system has no installer for ") +
                                 QFileInfo(path).fileName()};
    switch (*kind) {
        case Kind::deb: {
            if (needsManualInstall(Kind::deb))
                return ReturnResultError{QStringLiteral("no pkexec to install ") +
                                         QFileInfo(path).fileName()};
            QStringList command = packageCommand();
            command << QFileInfo(path).absoluteFilePath();
            qint64 pid = 0;
            const auto error = startDetached(command, &pid);
            if (!error && QFileInfo(command.first()).fileName() == QLatin1String("pkexec"))
                pendingPkexec() = pid;
            return error;
        }
        case Kind::appImage: {
            const QString target = runningAppImage();
            if (const auto error = replaceAppImage(path, target))
                return error;
            // "$0" is the AppImage and "$1" the process it waits for.
            return startDetached(
                {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                 QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$0\""), target,
                 QString::number(ownPid)});
        }
    }
    return ReturnResultError{QStringLiteral("this system has no installer for ") +
                             QFileInfo(path).fileName()};
}

QCoro::Task<bool> PackageInstaller::whenStarted()
{
    const qint64 pid = std::exchange(pendingPkexec(), 0);
    if (pid <= 0)
        co_return true;
    // pkexec becomes the package manager in the same process once the password was given. Until
    // the first exec the process still bears this program's name.
    const QString own = processName(QCoreApplication::applicationPid());
    for (;;) {
        const QString name = processName(pid);
        if (name.isEmpty())
            co_return false;
        if (name != QLatin1String("pkexec") && name != own)
            co_return true;
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
}

bool PackageInstaller::needsManualInstall(Kind kind)
{
    return kind == Kind::deb && !packageCommandForTest() && geteuid() != 0 &&
           !onPath(QStringLiteral("pkexec"));
}

QString PackageInstaller::manualCommand(const QString& path)
{
    QString quoted = QFileInfo(path).absoluteFilePath();
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    const QString manager = onPath(QStringLiteral("apt-get")) ? QStringLiteral("sudo apt-get install -y ")
                                                              : QStringLiteral("sudo dpkg -i ");
    return manager + QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

void PackageInstaller::setPackageCommandForTest(QStringList command)
{
    packageCommandForTest() = std::move(command);
}

void PackageInstaller::resetForTest()
{
    packageCommandForTest().reset();
    pendingPkexec() = 0;
}
