#include "core/core_rule_set_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "foundation/json_utils.h"

namespace {

using Json = CoreRuleSetCheck::Json;

QString textAt(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

bool usesTag(const Json& rule, const std::string& tag)
{
    if (!rule.is_object())
        return false;
    if (const auto sets = rule.find("rule_set"); sets != rule.end()) {
        if (sets->is_string() && sets->get<std::string>() == tag)
            return true;
        if (sets->is_array())
            for (const Json& item : *sets)
                if (item.is_string() && item.get<std::string>() == tag)
                    return true;
    }
    if (const auto inner = rule.find("rules"); inner != rule.end() && inner->is_array())
        for (const Json& sub : *inner)
            if (usesTag(sub, tag))
                return true;
    return false;
}

QStringList namesUsing(const Json& rules, const std::string& tag, const QString& unnamed)
{
    QStringList names;
    if (!rules.is_array())
        return names;
    for (size_t i = 0; i < rules.size(); ++i) {
        if (!usesTag(rules[i], tag))
            continue;
        const QString name = textAt(rules[i], "name");
        names.append(name.isEmpty() ? unnamed.arg(i + 1) : name);
    }
    return names;
}

std::optional<Json> readConfig(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<Json> config = JsonUtils::parse(file.readAll());
    if (!config || !config->is_object())
        return std::nullopt;
    return config;
}

const Json& ruleSetsOf(const Json& config)
{
    static const Json none = Json::array();
    const auto route = config.find("route");
    if (route == config.end() || !route->is_object())
        return none;
    const auto sets = route->find("rule_set");
    return sets != route->end() && sets->is_array() ? *sets : none;
}

// The settings page that downloads a built-in kind instead; none for a rule set of the user's own.
std::optional<QString> remoteSwitchOf(const QString& tag)
{
    static const std::pair<const char*, const char*> kinds[] = {
        {"geosite:", "GeoSite"}, {"geoip:", "GeoIP"}, {"acl:", "ACL"}};
    for (const auto& [prefix, page] : kinds)
        if (tag.startsWith(QLatin1String(prefix)))
            return QStringLiteral("Settings › Diversion › Rule Set › %1 › Use Remote Resources")
                .arg(QLatin1String(page));
    return std::nullopt;
}

QString usedBy(const Json& config, const QString& tag)
{
    const QStringList rules = CoreRuleSetCheck::rulesUsing(config, tag);
    if (rules.isEmpty())
        return QString();
    return (rules.size() == 1 ? QStringLiteral(" It is used by the rule \"%1\".")
                              : QStringLiteral(" It is used by the rules \"%1\"."))
        .arg(rules.join(QStringLiteral("\", \"")));
}

QString switchOff(const Json& config, const QString& tag)
{
    switch (CoreRuleSetCheck::rulesUsing(config, tag).size()) {
        case 0:
            return QStringLiteral("switch off the rule that uses it");
        case 1:
            return QStringLiteral("switch that rule off");
        default:
            return QStringLiteral("switch those rules off");
    }
}

}  // namespace

QStringList CoreRuleSetCheck::rulesUsing(const Json& config, const QString& tag)
{
    const std::string key = tag.toStdString();
    const auto section = [&](const char* name) -> const Json& {
        static const Json none;
        const auto it = config.find(name);
        if (it == config.end() || !it->is_object())
            return none;
        const auto rules = it->find("rules");
        return rules != it->end() ? *rules : none;
    };
    QStringList names = namesUsing(section("route"), key, QStringLiteral("route rule %1"));
    if (names.isEmpty())
        names = namesUsing(section("dns"), key, QStringLiteral("DNS rule %1"));
    return names;
}

std::optional<QString> CoreRuleSetCheck::missingLocalFile(const Json& config, const QString& workDir)
{
    for (const Json& entry : ruleSetsOf(config)) {
        if (!entry.is_object() || textAt(entry, "type") != QLatin1String("local"))
            continue;
        const QString path = textAt(entry, "path");
        const QString full = QFileInfo(path).isAbsolute() ? path : QDir(workDir).filePath(path);
        if (!path.isEmpty() && QFileInfo(full).isFile())
            continue;
        const QString tag = textAt(entry, "tag");
        QString text = QStringLiteral("The rule set \"%1\" cannot be used: its file %2 is missing.")
                           .arg(tag, QDir::toNativeSeparators(full));
        text += usedBy(config, tag);
        if (const std::optional<QString> remote = remoteSwitchOf(tag))
            text += QStringLiteral(" Turn on %1 to download it instead, or %2.")
                        .arg(*remote, switchOff(config, tag));
        else
            text += QStringLiteral(" Put the file back, or %1.").arg(switchOff(config, tag));
        return text;
    }
    return std::nullopt;
}

std::optional<QString> CoreRuleSetCheck::check(const QString& path, const QString& workDir)
{
    const std::optional<Json> config = readConfig(path);
    return config ? missingLocalFile(*config, workDir) : std::nullopt;
}

std::optional<QString> CoreRuleSetCheck::explainStartError(const QString& coreError, const QString& path)
{
    static const QString kMarker = QStringLiteral("initial rule-set: ");
    const qsizetype at = coreError.indexOf(kMarker);
    if (at < 0)
        return std::nullopt;
    const std::optional<Json> config = readConfig(path);
    if (!config)
        return std::nullopt;
    const QString rest = coreError.mid(at + kMarker.size());
    for (const Json& entry : ruleSetsOf(*config)) {
        const QString tag = entry.is_object() ? textAt(entry, "tag") : QString();
        if (tag.isEmpty() || !rest.startsWith(tag + QStringLiteral(": ")))
            continue;
        const QString why = rest.mid(tag.size() + 2).trimmed();
        QString text = QStringLiteral("The rule set \"%1\" could not be downloaded from %2: %3.")
                           .arg(tag, textAt(entry, "url"), why);
        text += usedBy(*config, tag);
        const QString detour = textAt(entry, "download_detour");
        if (detour == QLatin1String("direct_out"))
            text += QStringLiteral(" The download goes directly, not through a server.");
        else if (detour.isEmpty())
            text += QStringLiteral(" The download goes through the core's default outbound.");
        else
            text += QStringLiteral(" The download goes through \"%1\".").arg(detour);
        text += QStringLiteral(" Check the network and the address, or %1.").arg(switchOff(*config, tag));
        return text;
    }
    return std::nullopt;
}
