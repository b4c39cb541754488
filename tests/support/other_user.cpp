/*
 * Helps a test run programs as another user: it builds the setpriv command line, starts a command
 * with a TUN device it can write to, and puts a copy of the test binary where that user can reach
 * it.
 */
#include "support/other_user.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace test {

namespace {

// Mode 0755: only the owner may write, while everyone may read and enter or execute.
constexpr QFile::Permissions kOpenToAll = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther;

}  // namespace

QStringList asOtherUser(const QString& setpriv, unsigned uid, const QString& program,
                        const QStringList& arguments)
{
    return QStringList{setpriv,
                       QStringLiteral("--reuid=%1").arg(uid),
                       QStringLiteral("--regid=%1").arg(uid),
                       QStringLiteral("--clear-groups"),
                       QStringLiteral("--"),
                       program} +
           arguments;
}

void startWithOpenTunDevice(QProcess& process, const QString& nodeDir, const QStringList& command)
{
    if (QFileInfo(QStringLiteral("/dev/net/tun")).permissions() & QFile::WriteOther) {
        process.start(command.first(), command.mid(1));
        return;
    }
    const QString node = QDir(nodeDir).filePath(QStringLiteral("tun-device"));
    // `sh -c` takes the first word after the script as $0, here the node's path, and the rest as
    // "$@", so the command's arguments need no quoting. The bind mount stays in the namespace
    // `unshare -m` makes, and `exec` puts the command in the shell's place, so `process` controls
    // the command itself.
    process.start(
        QStringLiteral("unshare"),
        QStringList{QStringLiteral("-m"), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("mknod \"$0\" c 10 200 && chmod 666 \"$0\" && "
                                   "mount --bind \"$0\" /dev/net/tun && exec \"$@\""),
                    node} +
            command);
}

QString reachableCopyOfThisExecutable(const QTemporaryDir& into)
{
    if (!into.isValid() || !QFile::setPermissions(into.path(), kOpenToAll))
        return {};
    const QString copy = into.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    if (!QFile::copy(QCoreApplication::applicationFilePath(), copy) ||
        !QFile::setPermissions(copy, kOpenToAll))
        return {};
    return copy;
}

}  // namespace test
