/*
 * Moves custom rules between files, shipped presets and the stores held by `ServerManager`. The
 * export joins each custom group with the setting that has the same group id and name; the import
 * makes such a pair for each rule it takes, replacing one of the same name, then saves both stores
 * and sets the dirty mark. The two file readers share the parse and the root check but differ in
 * failure: one answers an error text, the other nothing. A preset is an asset file whose known
 * rule names are translated before it is handed on.
 */
#include "stores/diversion_custom_rules.h"

#include "foundation/json_record.h"
#include "foundation/path_utils.h"
#include "foundation/type_error.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "stores/diversion_group_config.h"
#include "stores/ruleset_codes_utils.h"
#include "stores/server_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>

// The roads of custom-rules files into and out of the stores.

namespace {

// Any other outbound, "currentSelected" and the empty one included, has no fixed tag and gives an
// empty text.
QString outboundTagOf(const QString& outbound)
{
    if (outbound == QLatin1String("direct"))
        return QStringLiteral("direct_out");
    if (outbound == QLatin1String("block"))
        return QStringLiteral("block_out");
    if (outbound == QLatin1String("urltest"))
        return QStringLiteral("urltest_out");
    return {};
}

// Codes of the shipped lists only; an entry of another form is left to the core.
bool keepBuiltIn(const QString& entry)
{
    // "geosite:cn" is looked up as the code "cn" among the site codes. "cn" alone or "geosite:a:b"
    // does not split into two parts and is kept unchecked. Blanks are trimmed for the lookup only;
    // the rule keeps the entry as written.
    const QStringList parts = entry.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return true;
    const QString kind = parts[0].trimmed();
    const QString code = parts[1].trimmed();
    if (kind == QLatin1String("geosite"))
        return RulesetCodesUtils::siteCodesHashCode().contains(code);
    if (kind == QLatin1String("geoip"))
        return RulesetCodesUtils::ipCodesHashCode().contains(code);
    if (kind == QLatin1String("acl"))
        return RulesetCodesUtils::aclCodesHashCode().contains(code);
    return true;
}

QString readFailureText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

}  // namespace

DiversionCustomRules DiversionCustomRules::exportRules()
{
    DiversionCustomRules result;
    const ServerDiversionGroupItemPtr custom = ServerManager::getDiversionCustomGroup();
    const auto& settings = ServerManager::getUse().diversion_group;
    for (const DiversionRulesGroupPtr& group : custom->groups) {
        // The name is part of the match because all custom groups made by the import share one
        // group id.
        const auto setting = std::find_if(settings.cbegin(), settings.cend(), [&](const auto& s) {
            return s->diversion_groupid == group->groupid && s->diversion_name == group->name;
        });
        if (setting == settings.cend())
            continue;
        DiversionCustomRule rule;
        rule.name = group->name;
        rule.or_ = group->or_;
        rule.takeConditionsFrom(*group);
        const QString& chosen = (*setting)->server_groupid;
        static const QStringList kept{QStringLiteral("direct"), QStringLiteral("block"),
                                      QStringLiteral("urltest"), QStringLiteral("currentSelected")};
        // An empty choice and the four words in `kept` go out as they are. Any other group id is
        // replaced by "currentSelected", so a file never carries an id that belongs to this store.
        rule.outbound =
            chosen.isEmpty() || kept.contains(chosen) ? chosen : QStringLiteral("currentSelected");
        result.rules.append(std::move(rule));
    }
    return result;
}

