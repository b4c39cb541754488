// The words a start gets when a rule set cannot be had: which one, the rules using it, why, and the
// way out.
#include "core/core_rule_set_check.h"

#include <gtest/gtest.h>
#include <QScopeGuard>
#include <nlohmann/json.hpp>

#include "i18n/locale_settings.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

using Json = CoreRuleSetCheck::Json;

class CoreRuleSetCheckTest : public test::TempProfileDir {
protected:
    // Two rules name "geoip:us"; the user's own rule set "mine" is named by a rule without a name and by
    // a DNS rule.
    Json config() const
    {
        return Json::parse(R"({
          "dns": {"rules": [{"rule_set": ["mine"], "server": "dns_direct_out", "name": "dns mine"}]},
          "route": {"rules": [
            {"protocol": "dns", "action": "hijack-dns"},
            {"type": "logical", "mode": "or", "rules": [{"rule_set": ["geoip:us", "geosite:us"]}],
             "outbound": "direct_out", "name": "US Direct"},
            {"rule_set": ["geoip:us"], "outbound": "direct_out", "name": "us[geoip]"},
            {"rule_set": "mine", "outbound": "s1"},
            {"rule_set": ["geosite:us"], "outbound": "direct_out", "name": "us[geosite]"}],
           "rule_set": [
            {"tag": "geoip:us", "type": "local", "format": "binary", "path": "ui/assets/datas/geoip/us.srs"},
            {"tag": "geosite:us", "type": "remote", "format": "binary", "url": "https://rules.example/geosite/us.srs",
             "path": "ui/assets/datas/geosite/us.srs", "download_detour": "s1"},
            {"tag": "mine", "type": "local", "format": "binary", "path": "/nowhere/mine.srs"},
            {"tag": "https://lists.example/a.srs", "type": "remote", "format": "binary",
             "url": "https://lists.example/a.srs", "download_detour": "direct_out"}]}})");
    }
};

TEST_F(CoreRuleSetCheckTest, MissingLocalFilesAreNamedWithTheirRulesAndTheWayOut)
{
    Json c = config();
    // Nothing there: the first local entry is named, a built-in one with the download switch.
    const std::optional<QString> builtIn = CoreRuleSetCheck::missingLocalFile(c, path());
    ASSERT_TRUE(builtIn);
    EXPECT_EQ(*builtIn,
              "The rule set \"geoip:us\" cannot be used: its file " + file("ui/assets/datas/geoip/us.srs") +
                  " is missing. It is used by the rules \"US Direct\", \"us[geoip]\". Turn on Settings › "
                  "Diversion › Rule Set › GeoIP › Use Remote Resources to download it instead, or switch "
                  "off the rules that use it.");

    // The shipped file in the work folder: the user's own file is next, its rule counted by place.
    writeFile(QStringLiteral("ui/assets/datas/geoip/us.srs"), "srs");
    const std::optional<QString> own = CoreRuleSetCheck::missingLocalFile(c, path());
    ASSERT_TRUE(own);
    EXPECT_EQ(*own,
              "The rule set \"mine\" cannot be used: its file /nowhere/mine.srs is missing. It is used "
              "by the rule \"route rule 4\". Put the file back, or switch off the rules "
              "that use it.");

    // A remote entry is the core's to fetch; an absolute path that is there passes.
    writeFile(QStringLiteral("mine.srs"), "srs");
    c["route"]["rule_set"][2]["path"] = file(QStringLiteral("mine.srs")).toStdString();
    EXPECT_EQ(CoreRuleSetCheck::missingLocalFile(c, path()), std::nullopt);
    EXPECT_EQ(CoreRuleSetCheck::missingLocalFile(Json::object(), path()), std::nullopt);
}

