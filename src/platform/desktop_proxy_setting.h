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
    // there (a second switch keeps the user's own). The bypass list joins the user's own entries.
    // Empty on success, else why not.
    virtual QString apply(const Target& target) = 0;
    // While the setting still holds the program's values, puts the saved ones back (a key the user
    // changed meanwhile keeps the user's value; the bypass list loses only the program's entries);
    // when the user has pointed it elsewhere, leaves it. Drops the save either way. With no save, turns
    // the proxy off.
    virtual QString restore() = 0;
    // Drops a save the setting no longer follows (the user pointed the proxy elsewhere meanwhile), so
    // that no later run puts old values over the user's.
    void forgetUnlessOurs();
    // Whether the setting now sends HTTP through `host`:`port`; none when it cannot be read.
    virtual std::optional<bool> pointsAt(const QString& host, int port) = 0;
    // A save left by a run that did not clean up.
    bool hasSave() const;

    // The bypass entries of the program's setting (Windows' syntax: "<-loopback>", "127.*",
    // "172.2*", "*.local") in the form both desktops take: host names, "*.domain" patterns, addresses
    // and networks as "a.b.c.d/n". Entries that say nothing there ("<local>") are left out.
    static QStringList bypassEntries(const QStringList& windowsList);

    // The setting of the desktop this session runs (KDE Plasma when XDG_CURRENT_DESKTOP names it and
    // its tools are there, else GSettings with the proxy schema on a session bus); none when neither.
    // `savePath` names the save; each desktop keeps its own beside it.
    static std::shared_ptr<DesktopProxySetting> forThisSession(const QString& savePath);

protected:
    explicit DesktopProxySetting(QString savePath) : savePath_(std::move(savePath)) {}
    // The host and port the save says the program wrote; none for a save of an older form.
    std::optional<std::pair<QString, int>> savedTarget() const;
    QString savePath_;
};
