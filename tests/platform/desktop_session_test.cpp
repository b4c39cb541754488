// The desktop session's reports, from a login manager and a portal played on a private bus: a user
// switch away from this process's own session, and low memory.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include "platform/desktop_session.h"
#include "support/private_bus.h"
#include "support/wait.h"

namespace {

// Shared by the login manager's answer and the signals sent later: a report counts as this
// process's own only if the two paths are equal.
const QString kOwnSession = QStringLiteral("/org/freedesktop/login1/session/_31");

// The login manager: it places every process in session 31, or in none.
class FakeLoginManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    bool inSession = true;
    // Stays 0 until the first question arrives, so a test can wait on it to know that the lookup
    // has reached the login manager.
    uint askedPid = 0;

public Q_SLOTS:
    // Qt fills the trailing message parameter with the incoming call; it is not part of the
    // method's D-Bus signature, so callers pass just the pid.
    QDBusObjectPath GetSessionByPID(uint pid, const QDBusMessage& message)
    {
        askedPid = pid;
        if (!inSession) {
            // Keeps Qt from answering with the return value. Without it the caller would get an
            // ordinary reply besides the error sent by hand below.
            message.setDelayedReply(true);
            // Looks up the open connection by name, so the name must be the one SetUp gave to the
            // desktop's side.
            QDBusConnection(QStringLiteral("fake-desktop"))
                .send(message.createErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                                               QStringLiteral("not in a session")));
            // Discarded, since the reply is marked as delayed.
            return {};
        }
        return QDBusObjectPath(kOwnSession);
    }
};

class DesktopSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.start()) << bus.error.toStdString();
        // The desktop's side and the program's side have separate connections, so calls and
        // signals really travel over the bus.
        desktop = bus.connect(QStringLiteral("fake-desktop"));
        ASSERT_TRUE(desktop.registerService(DesktopSession::kLoginService));
        ASSERT_TRUE(desktop.registerService(DesktopSession::kPortalService));
        ASSERT_TRUE(
            desktop.registerObject(DesktopSession::kLoginPath, &login, QDBusConnection::ExportAllSlots));
        const QDBusConnection client = bus.connect(QStringLiteral("program"));
        // One client connection serves as both buses. It has to be in place before watch() is
        // called, which each test does itself.
        DesktopSession::setBusesForTest(client, client);
        // The receiver is the context object: once the fixture is destroyed the connection ends,
        // and the lambda cannot run with a dangling this.
        QObject::connect(&DesktopSession::instance(), &DesktopSession::userSessionDisconnected, &receiver,
                         [this] { ++switches; });
        QObject::connect(&DesktopSession::instance(), &DesktopSession::memoryPressure, &receiver,
                         [this](int level) { levels << level; });
    }

    void TearDown() override { DesktopSession::resetForTest(); }

    // Sends the standard property signal: the interface, the changed values and an empty list of
    // invalidated names.
    void sessionChanged(const QString& path, const QString& interface, const QVariantMap& changed)
    {
        auto signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                 QStringLiteral("PropertiesChanged"));
        signal << interface << changed << QStringList();
        desktop.send(signal);
    }

    test::PrivateBus bus;
    // QDBusConnection has no default constructor; this one is unconnected until SetUp replaces it.
    QDBusConnection desktop{QString()};
    FakeLoginManager login;
    QObject receiver;
    int switches = 0;
    QList<int> levels;
};

}  // namespace

TEST_F(DesktopSessionTest, ASwitchAwayFromItsOwnSessionIsReportedOnce)
{
    DesktopSession::instance().watch();
    // The session path arrives asynchronously, and signals sent before it is known could not be
    // matched to it.
    ASSERT_TRUE(test::waitUntil([] { return DesktopSession::instance().sessionPath() == kOwnSession; }));
    EXPECT_EQ(login.askedPid, uint(::getpid()));

    sessionChanged(kOwnSession, DesktopSession::kLoginSession, {{"Active", true}});
    sessionChanged(kOwnSession, DesktopSession::kLoginSession, {{"LockedHint", true}, {"IdleHint", true}});
    // This signal and the next each miss by one thing, the interface here and the session path
    // there, though both say Active is false.
    sessionChanged(kOwnSession, QStringLiteral("org.example.Other"), {{"Active", false}});
    sessionChanged(QStringLiteral("/org/freedesktop/login1/session/_32"), DesktopSession::kLoginSession,
                   {{"Active", false}});
    sessionChanged(kOwnSession, DesktopSession::kLoginSession, {{"Active", false}, {"State", "online"}});
    // Signals arrive in their order: when the last one is in, the others have been seen.
    ASSERT_TRUE(test::waitUntil([&] { return switches > 0; }));
    EXPECT_EQ(switches, 1) << "a lock, another interface or another user's session are no switch";
}

TEST_F(DesktopSessionTest, LowMemoryIsReportedWithItsLevelAndOutsideASessionNothingElse)
{
    login.inSession = false;
    DesktopSession::instance().watch();
    // The refusal leaves no session path to wait for, so the question itself is the sign that the
    // lookup took place.
    ASSERT_TRUE(test::waitUntil([&] { return login.askedPid != 0; }));
    for (const uchar level : {uchar(50), uchar(255)}) {
        auto signal = QDBusMessage::createSignal(DesktopSession::kPortalPath, DesktopSession::kMemoryMonitor,
                                                 QStringLiteral("LowMemoryWarning"));
        // The level must stay an unsigned char to travel as a D-Bus byte; an int would change the
        // signal's signature.
        signal << QVariant::fromValue(level);
        desktop.send(signal);
    }
    ASSERT_TRUE(test::waitUntil([&] { return levels.size() == 2; }));
    EXPECT_EQ(levels, (QList<int>{50, 255}));
    sessionChanged(kOwnSession, DesktopSession::kLoginSession, {{"Active", false}});
    // The wait is meant to run out: no switch may be counted although the signal is the one that
    // counts in the test above.
    EXPECT_FALSE(test::waitUntil([&] { return switches > 0; }, 300))
        << "a process outside a login session follows none";
    EXPECT_TRUE(DesktopSession::instance().sessionPath().isEmpty());
}

TEST(DesktopSessionNoBusTest, WithoutABusNothingIsFollowedAndTheTextScaleComesFromTheScreen)
{
    // No connection of this name was ever opened, so both buses are unconnected.
    DesktopSession::setBusesForTest(QDBusConnection(QStringLiteral("none")),
                                    QDBusConnection(QStringLiteral("none")));
    DesktopSession::instance().watch();
    // Watching counts as begun even without a bus.
    EXPECT_TRUE(DesktopSession::instance().watching());
    EXPECT_TRUE(DesktopSession::instance().sessionPath().isEmpty());
    EXPECT_EQ(DesktopSession::textScaleFactor(), 1.0) << "no screen here: the normal size";
    DesktopSession::setTextScaleForTest(1.5);
    EXPECT_EQ(DesktopSession::textScaleFactor(), 1.5);
    DesktopSession::resetForTest();
    // A reset clears the watching state and the text scale set for the test, so neither reaches
    // the next test.
    EXPECT_FALSE(DesktopSession::instance().watching());
    EXPECT_EQ(DesktopSession::textScaleFactor(), 1.0);
}

#include "desktop_session_test.moc"
