/*
 * Keeps one process-wide record of what to launch at login and derives from its name the path of a
 * desktop entry, whose presence and content decide whether the launch is enabled. `setup` has to
 * come first: without a name there is no path, so the launch counts as disabled and disabling it
 * succeeds with nothing to do.
 */
#include "platform/launch_at_startup.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

struct LaunchAtStartup::State {
    QString appName;
    QString appPath;
    QStringList args;
    QString autostartDir;
};

LaunchAtStartup::State& LaunchAtStartup::state()
{
    static State s;
    return s;
}

void LaunchAtStartup::setup(const QString& appName, const QString& appPath, const QStringList& args)
{
    state().appName = appName;
    state().appPath = appPath;
    state().args = args;
}

QString LaunchAtStartup::appName()
{
    return state().appName;
}

QString LaunchAtStartup::appPath()
{
    return state().appPath;
}

QStringList LaunchAtStartup::args()
{
    return state().args;
}

QString LaunchAtStartup::entryPath()
{
    QString dir = state().autostartDir;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
              QStringLiteral("/autostart");
    // The program's name becomes a file name: nothing in it may leave the folder.
    QString id;
    // "My App/2" becomes "My_App_2". Different names can meet in one file this way: "a b" and
    // "a_b" share an entry.
    for (const QChar c : state().appName)
        id += (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')) ? c : QLatin1Char('_');
    if (id.isEmpty())
        return {};
    return QDir(dir).filePath(id + QStringLiteral(".desktop"));
}

bool LaunchAtStartup::isEnabled()
{
    const QString path = entryPath();
    if (path.isEmpty())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(f.readAll());
    // The leading newline ties each key to the start of a line, so a commented "#Hidden=true" does
    // not switch the entry off.
    return text.startsWith(QStringLiteral("[Desktop Entry]")) &&
           !text.contains(QStringLiteral("\nHidden=true")) &&
           !text.contains(QStringLiteral("\nX-GNOME-Autostart-enabled=false"));
}

bool LaunchAtStartup::disable()
{
    const QString path = entryPath();
    // False only when an entry exists and could not be removed.
    return path.isEmpty() || !QFile::exists(path) || QFile::remove(path);
}

void LaunchAtStartup::setAutostartDirForTest(const QString& dir)
{
    state().autostartDir = dir;
}

void LaunchAtStartup::resetForTest()
{
    state() = State{};
}
