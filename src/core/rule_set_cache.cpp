/*
 * Decides which rule sets the core can start with, and words the result for the user. settle sorts
 * the configured sets into usable and missing ones, points remote sets at their kept downloads,
 * and takes the missing sets and the rules that depended on them out of the configuration. It
 * returns the missing sets; setLeftOut stores such a list in shared state and leftOut reads it
 * back. The text functions turn a list into a detailed account or a short summary, split into sets
 * not downloaded yet and files not found.
 */
#include "core/rule_set_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <nlohmann/json.hpp>

#include "core/core_rule_set_check.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "i18n/app_locale.h"
#include "i18n/translations.h"
#include "stores/diversion_custom_rules.h"

namespace {

using Json = RuleSetCache::Json;

// A missing key and a value that is not a string both give an empty text, so callers need no type
// check of their own.
QString textAt(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A file the core can open and that holds something; an empty file is a download that never finished.
bool readableFile(const QString& path)
{
    QFile file(path);
    // The tests run from cheap to costly, and opening the file comes last because it alone proves
    // that the file can be read.
    return !path.isEmpty() && QFileInfo(path).isFile() && QFileInfo(path).size() > 0 &&
           file.open(QIODevice::ReadOnly);
}

// A kept download the core can start from: a compiled set begins with its magic, a source set is a
// JSON object. Anything else would make the core download at start, and fail it without a network.
bool keptDownload(const QString& path, const QString& format)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The start of the file is enough to tell the two kinds apart. Trimming lets a JSON file begin
    // with blanks or line breaks, and an empty file leaves an empty head that fails both tests.
    const QByteArray head = file.read(64).trimmed();
    // Every format other than "source", an empty one included, is taken as compiled; fileFor picks
    // its suffix by the same test, so the two must stay in step.
    return format == QLatin1String("source") ? head.startsWith('{') : head.startsWith("SRS");
}

// Takes the gone tags out of one rule; answers whether the rule itself must go: a rule left with no
// rule set would match everything its other conditions allow, and an "and" of fewer parts matches more.
bool pruneRule(Json& rule, const QSet<std::string>& gone)
{
    // Something that is not an object cannot name a rule set and is left as it is.
    if (!rule.is_object())
        return false;
    if (const auto sets = rule.find("rule_set"); sets != rule.end()) {
        if (sets->is_string()) {
            if (gone.contains(sets->get<std::string>()))
                return true;
        } else if (sets->is_array()) {
            // With "b" gone, ["a","b"] becomes ["a"] and the rule stays, while ["b"] becomes empty
            // and the rule goes. Entries that are not strings are kept.
            Json kept = Json::array();
            for (const Json& tag : *sets)
                if (!tag.is_string() || !gone.contains(tag.get<std::string>()))
                    kept.push_back(tag);
            // A list that was empty from the start lost nothing here, so it is no reason to drop
            // the rule.
            if (kept.empty() && !sets->empty())
                return true;
            *sets = std::move(kept);
        }
    }
    // A logical rule holds further rules, so the same check runs on each part, to any depth.
    if (const auto inner = rule.find("rules"); inner != rule.end() && inner->is_array()) {
        const bool all = textAt(rule, "mode") == QLatin1String("and");
        Json kept = Json::array();
        for (Json& sub : *inner) {
            if (pruneRule(sub, gone)) {
                // Earlier parts may already have been moved into kept. That does no harm, because
                // true tells the caller to drop the whole rule.
                if (all)
                    return true;
                // Outside an "and" only this part is lost, and the remaining ones still form a
                // rule.
                continue;
            }
            kept.push_back(std::move(sub));
        }
        // Each part has gone, so nothing is left to match on. A list that was empty before is not
        // treated this way.
        if (kept.empty() && !inner->empty())
            return true;
        *inner = std::move(kept);
    }
    return false;
}

void pruneRules(Json& rules, const QSet<std::string>& gone)
{
    if (!rules.is_array())
        return;
    // The rules that stay keep their order, which matters because a router tries them from first
    // to last.
    Json kept = Json::array();
    for (Json& rule : rules)
        if (!pruneRule(rule, gone))
            kept.push_back(std::move(rule));
    rules = std::move(kept);
}

// The one shared list behind leftOut and setLeftOut, created on first use.
QList<RuleSetNotInForce>& leftOutNow()
{
    static QList<RuleSetNotInForce> sets;
    return sets;
}

}  // namespace

QString RuleSetCache::folder()
{
    return PathUtils::profileDir() + QStringLiteral("/rule_sets");
}