QCoro::Task<ReturnResult<DiversionCustomRules>> DiversionCustomRules::getFromFile(QString path)
{
    using Result = ReturnResult<DiversionCustomRules>;
    // Nothing in this coroutine is awaited: the file is read and parsed on the calling thread
    // before the task is handed back.
    if (!QFileInfo(path).isFile())
        co_return Result::failure(path + QStringLiteral(" not exists"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return Result::failure(file.errorString());
    const QByteArray content = file.readAll();
    // Tested on the decoded text, so a file that holds nothing but a UTF-8 byte order mark also
    // counts as empty.
    if (QString::fromUtf8(content).isEmpty())
        co_return Result::failure(path + QStringLiteral(" content is empty"));
    QString parseError;
    const std::optional<Json> json = JsonUtils::parse(content, &parseError);
    if (!json)
        co_return Result::failure(parseError);
    // A bare `null` is let through and ends as a success with no rules; a list, number or text at
    // the root is an error.
    if (!json->is_null() && !json->is_object())
        co_return Result::failure(
            TypeError::at(QStringLiteral("root"), QStringLiteral("object"), *json).text());
    DiversionCustomRules rules;
    try {
        // Faults of single rules do not fail the read. They stand in `rejected` of a successful
        // result, where the caller has to look for them.
        rules.fromJson(*json);
    } catch (const std::exception& e) {
        co_return Result::failure(readFailureText(e));
    }
    co_return Result::success(std::move(rules));
}

QCoro::Task<std::optional<DiversionCustomRules>> DiversionCustomRules::getFromAssets(QString assetPath)
{
    QFile file(QDir(PathUtils::uiAssetsDir()).filePath(assetPath));
    if (!file.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    const QByteArray content = file.readAll();
    if (content.isEmpty())
        co_return std::nullopt;
    const std::optional<Json> json = JsonUtils::parse(content);
    if (!json || !(json->is_null() || json->is_object()))
        co_return std::nullopt;
    DiversionCustomRules rules;
    rules.fromJson(*json);
    co_return rules;
}

QCoro::Task<> DiversionCustomRules::importRules(DiversionCustomRules rules)
{
    if (rules.rules.isEmpty())
        co_return;
    const ServerDiversionGroupItemPtr custom = ServerManager::getDiversionCustomGroup();
    ServerUse& use = ServerManager::getUse();
    // Rises with every rule taken, also with one that replaces a group. With three groups and the
    // rules A (present) and B (new), A keeps its old index and B gets 4, so indexes may have gaps
    // but a later new rule gets a higher one.
    qint64 nextIndex = custom->groups.size();
    for (DiversionCustomRule& rule : rules.rules) {
        if (!rule.switch_)
            continue;
        const QString tag = outboundTagOf(rule.outbound);
        // Must run before the condition test: a rule whose only entries were unknown built-in
        // codes is then skipped instead of becoming a group without conditions.
        rule.rule_set_build_in.removeIf([](const QString& entry) { return !keepBuiltIn(entry); });
        if (!rule.hasCondition())
            continue;
        auto group = std::make_shared<DiversionRulesGroup>();
        group->index = nextIndex;
        group->name = rule.name;
        group->groupid = QString::fromLatin1(DiversionGroupConfig::kCustomGroupId);
        group->or_ = rule.or_;
        rule.giveConditionsTo(*group);
        // A group of the same name is replaced whole, not merged: its old lists go, its place and
        // index stay. Of two rules with one name in the same file, the later one wins.
        const auto same = std::find_if(custom->groups.begin(), custom->groups.end(),
                                       [&](const DiversionRulesGroupPtr& g) { return g->name == rule.name; });
        if (same != custom->groups.end()) {
            group->index = (*same)->index;
            *same = group;
        } else {
            custom->groups.append(group);
        }

        auto setting = std::make_shared<DiversionGroupSetting>();
        setting->diversion_groupid = group->groupid;
        setting->diversion_name = rule.name;
        setting->server_groupid = rule.outbound;
        setting->server_name = tag;
        auto& settings = use.diversion_group;
        const auto stored =
            std::find_if(settings.begin(), settings.end(), [&](const DiversionGroupSettingPtr& s) {
                // The same pair of id and name that `exportRules` matches by, so an imported group
                // finds its outbound again on export.
                return s->diversion_groupid == setting->diversion_groupid && s->diversion_name == rule.name;
            });
        if (stored != settings.end())
            *stored = setting;
        else
            settings.append(setting);
        ++nextIndex;
    }
    // GCC 12: the tasks are named, never temporaries inside the await.
    auto saveGroups = ServerManager::saveDiversionGroupConfig();
    co_await std::move(saveGroups);
    // Called only once the first save has ended. A QCoro task starts running when it is called, so
    // creating both tasks before the first await could let the two saves overlap.
    auto saveUse = ServerManager::saveUse();
    co_await std::move(saveUse);
    // Not reached when a save throws, though the groups and settings in memory have changed by
    // then.
    ServerManager::setDirty(true);
}

QString DiversionCustomRulesPreset::assetPathFor(const QString& regionCode)
{
    // Lowered first, so "CN" and "cn" choose the same file.
    QString code = regionCode.toLower();
    if (code != QLatin1String("cn") && code != QLatin1String("ir") && code != QLatin1String("ru"))
        code = QStringLiteral("default");
    return QStringLiteral("assets/datas/preset/") + code + QStringLiteral(".json");
}

QCoro::Task<std::optional<DiversionCustomRules>> DiversionCustomRulesPreset::getPreset(QString regionCode)
{
    const QString path = assetPathFor(regionCode);
    auto task = DiversionCustomRules::getFromAssets(path);
    std::optional<DiversionCustomRules> rules = co_await std::move(task);
    if (rules) {
        const auto texts = LocaleSettings::instance().translations();
        // The translated name becomes the group's key in `importRules`. Importing the same preset
        // after a change of language therefore adds new groups beside the old ones wherever the
        // two names differ.
        for (DiversionCustomRule& rule : rules->rules)
            rule.name = displayName(*texts, rule.name);
    }
    co_return rules;
}

QString DiversionCustomRulesPreset::displayName(const Translations& texts, const QString& name)
{
    using Text = QString (TranslationsDiversionPreset::*)() const;
    // The presets' own names, as the shipped files spell them.
    static const std::pair<const char*, Text> kNames[] = {
        {"China Direct", &TranslationsDiversionPreset::chinaDirect},
        {"China Services Direct", &TranslationsDiversionPreset::chinaServicesDirect},
        {"Block Ads", &TranslationsDiversionPreset::blockAds},
        {"Iran Direct", &TranslationsDiversionPreset::iranDirect},
        {"Russia Direct", &TranslationsDiversionPreset::russiaDirect},
        {"Russian Government Direct", &TranslationsDiversionPreset::russianGovernmentDirect},
    };
    // The match is exact and case-sensitive: "Block Ads" is translated, "block ads" comes back
    // unchanged. A renamed rule in a preset file needs its new spelling in the table, or it shows
    // untranslated.
    for (const auto& [english, text] : kNames)
        if (name == QLatin1String(english))
            return (texts.DiversionPreset.*text)();
    return name;
}
