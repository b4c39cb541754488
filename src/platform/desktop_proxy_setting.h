#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// The desktop's own proxy setting, which browsers and the other programs of the session follow:
// GNOME's (and every desktop that reads its schema) through GSettings, KDE Plasma's in kioslaverc.
// The values in place before the program's are kept in a file of their own until they are put back,
// so a run that ended without cleaning up is undone at the next start.
class DesktopProxySetting {
public:
    struct Target {
        QString host;
        int port = 0;
        QStringList bypass;
    };

    virtual ~DesktopProxySetting() = default;

    // The desktop's name for the log ("GNOME", "KDE Plasma").
    virtual QString name() const = 0;
    // Points the setting at the target; the values before are saved first unless a save is already
    // there (a second switch keeps the user's own). Empty on success, else why not.
    virtual QString apply(const Target& target) = 0;
    // Puts the saved values back and drops the save; with no save, turns the proxy off.
    virtual QString restore() = 0;
    // Whether the setting now sends HTTP through `host`:`port`; none when it cannot be read.
    virtual std::optional<bool> pointsAt(const QString& host, int port) = 0;
    // A save left by a run that did not clean up.
    bool hasSave() const;

    // The setting of the desktop this session runs (KDE Plasma when XDG_CURRENT_DESKTOP names it and
    // its tools are there, else GSettings with the proxy schema on a session bus); none when neither.
    // `savePath` names the save; each desktop keeps its own beside it.
    static std::shared_ptr<DesktopProxySetting> forThisSession(const QString& savePath);

protected:
    explicit DesktopProxySetting(QString savePath) : savePath_(std::move(savePath)) {}
    QString savePath_;
};