// The same tag, URL and format give the same path each time, so a later start finds the earlier
// download. A tag "geosite:cn" in binary format becomes "geosite_cn-", twelve hex digits and
// ".srs".
QString RuleSetCache::fileFor(const QString& tag, const QString& url, const QString& format)
{
    QString name;
    // Only ASCII letters, digits, "-", "_" and "@" are kept; a colon, for instance, is not allowed
    // in a Windows file name.
    for (const QChar c : tag)
        name += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'-' || c == u'_' || c == u'@' ? c : u'_';
    // The hash gives a set a new file when its URL changes, and keeps tags apart that look alike
    // after the replacement, such as "a:b" and "a_b", when their URLs differ.
    const QByteArray hash =
        QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
    const QString suffix =
        format == QLatin1String("source") ? QStringLiteral(".json") : QStringLiteral(".srs");
    // Cutting the name at 64 keeps the file name to 82 characters at most: 64, a dash, 12 digits
    // and ".json".
    return folder() + QLatin1Char('/') + name.left(64) + QLatin1Char('-') + QString::fromLatin1(hash) +
           suffix;
}

// Changes the three JSON values in place and returns the sets it took out, each with the names of
// the rules that used it. If ruleSets is not an array, nothing is changed.
QList<RuleSetNotInForce> RuleSetCache::settle(Json& ruleSets, Json& routeRules, Json& dnsRules,
                                              const QString& workDir)
{
    QList<RuleSetNotInForce> out;
    if (!ruleSets.is_array())
        return out;
    // The rule names are read before any rule goes.
    const Json named = {{"route", {{"rules", routeRules}}}, {"dns", {{"rules", dnsRules}}}};
    // Collects the tags first, so that the rules are pruned once for all missing sets together.
    QSet<std::string> gone;
    Json kept = Json::array();
    for (Json& entry : ruleSets) {
        if (!entry.is_object()) {
            kept.push_back(std::move(entry));
            continue;
        }
        const QString tag = textAt(entry, "tag");
        const QString type = textAt(entry, "type");
        RuleSetNotInForce missing{.tag = tag};
        if (type == QLatin1String("remote")) {
            const QString url = textAt(entry, "url");
            const QString format = textAt(entry, "format");
            const QString cached = fileFor(tag, url, format);
            if (keptDownload(cached, format)) {
                // The core starts from the kept file and replaces it with its own downloads.
                entry["path"] = cached.toStdString();
                // A usable entry moves on to the new list and skips the reporting below.
                kept.push_back(std::move(entry));
                continue;
            }
            missing.remote = true;
            missing.address = url;
            // An unnamed format is reported as "binary", in line with how the file name and the
            // content test treat it.
            missing.format = format.isEmpty() ? QStringLiteral("binary") : format;
            missing.detour = textAt(entry, "download_detour");
            missing.cacheFile = cached;
        } else if (type == QLatin1String("local")) {
            const QString path = textAt(entry, "path");
            // A relative path is taken from the work folder: "sets/a.srs" with "/w" gives
            // "/w/sets/a.srs". The entry itself keeps the path as it was written.
            const QString full = QFileInfo(path).isAbsolute() ? path : QDir(workDir).filePath(path);
            if (readableFile(full)) {
                kept.push_back(std::move(entry));
                continue;
            }
            missing.address = QDir::toNativeSeparators(full);
        } else {
            // Other types pass through unchanged, as there is no file to check for them here.
            kept.push_back(std::move(entry));
            continue;
        }
        // Looked up in the copy made at the start, so the answer does not depend on what is pruned
        // later.
        missing.rules = CoreRuleSetCheck::rulesUsing(named, tag);
        gone.insert(tag.toStdString());
        Log::w(
            QStringLiteral("rule set not in force: %1 (%2) %3 %4")
                .arg(tag, missing.rules.join(QStringLiteral(", ")), missing.address,
                     missing.remote ? QStringLiteral("not downloaded yet") : QStringLiteral("file missing")));
        out.append(std::move(missing));
    }
    ruleSets = std::move(kept);
    if (gone.isEmpty())
        return out;
    // Both rule lists have to be pruned with the same tags, otherwise a rule could still name a
    // set that is no longer defined.
    pruneRules(routeRules, gone);
    pruneRules(dnsRules, gone);
    return out;
}

// Returns a reference to the shared list, so its content changes with the next setLeftOut; copy it
// to keep a snapshot.
const QList<RuleSetNotInForce>& RuleSetCache::leftOut()
{
    return leftOutNow();
}

// Replaces the whole list. settle does not store its result, so its caller has to pass it on here.
void RuleSetCache::setLeftOut(QList<RuleSetNotInForce> sets)
{
    leftOutNow() = std::move(sets);
}

// The detailed form gives each set a line with its tag, its rules and its address, using "-" where
// no rule is named.
QString RuleSetCache::notInForceText(const Translations& texts, const QList<RuleSetNotInForce>& sets)
{
    QStringList lines;
    const auto section = [&](bool remote, const QString& summary) {
        QStringList those;
        for (const RuleSetNotInForce& set : sets)
            if (set.remote == remote)
                those << texts.meta.ruleSetNotInForceLine(
                    {.p = set.tag,
                     .p1 = set.rules.isEmpty() ? QStringLiteral("-") : set.rules.join(QStringLiteral(", ")),
                     .p2 = set.address});
        // A group without sets adds neither a heading nor a blank line.
        if (those.isEmpty())
            return;
        // The blank line comes only between two groups, so the text never starts with one.
        if (!lines.isEmpty())
            lines << QString();
        lines << summary << those;
    };
    section(true, texts.meta.ruleSetsNotFetchedYet());
    section(false, texts.meta.ruleSetFilesMissing());
    return lines.join(QLatin1Char('\n'));
}

