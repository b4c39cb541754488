#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QVariant>
#include <memory>
#include <optional>

// Where the desktop's light or dark preference comes from. Qt 6.4 has no query for it, so the themes
// ask one of these; tests give a source of their own.
class SystemColorScheme : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // True: the desktop prefers dark; false: light; none: it states no preference (yet).
    virtual std::optional<bool> prefersDark() const = 0;

Q_SIGNALS:
    // The preference may have changed.
    void changed();
};

// What the platform's palette said before the themes installed a palette of their own (afterwards
// the application's palette is ours and says nothing about the desktop).
class PaletteColorScheme : public SystemColorScheme {
    Q_OBJECT
public:
    explicit PaletteColorScheme(QObject* parent = nullptr);
    std::optional<bool> prefersDark() const override { return dark_; }
    // Remembers the platform's palette; the themes call it before they install the first one.
    static void rememberPlatformPalette();

private:
    bool dark_;
};

// The desktop portal's "color-scheme" setting, followed through its change signal. The first answer
// is awaited without blocking the event loop; until it comes, and when no portal answers at all, the
// preference is none and the palette's word stands.
class PortalColorScheme : public SystemColorScheme {
    Q_OBJECT
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
    static inline const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
    static inline const QString kKey = QStringLiteral("color-scheme");

    // Listens on `bus`; none when the bus is not connected.
    static std::unique_ptr<PortalColorScheme> create(QDBusConnection bus);

    std::optional<bool> prefersDark() const override { return dark_; }
    // Whether the portal has answered the first read.
    bool answered() const { return answered_; }

    // The setting's value as the portal sends it (a number, possibly wrapped in variants once or
    // twice): 1 prefers dark, 2 prefers light, anything else states no preference.
    static std::optional<bool> fromPortalValue(const QVariant& value);

private Q_SLOTS:
    void settingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

private:
    explicit PortalColorScheme(QDBusConnection bus);
    void readFirst();
    void take(std::optional<bool> dark);

    QDBusConnection bus_;
    std::optional<bool> dark_;
    bool answered_ = false;
};

// The portal beside the palette: the portal's preference when it states one, else the palette's.
class DesktopColorScheme : public SystemColorScheme {
    Q_OBJECT
public:
    explicit DesktopColorScheme(QObject* parent = nullptr);
    std::optional<bool> prefersDark() const override;

private:
    PaletteColorScheme* palette_;
    std::unique_ptr<PortalColorScheme> portal_;
};