// The alert is in the user's language, down to the settings page it points to and the rules it names
// by their place.
TEST_F(CoreRuleSetCheckTest, MissingFileAlertIsInTheUsersLanguage)
{
    struct Case {
        AppLocale locale;
        const char* builtIn;
        const char* own;
    };
    const std::vector<Case> cases{
        {AppLocale::de,
         "Der Regelsatz \"geoip:us\" kann nicht verwendet werden: seine Datei %1 fehlt. Er wird von den "
         "Regeln \"US Direct\", \"us[geoip]\" verwendet. Schalten Sie Einstellungen › Umleitung › Regelsatz "
         "› "
         "GeoIP › Entfernte Ressourcen nutzen ein, um ihn stattdessen herunterzuladen, oder schalten Sie die "
         "Regeln ab, die ihn verwenden.",
         "Er wird von der Regel \"Routing-Regel 4\" verwendet."},
        {AppLocale::ru, "Набор правил \"geoip:us\" нельзя использовать: его файл %1 отсутствует.",
         "Его использует правило \"правило маршрутизации 4\"."},
    };
    const auto english = qScopeGuard([] { test::run(LocaleSettings::instance().setLocale(AppLocale::en)); });
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.locale));
        test::run(LocaleSettings::instance().setLocale(c.locale));
        Json config = this->config();
        const std::optional<QString> builtIn = CoreRuleSetCheck::missingLocalFile(config, path());
        ASSERT_TRUE(builtIn);
        EXPECT_TRUE(
            builtIn->startsWith(QString::fromUtf8(c.builtIn).arg(file("ui/assets/datas/geoip/us.srs"))))
            << builtIn->toStdString();
        config["route"]["rule_set"].erase(0);
        const std::optional<QString> own = CoreRuleSetCheck::missingLocalFile(config, path());
        ASSERT_TRUE(own);
        EXPECT_TRUE(own->contains(QString::fromUtf8(c.own))) << own->toStdString();
    }
}

TEST_F(CoreRuleSetCheckTest, RulesUsingARuleSetFallBackToDnsRules)
{
    Json c = config();
    c["route"]["rules"].erase(3);
    EXPECT_EQ(CoreRuleSetCheck::rulesUsing(c, QStringLiteral("mine")), QStringList{"dns mine"});
    EXPECT_EQ(CoreRuleSetCheck::rulesUsing(c, QStringLiteral("geosite:us")),
              (QStringList{"US Direct", "us[geosite]"}));
    EXPECT_TRUE(CoreRuleSetCheck::rulesUsing(c, QStringLiteral("unused")).isEmpty());
}

TEST_F(CoreRuleSetCheckTest, DownloadFailuresOfTheCoreSayWhichAndWhy)
{
    writeFile(QStringLiteral("service_core.json"), QByteArray::fromStdString(config().dump()));
    const QString configPath = file(QStringLiteral("service_core.json"));
    struct Case {
        const char* coreError;
        const char* explained;  // nullptr: left as the core said it
    };
    const QString summary = QStringLiteral(
        "Rule sets that could not be downloaded: %1. Check the network and the addresses, or switch off the "
        "rules listed below.\n\n");
    const std::string both =
        (summary.arg("2") +
         "• geosite:us (US Direct, us[geosite]): dial tcp: lookup rules.example: no such host\n"
         "• https://lists.example/a.srs (-): unexpected status: 404 Not Found")
            .toStdString();
    const std::string one =
        (summary.arg("1") + "• geosite:us (US Direct, us[geosite]): unexpected status: 404 Not Found")
            .toStdString();
    // A tag that holds ": " itself is still found whole.
    const std::string colon = (summary.arg("1") +
                               "• https://lists.example/a.srs (-): dial tcp 127.0.0.1:9: connect: connection "
                               "refused")
                                  .toStdString();
    const Case cases[] = {
        {"start process zelvinservice exit:1:start service: start rule-set: initial rule-set: geosite:us: "
         "unexpected status: 404 Not Found",
         one.c_str()},
        {"initial rule-set: https://lists.example/a.srs: dial tcp 127.0.0.1:9: connect: connection refused",
         colon.c_str()},
        // Every set the core gave up on is named with its own rules, the address said once.
        {"start service: initial rule-set: geosite:us: Get \"https://rules.example/geosite/us.srs\": dial "
         "tcp: "
         "lookup rules.example: no such host | initial rule-set: https://lists.example/a.srs: unexpected "
         "status: 404 Not Found",
         both.c_str()},
        {"initial rule-set: other: timeout", nullptr},
        {"start service: listen tcp 127.0.0.1:3057: bind: address already in use", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<QString> text =
            CoreRuleSetCheck::explainStartError(QString::fromUtf8(c.coreError), configPath);
        if (c.explained)
            EXPECT_EQ(text.value_or(QString()), QString::fromUtf8(c.explained)) << c.coreError;
        else
            EXPECT_EQ(text, std::nullopt) << c.coreError;
    }
}

}  // namespace
