/*
 * Turns two kinds of rule-set trouble into text for the user. Before a start, `check` reads the
 * configuration and `missingLocalFile` stops at the first local set without a file; after a failed
 * start, `explainStartError` cuts the core's message into parts and matches each to a configured
 * tag. Both paths go through `rulesUsing` to name the rules that depend on the set. An empty
 * result also covers a configuration that could not be read, so it does not prove that the files
 * are there.
 */
#include "core/core_rule_set_check.h"

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "foundation/json_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"

namespace {

using Json = CoreRuleSetCheck::Json;

std::shared_ptr<const Translations> translations()
{
    return LocaleSettings::instance().translations();
}

QString textAt(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Accepts "rule_set" as a single string or as an array, then descends into a nested "rules" array,
// so a set used deep inside a combined rule still counts for the outermost one.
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

QStringList namesUsing(const Json& rules, const std::string& tag, const std::function<QString(int)>& unnamed)
{
    QStringList names;
    if (!rules.is_array())
        return names;
    for (size_t i = 0; i < rules.size(); ++i) {
        if (!usesTag(rules[i], tag))
            continue;
        const QString name = textAt(rules[i], "name");
        // The number comes from the position in the whole array, not among the matches: if only
        // the third rule uses the tag and has no name, it is shown as 3.
        names.append(name.isEmpty() ? unnamed(int(i) + 1) : name);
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

// The result refers into `config`, or to a static empty array when the section is absent or of the
// wrong type, so callers can loop without checks but must keep `config` alive.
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
    // The shared pointer is held in a local because `meta` is a reference into the object it owns.
    const auto texts = translations();
    const auto& meta = texts->meta;
    const std::pair<const char*, QString> kinds[] = {
        {"geosite:", meta.rulesetGeoSite()}, {"geoip:", meta.rulesetGeoIp()}, {"acl:", meta.rulesetAcl()}};
    for (const auto& [prefix, page] : kinds)
        if (tag.startsWith(QLatin1String(prefix)))
            return meta.ruleSetRemoteSwitch({.p = page});
    return std::nullopt;
}

// Starts with a space so that the caller can append it straight to a sentence; it is empty when no
// rule uses the set. Several names are quoted one by one, so rules A and B read "A", "B".
QString usedBy(const Json& config, const QString& tag)
{
    const QStringList rules = CoreRuleSetCheck::rulesUsing(config, tag);
    if (rules.isEmpty())
        return QString();
    const auto texts = translations();
    const auto& meta = texts->meta;
    return QLatin1Char(' ') +
           (rules.size() == 1
                ? meta.ruleSetUsedByOne({.p = rules.front()})
                : meta.ruleSetUsedByMany(
                      {.p = QLatin1Char('"') + rules.join(QStringLiteral("\", \"")) + QLatin1Char('"')}));
}

}  // namespace

QStringList CoreRuleSetCheck::rulesUsing(const Json& config, const QString& tag)
{
    const std::string key = tag.toStdString();
    // A missing section yields a static null value, which `namesUsing` answers with an empty list
    // because it is not an array. The explicit return type matters: without it the lambda would
    // copy the JSON.
    const auto section = [&](const char* name) -> const Json& {
        static const Json none;
        const auto it = config.find(name);
        if (it == config.end() || !it->is_object())
            return none;
        const auto rules = it->find("rules");
        return rules != it->end() ? *rules : none;
    };
    const auto texts = translations();
    const auto& meta = texts->meta;
    QStringList names = namesUsing(section("route"), key,
                                   [&](int n) { return meta.routeRuleNumbered({.p = QString::number(n)}); });
    if (names.isEmpty())
        names = namesUsing(section("dns"), key,
                           [&](int n) { return meta.dnsRuleNumbered({.p = QString::number(n)}); });
    return names;
}

std::optional<QString> CoreRuleSetCheck::missingLocalFile(const Json& config, const QString& workDir)
{
    for (const Json& entry : ruleSetsOf(config)) {
        if (!entry.is_object() || textAt(entry, "type") != QLatin1String("local"))
            continue;
        const QString path = textAt(entry, "path");
        const QString full = QFileInfo(path).isAbsolute() ? path : QDir(workDir).filePath(path);
        // An empty path counts as missing, and so does a path that leads to a folder, since
        // `isFile` is false for it.
        if (!path.isEmpty() && QFileInfo(full).isFile())
            continue;
        const QString tag = textAt(entry, "tag");
        const auto texts = translations();
        const auto& meta = texts->meta;
        QString text = meta.ruleSetFileMissing({.p = tag, .p1 = QDir::toNativeSeparators(full)});
        // `usedBy` brings its own leading space, and the one added here separates the advice that
        // follows.
        text += usedBy(config, tag) + QLatin1Char(' ');
        if (const std::optional<QString> remote = remoteSwitchOf(tag))
            text += meta.ruleSetDownloadInstead({.p = *remote});
        else
            text += meta.ruleSetPutBack();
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
    if (!coreError.contains(kMarker))
        return std::nullopt;
    const std::optional<Json> config = readConfig(path);
    if (!config)
        return std::nullopt;
    // The core joins the failure of every set it could not download, each after the marker.
    QStringList tags;
    QStringList lines;
    // Each part runs from the end of one marker to the start of the next; for the last part the
    // length is -1, which makes `mid` take the rest.
    for (qsizetype at = coreError.indexOf(kMarker); at >= 0;) {
        const qsizetype from = at + kMarker.size();
        const qsizetype next = coreError.indexOf(kMarker, from);
        QString part = coreError.mid(from, next < 0 ? -1 : next - from).trimmed();
        // Advanced before the matching below, so the loop moves on whether or not this part
        // belongs to a known set.
        at = next;
        // Removes separators left over from the joined message, "|" before ";": a part ending in
        // "timeout; |" becomes "timeout".
        for (const QString& tail : {QStringLiteral("|"), QStringLiteral(";")})
            if (part.endsWith(tail))
                part = part.chopped(tail.size()).trimmed();
        for (const Json& entry : ruleSetsOf(*config)) {
            const QString tag = entry.is_object() ? textAt(entry, "tag") : QString();
            // Requiring ": " after the tag keeps "geosite:a" from matching a part about
            // "geosite:a-b". A tag already listed is passed over, so repeated failures of one set
            // give one line and count once.
            if (tag.isEmpty() || !part.startsWith(tag + QStringLiteral(": ")) || tags.contains(tag))
                continue;
            tags << tag;
            const QStringList rules = rulesUsing(*config, tag);
            // The core's words repeat the address ("Get \"…\": …"); without it every set fits in what
            // the alert shows.
            QString why = part.mid(tag.size() + 2).trimmed();
            const QString get = QStringLiteral("Get \"%1\": ").arg(textAt(entry, "url"));
            if (why.startsWith(get))
                why = why.mid(get.size());
            lines << translations()->meta.ruleSetNotInForceLine(
                {.p = tag,
                 .p1 = rules.isEmpty() ? QStringLiteral("-") : rules.join(QStringLiteral(", ")),
                 .p2 = why});
            break;
        }
    }
    // The marker was found but no part matched a configured tag, so there is nothing reliable to
    // name and the core's own message is left to the caller.
    if (tags.isEmpty())
        return std::nullopt;
    // The way out comes first: the list below may be longer than the alert shows at once.
    return translations()->meta.ruleSetsDownloadFailed({.p = QString::number(tags.size())}) +
           QStringLiteral("\n\n") + lines.join(QLatin1Char('\n'));
}
