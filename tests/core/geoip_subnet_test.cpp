/*
 * Checks the lookup from a region code to its IPv4 subnet, which is read from a JSON asset. The
 * fixture sets a temporary exe directory and resets the lookup around each of its tests, which
 * then write an asset and ask for codes. A loaded table stays until resetForTest(), so a test that
 * wants new content read must reset first. The last test skips the lookup and examines the asset
 * in the binary directory.
 */
#include "core/geoip_subnet_utils.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "foundation/json_utils.h"
#include "foundation/network_utils.h"
#include "foundation/path_utils.h"
#include "support/temp_profile_dir.h"
#include "support/test_paths.h"

namespace {

class GeoipSubnet : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        // The base goes first because path() belongs to it, and the reset comes last so that the
        // next lookup starts with no table.
        TempProfileDir::SetUp();
        PathUtils::setExeDirForTest(path() + QStringLiteral("/exe"));
        GeoipSubnetUtils::resetForTest();
    }
    void TearDown() override
    {
        // Without this a table loaded here would still answer lookups in later tests of the same
        // process.
        GeoipSubnetUtils::resetForTest();
        TempProfileDir::TearDown();
    }

    // Truncating makes a second call replace the asset. The file is closed, and so flushed, when f
    // goes out of scope, before the caller's next lookup. The ASSERT macros need the void return
    // type.
    void writeAsset(const QByteArray& content)
    {
        const QString p = GeoipSubnetUtils::assetPath();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(p).absolutePath()));
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
};

TEST_F(GeoipSubnet, AnswersTheRegionsSubnetAndNoneForAnUnknownCode)
{
    // "jp" has no ipv6, which shows that this key is optional.
    writeAsset(R"({"de": {"ipv4": "91.0.0.0/24", "ipv6": "2003::/32"}, "jp": {"ipv4": "126.0.0.0/24"}})");
    EXPECT_EQ(GeoipSubnetUtils::subnet(QStringLiteral("de")), QStringLiteral("91.0.0.0/24"));
    EXPECT_EQ(GeoipSubnetUtils::subnet(QStringLiteral("jp")), QStringLiteral("126.0.0.0/24"));
    EXPECT_EQ(GeoipSubnetUtils::subnet(QStringLiteral("zz")), std::nullopt);
    EXPECT_EQ(GeoipSubnetUtils::subnet(QString()), std::nullopt);
}

TEST_F(GeoipSubnet, BadAssetsLeaveTheTableEmpty)
{
    struct Case {
        const char* name;
        QByteArray content;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"not JSON", "de=91.0.0.0/24"},
        {"a list, not an object", R"([{"de": {"ipv4": "91.0.0.0/24"}}])"},
        {"not UTF-8", "{\"de\": {\"ipv4\": \"\xff\"}}"},
        // The entries before a bad one are not kept either: half a table is not published.
        {"entry without ipv4", R"({"de": {"ipv4": "91.0.0.0/24"}, "fr": {"ipv6": "2a01::/32"}})"},
        {"ipv4 not a text", R"({"de": {"ipv4": "91.0.0.0/24"}, "fr": {"ipv4": 90}})"},
        {"value not an object", R"({"de": {"ipv4": "91.0.0.0/24"}, "fr": "90.0.0.0/24"})"},
    };
    for (const Case& c : cases) {
        // Each round starts with no table, so its result comes from the asset written next and not
        // from an earlier case.
        GeoipSubnetUtils::resetForTest();
        writeAsset(c.content);
        EXPECT_EQ(GeoipSubnetUtils::subnet(QStringLiteral("de")), std::nullopt) << c.name;
    }
}

TEST_F(GeoipSubnet, MissingAssetIsTriedAgainButALoadedTableIsKeptForTheRun)
{
    // A failed load must not be remembered, or the lookup after the first writeAsset() would still
    // give none.
    EXPECT_EQ(GeoipSubnetUtils::subnet(QStringLiteral("de")), std::nullopt);
    EXPECT_EQ(GeoipSubnetUtils::subnet(QStringLiteral("de")), std::nullopt);

    writeAsset(R"({"de": {"ipv4": "91.0.0.0/24"}})");
    EXPECT_EQ(GeoipSubnetUtils::subnet(QStringLiteral("de")), QStringLiteral("91.0.0.0/24"));

    // The file now has another subnet for "de" and a new "fr". The old answer for one and none for
    // the other show that it is not read again after a successful load.
    writeAsset(R"({"de": {"ipv4": "79.192.0.0/24"}, "fr": {"ipv4": "90.0.0.0/24"}})");
    EXPECT_EQ(GeoipSubnetUtils::subnet(QStringLiteral("de")), QStringLiteral("91.0.0.0/24"));
    EXPECT_EQ(GeoipSubnetUtils::subnet(QStringLiteral("fr")), std::nullopt);
}

// The table the build compiles: every entry a lower-case two-letter code with an IPv4 subnet in CIDR
// form, so the configuration build never hands the core a client subnet it refuses, and a subnet for
// (nearly) every country, the regions with presets among them.
TEST(GeoipSubnetAsset, ShippedTableIsWellFormed)
{
    QFile f(test::binDir() + QStringLiteral("/data/ui/assets/datas/geoip_subnets.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::optional<Json> table = JsonUtils::parse(f.readAll());
    // Guards the dereferences of table below.
    ASSERT_TRUE(table && table->is_object());
    EXPECT_GE(table->size(), 240u);
    for (const char* region : {"us", "cn", "ru", "ir", "de"})
        EXPECT_TRUE(table->contains(region)) << region;
    for (const auto& [key, value] : table->items()) {
        const QString code = JsonUtils::fromStd(key);
        EXPECT_EQ(code.size(), 2) << key;
        EXPECT_EQ(code, code.toLower()) << key;
        // ipv6 values are not looked at here.
        const QString subnet = JsonUtils::str(value, "ipv4");
        EXPECT_TRUE(NetworkUtils::isIpv4WithMask(subnet)) << key << " " << subnet.toStdString();
    }
}

}  // namespace