// Replaces a known prefix with a translated kind: "geosite:cn" becomes the translated word, a
// blank and "cn". Other tags are returned unchanged.
QString RuleSetCache::setDisplayName(const Translations& texts, const QString& tag)
{
    const std::pair<const char*, QString> kinds[] = {{"geosite:", texts.meta.rulesetGeoSite()},
                                                     {"geoip:", texts.meta.rulesetGeoIp()},
                                                     {"acl:", texts.meta.rulesetAcl()}};
    for (const auto& [prefix, kind] : kinds)
        if (tag.startsWith(QLatin1String(prefix)))
            return kind + QLatin1Char(' ') + tag.mid(qsizetype(qstrlen(prefix)));
    return tag;
}

QString RuleSetCache::ruleDisplayName(const Translations& texts, const QString& name)
{
    // The build names a rule "<group>[<profile>]", a region's own "<code>[geosite]", an ACL's
    // "[acl:<code>]", and a DNS rule after its server and route rule with "[dns]" at the end.
    QString rest = name;
    if (rest.endsWith(QLatin1String("[dns]"))) {
        rest.chop(5);
        // Unwraps the route rule inside a DNS rule's name: "srv[Home[Work]][dns]" first loses its
        // ending and then yields "Home[Work]". A name that begins with a bracket, such as
        // "[acl:x]", is not unwrapped, because open is 0.
        if (const qsizetype open = rest.indexOf(QLatin1Char('['));
            open > 0 && rest.endsWith(QLatin1Char(']')))
            rest = rest.mid(open + 1).chopped(1);
    }
    // Splits off the last pair of brackets: "a[b][c]" gives "a[b]" and "c". The static pattern is
    // compiled once.
    static const QRegularExpression shape(QStringLiteral("^(.*)\\[([^\\[\\]]*)\\]$"));
    const QRegularExpressionMatch match = shape.match(rest);
    if (!match.hasMatch())
        return DiversionCustomRulesPreset::displayName(texts, rest);
    const QString head = match.captured(1);
    const QString tail = match.captured(2);
    // Turns "cn[geosite]" back into the tag "geosite:cn", so rule and set get the same shown name;
    // the summary relies on this to spot repeats.
    if (tail == QLatin1String("geosite") || tail == QLatin1String("geoip"))
        return setDisplayName(texts, tail + QLatin1Char(':') + head);
    // With nothing before the bracket, the content is itself a tag, as in "[acl:x]".
    if (head.isEmpty())
        return setDisplayName(texts, tail);
    const QString group = DiversionCustomRulesPreset::displayName(texts, head);
    // The custom group is the user's own; another profile's rules say whose they are.
    if (tail.isEmpty() || tail == texts.meta.custom() || tail == QLatin1String("Custom"))
        return group;
    return group + QStringLiteral(" (") + tail + QLatin1Char(')');
}

// The short form leaves out addresses, shows translated names and starts each group with a count
// of its sets.
QString RuleSetCache::notInForceSummary(const Translations& texts, const QList<RuleSetNotInForce>& sets)
{
    const QLocale locale = AppLocaleUtils::toQLocale(texts.locale());
    QStringList lines;
    const auto section = [&](bool remote) {
        QStringList those;
        for (const RuleSetNotInForce& set : sets) {
            if (set.remote != remote)
                continue;
            // A region's own rule is named after its set: the set's name says it once.
            const QString name = setDisplayName(texts, set.tag);
            QStringList rules;
            // Compares shown names, not raw ones: the rule "cn[geosite]" on the set "geosite:cn"
            // would only repeat the set's name, and two rules that read the same are listed once.
            for (const QString& rule : set.rules)
                if (const QString shown = ruleDisplayName(texts, rule);
                    shown != name && !rules.contains(shown))
                    rules << shown;
            QString line = QStringLiteral("• ") + name;
            // Without any rule left to name, the line ends after the set's name and has no stray
            // colon.
            if (!rules.isEmpty())
                line += QStringLiteral(": ") + rules.join(QStringLiteral(", "));
            those << line;
        }
        if (those.isEmpty())
            return;
        if (!lines.isEmpty())
            lines << QString();
        // Counts the sets in this group, not their rules, and writes the number in the style of
        // the app's language.
        const QString count = locale.toString(those.size());
        lines << (remote ? texts.meta.ruleSetsNotInForceYet({.p = count})
                         : texts.meta.ruleSetsNotInForceMissing({.p = count}))
              << those;
    };
    section(true);
    section(false);
    return lines.join(QLatin1Char('\n'));
}
