#pragma once

#include <QString>
#include <QStringList>

// The platform's launch-at-login facility. `setup` only names what would be launched; nothing is
// written until the program enables it. On this machine an enabled launch is an XDG autostart entry
// named after the program.
class LaunchAtStartup {
public:
    static void setup(const QString& appName, const QString& appPath, const QStringList& args);
    static bool isEnabled();
    // Removes the entry; true when none is left.
    static bool disable();

    static QString appName();
    static QString appPath();
    static QStringList args();
    // The entry that stands for an enabled launch.
    static QString entryPath();

    // Empty: the user's XDG autostart folder.
    static void setAutostartDirForTest(const QString& dir);
    static void resetForTest();

private:
    struct State;
    static State& state();
};
