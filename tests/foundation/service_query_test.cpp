/*
 * Pins down the query string that AppUrlUtils builds for service requests: the order of its
 * parameters, their encoding and the MD5 signature in front. The first fixture freezes Clock and
 * hands hand-filled ServiceQueryInputs to queryParamsFor, so results can be compared as whole
 * strings or, through pairs(), value by value. The identity fixture goes through
 * getQueryParamsForUrl instead, so there the inputs come from the profile's settings and the
 * device. The clock source is static state shared by the process, which is why TearDown resets it.
 */
#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QUrlQuery>

#include "foundation/clock.h"
#include "foundation/service_query.h"
#include "platform/device_identity.h"
#include "profile_with_settings.h"
#include "stores/setting_manager.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

class ServiceQueryTest : public ::testing::Test {
protected:
    void SetUp() override { setClock(1700000000123, 8 * 3600); }
    void TearDown() override { Clock::reset(); }

    void setClock(qint64 ms, int offsetSeconds)
    {
        // The lambda captures by value because Clock keeps calling it after setClock has returned.
        // The extra 456 microseconds check that ts is cut to whole milliseconds: 1700000000123456
        // must appear as 1700000000123.
        Clock::setSource([ms, offsetSeconds] { return LocalTime{ms * 1000 + 456, offsetSeconds}; });
    }

    static ServiceQueryInputs inputs()
    {
        // A baseline with each optional value but ispId filled; tests copy it and change single
        // fields. The time zone is an input of its own here, apart from the offset in the clock.
        ServiceQueryInputs in;
        in.regionCode = "CN";
        in.languageTag = "zh-Hans";
        in.systemLanguageCode = "zh";
        in.systemCountryCode = "CN";
        in.timeZoneOffsetSeconds = 8 * 3600;
        in.did = "0192f3c4a1b27c3d8e9f0a1b2c3d4e5f";
        in.firstTime = true;
        in.installReferrer = "windows";
        in.installTimestamp = 1699990000;
        return in;
    }

    static QString md5(const QString& text)
    {
        return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
    }

    static QMap<QString, QString> pairs(const QString& query)
    {
        // Each part is cut at its first '=', so further ones stay in the value, and values keep
        // their percent-encoding. QMap sorts by key, so walking the result does not follow the
        // order of the query.
        QMap<QString, QString> map;
        for (const QString& part : query.split('&'))
            map.insert(part.section('=', 0, 0), part.section('=', 1));
        return map;
    }
};

TEST_F(ServiceQueryTest, SignedQueryAgainstAFixedClockAndDevice)
{
    const QString query = AppUrlUtils::queryParamsFor(inputs(), "0");
    // The signed text starts with body, which is not sent as a parameter, and stops after ver:
    // region, language and device values are outside the signature.
    const QString sign = md5("body=0&pf=linux&ts=1700000000123&ver=1.2.20.2308");
    // The region "CN" is written in lower case in r_c, while s_l_t joins the system language and
    // country unchanged. 28800 seconds become 8 hours, and an empty isp_id is still written.
    EXPECT_EQ(query, "sign=" + sign +
                         "&pf=linux&ts=1700000000123&ver=1.2.20.2308"
                         "&r_c=cn&s_r_c=cn&l_t=zh-Hans&s_l_t=zh-CN&t_z_o=8"
                         "&did=0192f3c4a1b27c3d8e9f0a1b2c3d4e5f&new=true&from=zelvin&i_r=windows"
                         "&i_d=1699990000&isp_id=");
    EXPECT_EQ(sign.size(), 32);
}

TEST_F(ServiceQueryTest, OneMillisecondLaterChangesOnlyTimeAndSignature)
{
    const auto a = pairs(AppUrlUtils::queryParamsFor(inputs(), "1"));
    setClock(1700000000124, 8 * 3600);
    const auto b = pairs(AppUrlUtils::queryParamsFor(inputs(), "1"));
    QStringList differing;
    for (auto it = a.begin(); it != a.end(); ++it) {
        // A key missing from b reads as an empty string, so a parameter that vanished with its
        // value is listed too.
        if (b.value(it.key()) != it.value())
            differing << it.key();
    }
    EXPECT_EQ(differing, (QStringList{"sign", "ts"}));
}

