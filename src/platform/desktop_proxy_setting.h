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
    QString apply(const Target& target);
    // Key by key: each key that still holds the program's value gets the saved one back, a key the user
    // changed meanwhile keeps the user's value, and the bypass list loses only the program's entries.
    // The save is dropped once every key is settled; a key that could not be read or written keeps
    // its saved value for the next try. With no save, turns the proxy off.
    QString restore();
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

    // Keys and values in the order they are written.
    using KeyValues = QList<std::pair<QString, QString>>;
    struct ToolRun {
        bool ok = false;
        QString out;
        QString error;
    };

protected:
    explicit DesktopProxySetting(QString savePath) : savePath_(std::move(savePath)) {}

    // Every key the program writes, in the order they are put back (the one that switches the proxy
    // on last).
    virtual const QStringList& keys() const = 0;
    // The key of the bypass list, and its entries in and out of the desktop's own text form.
    virtual QString listKey() const = 0;
    virtual QStringList listEntries(const QString& text) const = 0;
    virtual QString listText(const QStringList& entries) const = 0;
    // What the program writes for a target, with the bypass entries joined to the user's own.
    virtual KeyValues valuesFor(const Target& target, const QStringList& bypass) const = 0;
    // What turns the proxy off.
    virtual KeyValues offValues() const = 0;
    // One key's value as the desktop's tool prints it, and one key written.
    virtual ToolRun readKey(const QString& key) const = 0;
    virtual QString writeKey(const QString& key, const QString& value) const = 0;
    // After keys were written.
    virtual void written() const {}
    // Writes in order up to the first failure: how many were written, and the failure.
    std::pair<int, QString> writeAll(const KeyValues& values) const;

    // The host and port the save says the program wrote; none for a save of an older form.
    std::optional<std::pair<QString, int>> savedTarget() const;
    QString savePath_;
};
