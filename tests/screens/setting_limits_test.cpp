// A setting's range belongs to the setting: whichever page and row shows it, a value typed or picked
// beyond the range is stored as the setting's own limit makes it (clamped) or not stored (refused).
#include <QFileInfo>

#include "core/vpn_service.h"
#include "foundation/path_utils.h"
#include "option_pages_fixture.h"
#include "platform/core_network_right.h"
#include "screens/options/tun_option_pages.h"
#include "screens/routing/dns_option_pages.h"
#include "screens/settings/settings_pages.h"
#include "settings_kit/setting_fields.h"
#include "stores/setting_manager.h"

namespace {

namespace Fields = SettingFields;

SettingConfig& config()
{
    return SettingManager::getConfig();
}

class SettingLimitsTest : public OptionPagesTest {
protected:
    void SetUp() override
    {
        OptionPagesTest::SetUp();
        // TUN mode in force, so the TUN page's rows take edits: the program runs as root.
        PathUtils::setExeDirForTest(path());
        writeFile(QFileInfo(PathUtils::serviceExePath()).fileName(), "#!/bin/sh\nexit 0\n");
        CoreNetworkRight::setUserIdForTest(0u);
        config().tun.enable = true;
    }
};

QCoro::Task<void> showLatencyTest(PageContext context)
{
    return SettingsPages::onTapLatencyTest(context, [] {});
}

TEST_F(SettingLimitsTest, EveryRowStoresAValueOutOfRangeAsItsSettingLimitsIt)
{
    enum class Edit { paste, interval };
    struct Case {
        const char* page;
        std::function<QCoro::Task<void>(PageContext)> open;
        QString row;
        Edit edit;
        QString text;
        QString unit;
        // What the setting holds now, and what its own limit makes of the raw value typed or picked
        // (none: refused, so the setting keeps what it held).
        std::function<qint64()> stored;
        std::function<std::optional<qint64>()> limited;
    };
    const qint64 day = 86400;
    const QList<Case> cases{
        {"TUN",
         TunOptionPages::showTun,
         "MTU",
         Edit::paste,
         "70000",
         {},
         [] { return qint64(config().tun.mtu); },
         [] { return std::optional<qint64>(*Fields::tunMtu.limited(70000)); }},
        {"TUN", TunOptionPages::showTun, "UDP Timeout", Edit::interval, "2", "s(Seconds)",
         [] { return config().tun.udp_timeout; }, [] { return Fields::tunUdpTimeout.limited(2); }},
        {"DNS", DnsOptionPages::showDns, "TTL", Edit::interval, "500", "d(Days)",
         [] { return config().dns.ttl; }, [=] { return Fields::dnsTtl.limited(500 * day); }},
        {"automatic selection", SettingsPages::onTapAutoSelect, "Tolerance", Edit::interval, "10",
         "s(Seconds)", [] { return config().auto_select.tolerance; },
         [] { return Fields::autoSelectTolerance.limited(10000); }},
        {"automatic selection", SettingsPages::onTapAutoSelect, "Latency Checks Interval", Edit::interval,
         "1", "m(Minutes)", [] { return config().auto_select.interval; },
         [] { return Fields::autoSelectInterval.limited(60); }},
        {"latency checks", showLatencyTest, "Timeout Duration", Edit::interval, "30", "s(Seconds)",
         [] { return qint64(config().url_test_timeout); },
         [] { return std::optional<qint64>(*Fields::urlTestTimeout.limited(30)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " / " + c.row.toStdString());
        open(c.open);
        const qint64 before = c.stored();
        const std::optional<qint64> expected = c.limited();
        ASSERT_TRUE(expected.has_value());
        ASSERT_NE(*expected, c.text.toLongLong()) << "the case must leave the range";
        if (c.edit == Edit::paste)
            paste(c.row, c.text);
        else
            pickInterval(c.row, c.text, c.unit);
        EXPECT_EQ(c.stored(), *expected) << "held " << before;
        back();
    }
}

// A text the setting refuses is not stored, whichever row it is typed in; the row keeps showing it.
TEST_F(SettingLimitsTest, ATextTheSettingRefusesIsKeptOutOfEveryRowThatShowsIt)
{
    struct Case {
        std::function<QCoro::Task<void>(PageContext)> open;
        QString row;
        QString text;
        std::function<QString()> stored;
        std::optional<QString> limited;
    };
    config().tls.enable_fragment = true;
    config().tls.enable_padding = true;
    const QList<Case> cases{
        {TunOptionPages::showTun, "IPv4", "10.30.0", [] { return config().tun.ipv4_address; },
         Fields::tunIpv4.limited("10.30.0")},
        {TunOptionPages::showTun, "Loopback Address", "localhost",
         [] { return config().tun.loopback_address; }, Fields::tunLoopback.limited("localhost")},
        {SettingsPages::onTapTLS, "TLS Fragment Size", "100-", [] { return config().tls.fragment_size; },
         Fields::tlsFragmentSize.limited("100-")},
        {SettingsPages::onTapTLS, "TLS Padding Size", "1-2-3", [] { return config().tls.padding_size; },
         Fields::tlsPaddingSize.limited("1-2-3")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.toStdString());
        ASSERT_FALSE(c.limited.has_value()) << "the case must be one the setting refuses";
        open(c.open);
        const QString before = c.stored();
        AppFlags::settingsDirty = false;
        paste(c.row, c.text);
        EXPECT_EQ(c.stored(), before);
        EXPECT_FALSE(AppFlags::settingsDirty);
        EXPECT_EQ(valueOf(c.row), c.text);
        back();
    }
}

// A number setting's range is said once, by its field: the dialog that asks for the number shows and
// takes exactly that range, and the setting's limit keeps to it.
TEST_F(SettingLimitsTest, TheNumberDialogAsksWithinTheRangeItsSettingKeeps)
{
    struct Case {
        std::function<QCoro::Task<void>(PageContext)> open;
        QString row;
        SettingField<int> field;
    };
    config().mux.enable = true;
    const QList<Case> cases{
        {SettingsPages::onTapMux, "MaxStream", Fields::muxMaxStreams},
        {SettingsPages::onTapPort, "Control and Sync", Fields::controlPort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.toStdString());
        ASSERT_TRUE(c.field.range.has_value());
        const SettingRange<int> range = *c.field.range;
        EXPECT_EQ(c.field.limited(range.hi + 1), range.hi);
        EXPECT_EQ(c.field.limited(range.lo - 1), range.lo);
        open(c.open);
        clickRow(c.row);
        ASSERT_NE(topDialog(), nullptr);
        EXPECT_TRUE(dialogTexts().contains(QStringLiteral("%1-%2").arg(range.lo).arg(range.hi)))
            << dialogTexts().join(QLatin1Char('|')).toStdString();
        const int before = c.field.of(config());
        answerDialog(QString::number(range.hi + 1));
        EXPECT_EQ(c.field.of(config()), before) << "a number beyond the range is refused";
        while (topDialog())
            back();
        back();
    }
}

}  // namespace
