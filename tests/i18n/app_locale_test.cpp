/*
 * Checks the language list of the program: how a device's locale tag is parsed and matched to an
 * AppLocale, how values turn into texts and back, and in which order languages and their names are
 * listed. The tests use plain function calls and keep no state between them.
 */
#include <gtest/gtest.h>

#include "i18n/app_locale.h"

namespace {

// One row of the matching table: the tag a device reports and the language the program should pick
// for it.
struct DeviceCase {
    const char* tag;
    AppLocale expected;
};

}  // namespace

TEST(AppLocale, DeviceLocaleMatchTakesTheFirstFittingLanguage)
{
    // The rows fix an order of preference. Language and country together win, so zh-TW gives zhTw
    // although zhCn is listed earlier. Next comes the first value of the same language, as for
    // zh-HK, then the first value with the same country, as for xx-TW. English is the last resort.
    const DeviceCase cases[] = {
        {"zh-TW", AppLocale::zhTw},
        {"zh-Hant-TW", AppLocale::zhTw},  // the script alone does not match; the country decides
        {"zh", AppLocale::zhCn},
        {"zh-HK", AppLocale::zhCn},
        {"zh-SG", AppLocale::zhCn},
        {"zh-Hant", AppLocale::zhCn},
        {"zh_TW.UTF-8", AppLocale::zhTw},
        {"pt-BR", AppLocale::pt},
        {"en-US", AppLocale::en},
        {"de-AT", AppLocale::de},
        {"nb-NO", AppLocale::en},  // no value speaks nb, none has country NO
        {"no_NO", AppLocale::no},
        {"ug-CN", AppLocale::zhCn},  // an unknown language still tells by its country
        {"xx-TW", AppLocale::zhTw},
        {"xx", AppLocale::en},
        {"C", AppLocale::en},
        {"iw-IL", AppLocale::en},
        {"fr_FR@euro", AppLocale::fr},
    };
    for (const auto& c : cases) {
        const auto device = DeviceLocale::fromTag(QString::fromUtf8(c.tag));
        EXPECT_EQ(AppLocaleUtils::findDeviceLocale(device), c.expected) << c.tag;
    }
}

TEST(AppLocale, TagsAreReadInCanonicalForm)
{
    // Language goes to lower case, script to a leading capital, country to upper case.
    EXPECT_EQ(DeviceLocale::fromTag("ZH-hant-tw"), (DeviceLocale{"zh", "Hant", "TW"}));
    // Withdrawn codes are replaced by their successors: iw becomes he and BU becomes MM.
    EXPECT_EQ(DeviceLocale::fromTag("iw_BU"), (DeviceLocale{"he", "", "MM"}));
    EXPECT_EQ(DeviceLocale::fromTag("es-419"), (DeviceLocale{"es", "", "419"}));
    // A tag that names no language gives "und", with script and country left empty.
    EXPECT_EQ(DeviceLocale::fromTag("POSIX"), (DeviceLocale{"und", "", ""}));
    EXPECT_EQ(DeviceLocale::fromTag(""), (DeviceLocale{"und", "", ""}));
}

TEST(AppLocale, ValuesKeepTheirOrderCodesAndNames)
{
    const auto& all = AppLocaleUtils::locales();
    ASSERT_EQ(all.size(), 27);
    QStringList tags;
    for (AppLocale l : all)
        tags << languageTag(l);
    EXPECT_EQ(tags.join(' '),
              "en ar bn da de el es fa fr hi it ja ko nl no pa pl pt ru sv th tr uk ur vi zh-CN zh-TW");

    EXPECT_EQ(toText(AppLocale::zhCn), "AppLocale.zhCn");
    // Reading back needs the full text with exact case, since toText writes it that way.
    EXPECT_EQ(fromText("AppLocale.no", AppLocale::en), AppLocale::no);
    // Unknown names, a bare name and another case give the fallback.
    for (const char* text : {"AppLocale.nb", "no", "AppLocale.ZhCn", "applocale.no"})
        EXPECT_EQ(fromText(text, AppLocale::zhTw), AppLocale::zhTw) << text;
    EXPECT_EQ(appLocaleFromLanguageTag("zh-TW"), AppLocale::zhTw);
    // Only the hyphen form is accepted here, while DeviceLocale::fromTag also takes an underscore.
    EXPECT_EQ(appLocaleFromLanguageTag("zh_TW"), std::nullopt);
    EXPECT_EQ(countryCode(AppLocale::zhTw), "TW");
    EXPECT_TRUE(countryCode(AppLocale::de).isEmpty());
    for (AppLocale l : all)
        EXPECT_TRUE(scriptCode(l).isEmpty());

    const auto supported = AppLocaleUtils::supportedLocales();
    ASSERT_EQ(supported.size(), 27);
    EXPECT_EQ(supported[0].language(), QLocale::English);
    EXPECT_EQ(supported[26].language(), QLocale::Chinese);
    EXPECT_EQ(supported[26].territory(), QLocale::Taiwan);
}

// This list has an order of its own, with both Chinese entries right after English. The indexes
// below follow the joined keys: 7 is ar, 17 is no and 24 is tr.
TEST(AppLocale, LanguageNamesAreEachInTheirOwnScriptInListOrder)
{
    const LocaleNames names = AppLocaleUtils::localeNames();
    ASSERT_EQ(names.size(), 27);
    QStringList keys;
    for (const auto& [tag, name] : names)
        keys << tag;
    EXPECT_EQ(keys.join(' '),
              "en zh-CN zh-TW ja ko fr es ar ru fa de pt it uk pl nl sv no da hi ur bn el vi tr th pa");
    EXPECT_EQ(names[1].second, QString::fromUtf8("简体中文"));
    EXPECT_EQ(names[2].second, QString::fromUtf8("繁體中文"));
    EXPECT_EQ(names[7].second, QString::fromUtf8("عربي"));
    EXPECT_EQ(names[17].second, "Norsk");
    EXPECT_EQ(names[24].second, QString::fromUtf8("Türkçe"));
}
