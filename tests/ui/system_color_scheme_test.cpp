// The desktop's colour preference as the portal reports it, read from a fake portal on a private bus.
#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include "support/private_bus.h"
#include "support/wait.h"
#include "ui/system_color_scheme.h"

// Checks how a portal's answer becomes dark, light or no preference, first as plain values and
// then over a bus. Two tests need no bus: one feeds values straight to the conversion, the other
// hands over a connection that is not connected. The rest run a fake portal and the client under
// test on two named connections to one private bus, so the read, its reply and later change
// signals travel as real messages. `scheme` and `hasSetting` must be set before `connectClient`,
// which creates the client and waits for its first answer.
TEST(PortalColorSchemeTest, ReadsTheSchemeNumberHoweverDeeplyItIsWrapped)
{
    auto wrap = [](const QVariant& v) { return QVariant::fromValue(QDBusVariant(v)); };
    struct Case {
        const char* name;
        QVariant value;
        std::optional<bool> dark;
    };
    const std::vector<Case> cases{
        {"prefer dark", QVariant(1u), true},
        {"prefer light", QVariant(2u), false},
        {"no preference", QVariant(0u), std::nullopt},
        {"unknown number", QVariant(7u), std::nullopt},
        {"signed number", QVariant(1), true},
        {"wrapped once", wrap(QVariant(1u)), true},
        {"wrapped twice", wrap(wrap(QVariant(2u))), false},
        {"a text", QVariant(QStringLiteral("1")), std::nullopt},
        {"nothing", QVariant(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PortalColorScheme::fromPortalValue(c.value), c.dark);
    }
}

TEST(PortalColorSchemeTest, NoBusMeansNoPortal)
{
    // A connection looked up by a name that was never opened is not connected, so `create` has to
    // answer null.
    EXPECT_EQ(PortalColorScheme::create(QDBusConnection(QStringLiteral("not connected"))), nullptr);
}

namespace {

// A desktop portal on a private session bus: it answers the colour-scheme read with `scheme` and sends
// change signals when told to.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 1;
    bool hasSetting = true;

public Q_SLOTS:
    // Qt fills the trailing message parameter with the incoming call; it is not part of the D-Bus
    // signature, so callers pass only the two strings.
    QDBusVariant Read(const QString& ns, const QString& key, const QDBusMessage& message)
    {
        if (!hasSetting || ns != PortalColorScheme::kNamespace || key != PortalColorScheme::kKey) {
            // Marks the call as answered by hand, so Qt does not send the `return {}` below as a
            // second reply after the error.
            message.setDelayedReply(true);
            bus().send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                QStringLiteral("no such setting")));
            return {};
        }
        // The portal's old reading wraps the value twice.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(scheme))));
    }

public:
    // Finds the connection by name, so it works only after `SetUp` has opened one called
    // "fake-portal".
    static QDBusConnection bus() { return QDBusConnection(QStringLiteral("fake-portal")); }

    void announce(const QString& key, uint value)
    {
        auto signal = QDBusMessage::createSignal(PortalColorScheme::kPath, PortalColorScheme::kInterface,
                                                 QStringLiteral("SettingChanged"));
        signal << PortalColorScheme::kNamespace << key << QVariant::fromValue(QDBusVariant(QVariant(value)));
        bus().send(signal);
    }
};

class PrivateBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.start()) << bus.error.toStdString();
        QDBusConnection service = bus.connect(QStringLiteral("fake-portal"));
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerService(PortalColorScheme::kService));
        ASSERT_TRUE(
            service.registerObject(PortalColorScheme::kPath, &portal, QDBusConnection::ExportAllSlots));
    }

    // Drops the client while the bus and the portal it talks to are still there.
    void TearDown() override { scheme.reset(); }

    void connectClient()
    {
        scheme = PortalColorScheme::create(bus.connect(QStringLiteral("portal-client")));
        ASSERT_NE(scheme, nullptr);
        ASSERT_TRUE(test::waitUntil([this] { return scheme->answered(); }));
    }

    test::PrivateBus bus;
    FakePortal portal;
    std::unique_ptr<PortalColorScheme> scheme;
};

}  // namespace

// Also run alone (a fresh process, where no bus type is registered yet): that is how the program meets it.
TEST_F(PrivateBusTest, FollowsThePortalsSettingAndItsChanges)
{
    portal.scheme = 1;
    connectClient();
    EXPECT_EQ(scheme->prefersDark(), true);

    int changes = 0;
    QObject::connect(scheme.get(), &SystemColorScheme::changed, [&changes] { ++changes; });
    portal.announce(PortalColorScheme::kKey, 2);
    ASSERT_TRUE(test::waitUntil([&] { return changes == 1; }));
    EXPECT_EQ(scheme->prefersDark(), false);

    // Sent first on the same connection, so it is delivered before the next one: were it taken for
    // the scheme, its 1 would make the second change read as dark, not as no preference.
    portal.announce(QStringLiteral("accent-color"), 1);  // another setting of the same namespace
    portal.announce(PortalColorScheme::kKey, 0);
    ASSERT_TRUE(test::waitUntil([&] { return changes == 2; }));
    EXPECT_EQ(scheme->prefersDark(), std::nullopt) << "no preference: the palette decides";
}

TEST_F(PrivateBusTest, PortalWithoutTheSettingLeavesItToThePalette)
{
    portal.hasSetting = false;
    connectClient();
    EXPECT_EQ(scheme->prefersDark(), std::nullopt);
}

#include "system_color_scheme_test.moc"
