/*
 * Turns messages from two D-Bus buses into Qt signals for a session turned inactive and for low
 * memory, and works out the text scale from the primary screen. watch() subscribes to the portal
 * at once, but the login part takes two steps: it asks for this process's session, and only the
 * reply leads to followSession(), which subscribes to that object. stop() takes both subscriptions
 * back with the same arguments. Replacement buses and a replacement scale sit in one static
 * record; the buses are read when watch() runs, so they have to be set before it.
 */
#include "platform/desktop_session.h"

#include <unistd.h>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QScreen>

#include "foundation/log.h"

namespace {

// A login manager that exists but hangs must not keep a reply pending for long.
constexpr int kSessionLookupTimeoutMs = 3000;
constexpr double kNormalDpi = 96.0;

// An empty member means the real bus or the real screen is used.
struct DesktopSessionSeams {
    std::optional<QDBusConnection> system;
    std::optional<QDBusConnection> session;
    std::optional<double> textScale;
};

DesktopSessionSeams& desktopSessionSeams()
{
    static DesktopSessionSeams seams;
    return seams;
}

}  // namespace

DesktopSession& DesktopSession::instance()
{
    static DesktopSession session;
    return session;
}

void DesktopSession::watch()
{
    if (watching_)
        return;
    // Set before the lookup goes out, since the reply handler tests it and a second watch() must
    // not subscribe again.
    watching_ = true;
    const DesktopSessionSeams& seams = desktopSessionSeams();
    systemBus_ = seams.system.value_or(QDBusConnection::systemBus());
    sessionBus_ = seams.session.value_or(QDBusConnection::sessionBus());

    // A failure here is only logged, and the login manager below is still asked.
    if (sessionBus_.isConnected() &&
        !sessionBus_.connect(kPortalService, kPortalPath, kMemoryMonitor, QStringLiteral("LowMemoryWarning"),
                             this, SLOT(lowMemoryWarning(uchar))))
        Log::w(QStringLiteral("DesktopSession: cannot follow the memory monitor"));

    if (!systemBus_.isConnected())
        return;
    auto message = QDBusMessage::createMethodCall(kLoginService, kLoginPath, kLoginManager,
                                                  QStringLiteral("GetSessionByPID"));
    message << uint(::getpid());
    // The call is asynchronous, so a slow login manager does not block the caller; the reply ends
    // in the lambda below.
    auto* watcher = new QDBusPendingCallWatcher(systemBus_.asyncCall(message, kSessionLookupTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        // Not started from a login session (a service, a container): no user switch to follow.
        if (reply.isError() || !watching_)
            return;
        // A reply that finds watching_ false has already returned above, so it adds no
        // subscription after stop() has run.
        followSession(reply.value().path());
    });
}

void DesktopSession::followSession(const QString& path)
{
    // stop() needs this path to name the same object when it disconnects.
    sessionPath_ = path;
    if (!systemBus_.connect(kLoginService, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("PropertiesChanged"), this,
                            SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList))))
        Log::w(QStringLiteral("DesktopSession: cannot follow the login session"));
}

void DesktopSession::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                              const QStringList&)
{
    // PropertiesChanged names the interface whose properties changed, and one object can carry
    // several, so the others are dropped here.
    if (interface != kLoginSession)
        return;
    // A change without "Active" says nothing about the seat, and one to true is the user coming
    // back: {"Active": false} emits, {"Active": true} does not.
    const auto active = changed.constFind(QStringLiteral("Active"));
    if (active != changed.constEnd() && !active->toBool())
        Q_EMIT userSessionDisconnected();
}

// The parameter stays uchar because the slot's signature has to match the D-Bus byte the signal
// carries; it is widened to int only for the Qt signal.
void DesktopSession::lowMemoryWarning(uchar level)
{
    Q_EMIT memoryPressure(int(level));
}

double DesktopSession::textScaleFactor()
{
    // A replacement scale is returned as it is, without the check for positive values below.
    if (const auto scale = desktopSessionSeams().textScale)
        return *scale;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1.0;
    // 120 dots per inch give 120 / 96 = 1.25; a resolution of zero or less falls back to 1.0.
    const double scale = screen->logicalDotsPerInchY() / kNormalDpi;
    return scale > 0 ? scale : 1.0;
}

void DesktopSession::stop()
{
    if (!watching_)
        return;
    watching_ = false;
    if (sessionBus_.isConnected())
        sessionBus_.disconnect(kPortalService, kPortalPath, kMemoryMonitor,
                               QStringLiteral("LowMemoryWarning"), this, SLOT(lowMemoryWarning(uchar)));
    if (!sessionPath_.isEmpty() && systemBus_.isConnected())
        systemBus_.disconnect(kLoginService, sessionPath_, QStringLiteral("org.freedesktop.DBus.Properties"),
                              QStringLiteral("PropertiesChanged"), this,
                              SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    sessionPath_.clear();
    // Let go only after the disconnects above, which still need the connections; the next watch()
    // takes them anew.
    systemBus_ = QDBusConnection(QString());
    sessionBus_ = QDBusConnection(QString());
}

void DesktopSession::setBusesForTest(QDBusConnection system, QDBusConnection session)
{
    desktopSessionSeams().system = std::move(system);
    desktopSessionSeams().session = std::move(session);
}

void DesktopSession::setTextScaleForTest(std::optional<double> scale)
{
    desktopSessionSeams().textScale = scale;
}

void DesktopSession::resetForTest()
{
    // Without the stop, the next watch() would return early and keep the old buses.
    instance().stop();
    desktopSessionSeams() = {};
}
