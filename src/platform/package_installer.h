#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <optional>

#include "foundation/return_result.h"

// How this system installs a downloaded update, chosen by the package type its file name shows. The
// table is small on purpose:
// - a Debian package goes to the package manager, through the desktop's authorisation prompt (pkexec)
//   unless the program already runs as root; without pkexec it is left for the user to install by
//   hand (`manualCommand`);
// - an AppImage takes the place of the AppImage this program runs from, made executable, and starts
//   once this program has ended (while it runs, a new start would only hand over to it).
// Any other file is not installed here; its offer leads to the download page instead.
class PackageInstaller {
public:
    enum class Kind { deb, appImage };

    // The kind the file name of `urlOrPath` shows, whether or not this system can install it.
    static std::optional<Kind> kindOf(const QString& urlOrPath);
    // Whether this system can install a package of `kind` now.
    static bool canInstall(Kind kind);
    // The file-name suffix a download of `kind` is kept under.
    static QString suffix(Kind kind);
    // Every suffix of the table.
    static QStringList suffixes();

    // Starts the installer of the verified file at `path`; an AppImage waits for the process `ownPid`
    // to end before it starts. Absent once the installer's process runs, else the error text.
    static std::optional<ReturnResultError> start(const QString& path, qint64 ownPid);
    // The installer really runs: for a package handed to pkexec, once the password was given and the
    // package manager took pkexec's place; false when pkexec ended before (the prompt closed or
    // refused). At once for what needs no authorisation.
    static QCoro::Task<bool> whenStarted();

    // Whether a package of `kind` needs the administrator's rights that only a terminal can give
    // here: not root, and no pkexec to ask for the password.
    static bool needsManualInstall(Kind kind);
    // What the user runs in a terminal to install the package at `path`, quoted for a shell.
    static QString manualCommand(const QString& path);

    // The package manager's command before the package's path. Tests put a stand-in in.
    static void setPackageCommandForTest(QStringList command);
    static void resetForTest();
};
