#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <optional>

// What the desktop session tells the program, where it has a message bus: another user taking over
// the seat (the login manager's session of this process turning inactive, as a user switch does; a
// lock alone leaves it active) and low memory (the desktop portal's memory monitor). Without a bus, or
// without those services, nothing is ever reported. Also the desktop's text scale.
class DesktopSession : public QObject {
    Q_OBJECT
public:
    static inline const QString kLoginService = QStringLiteral("org.freedesktop.login1");
    static inline const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
    static inline const QString kLoginManager = QStringLiteral("org.freedesktop.login1.Manager");
    static inline const QString kLoginSession = QStringLiteral("org.freedesktop.login1.Session");
    static inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString kMemoryMonitor = QStringLiteral("org.freedesktop.portal.MemoryMonitor");

    static DesktopSession& instance();

    // Starts listening, once: the system bus for the login manager, the session bus for the portal.
    void watch();
    bool watching() const { return watching_; }
    // The login manager's object of this process's session, once it has answered.
    QString sessionPath() const { return sessionPath_; }

    // How much larger than normal the desktop draws text: the screen's logical resolution over 96.
    static double textScaleFactor();

    // Tests listen on buses of their own and give the text scale.
    static void setBusesForTest(QDBusConnection system, QDBusConnection session);
    static void setTextScaleForTest(std::optional<double> scale);
    static void resetForTest();

Q_SIGNALS:
    // Another user has the seat now.
    void userSessionDisconnected();
    // The system runs low on memory; the portal's level (50 low, 100 medium, 255 critical).
    void memoryPressure(int level);

private Q_SLOTS:
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                  const QStringList& invalidated);
    void lowMemoryWarning(uchar level);

private:
    DesktopSession() = default;
    void followSession(const QString& path);
    void stop();

    QDBusConnection systemBus_{QString()};
    QDBusConnection sessionBus_{QString()};
    bool watching_ = false;
    QString sessionPath_;
};
