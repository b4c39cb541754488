/*
 * Checks how lists of rule-set codes are read from text files and looked up. There are two ways
 * in: the plain lists read their file on every call, while the hash sets are made at the first
 * look and kept until `resetForTest`. The order of looks, file changes and resets therefore
 * decides what a case sees.
 */
#include "stores/ruleset_codes_utils.h"

#include "foundation/path_utils.h"
#include "support/temp_profile_dir.h"

#include <gtest/gtest.h>
#include <QDir>
#include "support/test_paths.h"

namespace {

// The kept sets outlive a case, so they are dropped before it as well as after it; otherwise a set
// made elsewhere in the same process could answer here.
class RulesetCodes : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        RulesetCodesUtils::resetForTest();
    }
    void TearDown() override
    {
        RulesetCodesUtils::resetForTest();
        TempProfileDir::TearDown();
    }
};

}  // namespace

TEST_F(RulesetCodes, LineEndsBlanksAndEmptyLines)
{
    struct Case {
        const char* name;
        QByteArray content;
        QStringList codes;
    };
    // Blanks around a code are trimmed and lines left empty are skipped, whatever the line ends. A
    // text without a line break gives no codes, even when it holds one.
    const Case cases[] = {
        {"crlf", "cn\r\nus\r\ngoogle@ads\r\n", {"cn", "us", "google@ads"}},
        {"lf", "cn\nus\n", {"cn", "us"}},
        {"blanks around a code", " cn \r\n\tus\r\n", {"cn", "us"}},
        {"blank lines and a final break", "\n\ncn\n\n   \nus\n\n", {"cn", "us"}},
        {"mixed line ends", "cn\r\nus\nde\r\n", {"cn", "us", "de"}},
        {"one code without a line break", "cn", {}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        // The same path is rewritten for each case, so `getCodes` must read the file anew and not
        // answer from an earlier call.
        writeFile(QStringLiteral("codes.txt"), c.content);
        EXPECT_EQ(RulesetCodesUtils::getCodes(file(QStringLiteral("codes.txt"))), c.codes) << c.name;
    }
}

TEST_F(RulesetCodes, MissingAssetsLeaveEveryCodeUnknownForTheRun)
{
    // The directory is not created here, so the list files under it do not exist yet.
    const QString exeDir = path() + QStringLiteral("/exe");
    PathUtils::setExeDirForTest(exeDir);
    EXPECT_TRUE(RulesetCodesUtils::siteCodes().isEmpty());
    // These first looks settle the sets as empty, and the later checks depend on that having
    // happened before the file appears.
    EXPECT_TRUE(RulesetCodesUtils::siteCodesHashCode().isEmpty());
    EXPECT_TRUE(RulesetCodesUtils::ipCodesHashCode().isEmpty());
    EXPECT_TRUE(RulesetCodesUtils::aclCodesHashCode().isEmpty());

    // The lists appear later: the read-on-every-call lists see them, the kept sets do not.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(RulesetCodesUtils::siteCodesPath()).absolutePath()));
    QFile f(RulesetCodesUtils::siteCodesPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("cn\nus\n");
    f.close();
    EXPECT_EQ(RulesetCodesUtils::siteCodes(), QStringList({"cn", "us"}));
    EXPECT_FALSE(RulesetCodesUtils::siteCodesHashCode().contains(QStringLiteral("cn")));
    // Dropping the kept sets makes the next look read the file, which now exists.
    RulesetCodesUtils::resetForTest();
    EXPECT_TRUE(RulesetCodesUtils::siteCodesHashCode().contains(QStringLiteral("cn")));
}

// The lists laid beside the program hold the codes that the settings and the route build rely on.
TEST_F(RulesetCodes, ShippedLists)
{
    PathUtils::setExeDirForTest(test::binDir());
    EXPECT_TRUE(
        RulesetCodesUtils::siteCodesPath().endsWith(QLatin1String("/assets/datas/geosite_codes.txt")));
    const QStringList site = RulesetCodesUtils::siteCodes();
    const QStringList ip = RulesetCodesUtils::ipCodes();
    const QStringList acl = RulesetCodesUtils::aclCodes();
    for (const char* region : {"af", "br", "cn", "id", "ru", "ir", "tr"})
        EXPECT_TRUE(site.contains(QLatin1String(region))) << region;
    for (const char* code : {"private", "category-ads-all", "google", "google@ads", "geolocation-!cn"})
        EXPECT_TRUE(RulesetCodesUtils::siteCodesHashCode().contains(QLatin1String(code))) << code;
    for (const char* code : {"cn", "us", "de", "jp", "private"})
        EXPECT_TRUE(RulesetCodesUtils::ipCodesHashCode().contains(QLatin1String(code))) << code;
    EXPECT_GE(ip.size(), 249);
    EXPECT_TRUE(RulesetCodesUtils::aclCodesHashCode().contains(QStringLiteral("BanAD")));
    for (const QStringList* list : {&site, &ip, &acl}) {
        // A set drops repeats, so a smaller size than the list's means that a code is listed
        // twice.
        EXPECT_EQ(QSet<QString>(list->begin(), list->end()).size(), list->size());
        for (const QString& code : *list)
            EXPECT_FALSE(code.contains(QLatin1Char(' ')) || code.contains(QLatin1Char(':')))
                << code.toStdString();
    }
}
