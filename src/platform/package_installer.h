#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "foundation/return_result.h"

// How this system installs a downloaded update, chosen by the package type its file name shows. The
// table is small on purpose:
// - a Debian package goes to the package manager, through the desktop's authorisation prompt unless
//   the program already runs as root;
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

    // The package manager's command before the package's path. Tests put a stand-in in.
    static void setPackageCommandForTest(QStringList command);
    static void resetForTest();
};