TEST_F(ServiceQueryTest, BodyLenIsSignedUnencoded)
{
    // Encoding before hashing would sign "a%26b%3Dc" and give another digest.
    const auto q = pairs(AppUrlUtils::queryParamsFor(inputs(), "a&b=c"));
    EXPECT_EQ(q.value("sign"), md5("body=a&b=c&pf=linux&ts=1700000000123&ver=1.2.20.2308"));
}

TEST_F(ServiceQueryTest, ValuesAndTheirEncoding)
{
    struct Case {
        const char* name;
        std::function<void(ServiceQueryInputs&)> change;
        const char* key;
        QString expected;
    };
    // Offsets are cut toward zero to whole hours: 19800 seconds give 5, and -12600 give -3, where
    // rounding down would give -4. A missing country leaves the hyphen in "zh-".
    const QList<Case> cases{
        {"no system country", [](auto& in) { in.systemCountryCode.clear(); }, "s_r_c", ""},
        {"no system country in the tag", [](auto& in) { in.systemCountryCode.clear(); }, "s_l_t", "zh-"},
        {"+5:30", [](auto& in) { in.timeZoneOffsetSeconds = 5 * 3600 + 1800; }, "t_z_o", "5"},
        {"-3:30", [](auto& in) { in.timeZoneOffsetSeconds = -(3 * 3600 + 1800); }, "t_z_o", "-3"},
        {"utc", [](auto& in) { in.timeZoneOffsetSeconds = 0; }, "t_z_o", "0"},
        {"referrer of two words", [](auto& in) { in.installReferrer = "Big Store"; }, "i_r", "bigstore"},
        {"not new", [](auto& in) { in.firstTime = false; }, "new", "false"},
        {"encoded tag", [](auto& in) { in.languageTag = "a b/c&d=é!*'()~"; }, "l_t",
         "a%20b%2Fc%26d%3D%C3%A9!*'()~"},
        {"isp", [](auto& in) { in.ispId = "cmcc 1"; }, "isp_id", "cmcc%201"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh baseline, so changes do not add up.
        ServiceQueryInputs in = inputs();
        c.change(in);
        EXPECT_EQ(pairs(AppUrlUtils::queryParamsFor(in, "0")).value(c.key), c.expected) << c.name;
    }
}

TEST(ServiceQueryCodes, OutdatedCodesAreReplaced)
{
    EXPECT_EQ(AppUrlUtils::currentCountryCode("BU"), "MM");
    EXPECT_EQ(AppUrlUtils::currentCountryCode("ZR"), "CD");
    EXPECT_EQ(AppUrlUtils::currentCountryCode("US"), "US");
    EXPECT_EQ(AppUrlUtils::currentLanguageCode("iw"), "he");
    EXPECT_EQ(AppUrlUtils::currentLanguageCode("in"), "id");
    EXPECT_EQ(AppUrlUtils::currentLanguageCode("de"), "de");
}

class ServiceQueryIdentityTest : public ProfileWithSettings {};

TEST_F(ServiceQueryIdentityTest, CurrentQueryCarriesTheDeviceIdentity)
{
    const QString query = test::run(AppUrlUtils::getQueryParamsForUrl());
    EXPECT_TRUE(query.contains("&did=" + Did::getDid() + "&new=true&from=zelvin&i_r=linux&i_d=" +
                               QString::number(InstallDateUtils::getTS()) + "&isp_id="))
        << query.toStdString();
    EXPECT_TRUE(query.startsWith("sign="));
}

TEST_F(ServiceQueryIdentityTest, CurrentQueryCarriesTheRegionAndLanguageSettings)
{
    // getConfig() hands out the live settings, so these assignments are what current() reads next.
    SettingManager::getConfig().region_code = "CN";
    SettingManager::getConfig().language_tag = "zh-TW";
    const ServiceQueryInputs in = ServiceQueryInputs::current();
    EXPECT_EQ(in.regionCode, "CN");
    EXPECT_EQ(in.languageTag, "zh-TW");
    const QString query = test::run(AppUrlUtils::getQueryParamsForUrl());
    // The leading '&' keeps s_r_c from matching, and the trailing one makes sure the value ends
    // there.
    EXPECT_TRUE(query.contains("&r_c=cn&")) << query.toStdString();
    EXPECT_TRUE(query.contains("&l_t=zh-TW&")) << query.toStdString();
}

}  // namespace
