#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace test {

// The command that runs `program` with `arguments` as user and group `uid`, without other groups.
QStringList asOtherUser(const QString& setpriv, unsigned uid, const QString& program,
                        const QStringList& arguments = {});

// Starts `command` in `process`. A desktop lets everyone open the TUN device (creating an interface is
// what needs the right); where this machine keeps it for root, the command sees one that is open to
// all, made in `nodeDir`, in a mount namespace of its own.
void startWithOpenTunDevice(QProcess& process, const QString& nodeDir, const QStringList& command);

// A copy of this test executable in `into`, a folder every user may enter and run from, so another
// user can re-run it whatever folder the checkout lies in; empty on failure.
QString reachableCopyOfThisExecutable(const QTemporaryDir& into);

}  // namespace test
