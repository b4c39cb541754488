#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <optional>

// The right TUN mode needs: making the TUN interface and setting routes. The window always runs as
// the user; only the core service holds the right, because it runs as root (the program does) or
// because its file holds cap_net_admin with the effective flag. Everything here reads the system
// anew on every call, so a grant made meanwhile counts at once and a core file that an update or a
// rebuild replaced is noticed at the next ask.
class CoreNetworkRight {
public:
    // Why the core lacks the right.
    enum class Lack {
        none,
        // No core file at that path.
        missingFile,
        // The file holds no cap_net_admin (or not as effective).
        noCapability,
        // As `noCapability`, and the right was granted to an earlier file at the same path: the file
        // was replaced since (an update, a rebuild), which drops the capability.
        lostByChange,
        // The file holds the capability, but its file system is mounted nosuid: Linux ignores file
        // capabilities there.
        nosuidMount,
        // The file holds the capability, but this program may not pass raised rights on to what it
        // starts (a sandbox set no_new_privs, or took cap_net_admin out of the bounding set).
        sandboxed,
        // The file holds the capability, but it belongs to another user: the right serves only the
        // user who owns the file, and the core refuses to run with it for anyone else.
        grantedToAnother,
    };
    struct State {
        Lack lack = Lack::none;
        // The program (and so the core) runs as root.
        bool asRoot = false;
        // The mount point of the core's file system, for `nosuidMount`.
        QString mountPoint;
        bool held() const { return lack == Lack::none; }
    };
    static State check(const QString& corePath);

    // What the grant gives the core's file: the network right, and binding ports below 1024 for the
    // inbounds of the user's choice.
    static inline const QString kCapabilities = QStringLiteral("cap_net_admin,cap_net_bind_service+ep");

    enum class Outcome {
        granted,
        // The user closed the password prompt.
        dismissed,
        // polkit said no (wrong password three times, or not allowed to act as administrator).
        refused,
        // No pkexec on PATH.
        noPkexec,
        // pkexec found no polkit agent to ask for the password.
        noAgent,
        // No setcap on PATH nor in the system's sbin folders.
        noSetcap,
        // The core's file system is mounted read-only: no capability can be written there.
        readOnly,
        // The core's file system is mounted nosuid: a capability written there would be ignored.
        nosuidMount,
        // This program runs where raised rights are not passed on (see Lack::sandboxed).
        sandboxed,
        // Someone other than root and this user can write the core's file or a folder above it (named
        // in `detail`), and so could put a program of their own in the right's place.
        writableByOthers,
        // setcap ran and failed, or ran and the right is still not in force.
        failed,
    };
    struct Grant {
        Outcome outcome = Outcome::failed;
        // The program and arguments pkexec was given; empty when it was not run.
        QStringList ran;
        // What the user may run in a terminal instead; empty when granted or when nothing would help.
        QString manualCommand;
        // The mount point of the core's file system, for the texts of `readOnly` and `nosuidMount`.
        QString mountPoint;
        // What pkexec or setcap wrote to its error output; for `writableByOthers`, the path.
        QString detail;
    };
    // Asks polkit (pkexec, which shows the desktop's own password prompt: the program never sees the
    // password) to give the file at `corePath` to this user and set `kCapabilities` on it, in one
    // prompt, and reads the file again after it. The core runs with the right only for the user who
    // owns its file, so the right is this user's alone. Cases where pkexec cannot help, and a file or
    // folder that others could write, are answered without running it.
    static QCoro::Task<Grant> grant(QString corePath);

    // The command for a terminal that gives the core the right, with the paths quoted for a shell:
    // chown to this user and setcap, after a remount where the mount stands in the way.
    static QString manualCommand(const QString& corePath, Outcome outcome = Outcome::noPkexec,
                                 const QString& mountPoint = {});

    // The first of the file at `path` and the folders above it that belongs to someone other than
    // root and `uid` or that its group or others may write (a root folder with the sticky bit, such
    // as /tmp, excepted); empty when there is none.
    static QString writableByOthers(const QString& path, unsigned uid);

    // The user id the checks take for the program's own; tests of the grant road, which run as root,
    // stand in a normal user's. None: the real one.
    static void setUserIdForTest(std::optional<unsigned> uid);
    static void resetForTest();
};
