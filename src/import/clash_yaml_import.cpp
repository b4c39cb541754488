#include "import/clash_yaml_import.h"

#include "foundation/yaml_tree.h"

#include <QHash>
#include <QThreadPool>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "foundation/conversions.h"
#include "foundation/emoji_utils.h"
#include "foundation/log.h"
#include "foundation/type_error.h"
#include "import/clash_to_singbox.h"
#include "import/clash_to_singbox_import.h"
#include "import/clash_yaml_import_steps.h"
#include "import/clash_yaml_oubbound_options.h"
#include "import/import_size_budget.h"
#include "import/yaml_field_reader.h"

namespace {

// 255 characters is the longest reply a subscription server sends in place of a profile.
constexpr qsizetype kClashServerReplyLimit = 256;

ReturnResult<bool> clashImportAnswer(const QString& message, bool formatMatched)
{
    ReturnResult<bool> answer = ReturnResult<bool>::failure(message);
    answer.formatMatched = formatMatched;
    return answer;
}

ReturnResult<bool> clashServerReply(const QString& content)
{
    QString parseError;
    const std::optional<Json> value = JsonUtils::parse(content, &parseError);
    if (!value)
        return clashImportAnswer(QStringLiteral("exception: ") + parseError, false);
    ClashYamlError reply;
    try {
        reply.fromJson(*value);
    } catch (const TypeError& e) {
        return clashImportAnswer(QStringLiteral("exception: ") + e.text(), false);
    }
    return clashImportAnswer(QStringLiteral("server response: ") + reply.msg.value_or(QString()),
                             reply.ret.has_value());
}

// The line that holds the text at `at`, trimmed; empty unless a line feed follows it and, when it does
// not start the content, one precedes it.
QString clashMarkerLine(const QString& content, qsizetype at)
{
    if (at == 0) {
        const qsizetype end = content.indexOf(QLatin1Char('\n'));
        return end > 0 ? content.left(end).trimmed() : QString();
    }
    const qsizetype before = content.lastIndexOf(QLatin1Char('\n'), at);
    const qsizetype after = content.indexOf(QLatin1Char('\n'), at);
    if (before < 0 || after < 0)
        return {};
    return content.mid(before + 1, after - before - 1).trimmed();
}

// The kind of a node in the words every type error of the program uses.
[[noreturn]] void clashFailKind(const char* key, const char* expected, const YamlNode& found)
{
    YamlFieldReader::fail(key, expected, found);
}

// A member name or rule target as the diversion groups keep it.
QString clashGroupText(const QString& text)
{
    return EmojiUtils::emojify(text).trimmed();
}

// One of a group's rule sets, which takes values only while it holds fewer than the limit; values it
// refused for that reason are counted for the log.
struct ClashRuleSet {
    OrderedTextSet* set;
    const char* ruleType;
    qsizetype dropped = 0;

    void add(const QString& value)
    {
        if (set->values().size() < ClashYamlUtils::kMaxRuleValues)
            set->insert(value);
        else if (!set->contains(value))
            ++dropped;
    }
};

// A group's five rule sets, by rule type.
struct ClashGroupRules {
    DiversionRulesGroupPtr group;
    ClashRuleSet sets[5];

    explicit ClashGroupRules(DiversionRulesGroupPtr g)
        : group(std::move(g)),
          sets{{&group->ipCidrSet, "IP-CIDR"},
               {&group->ipCidr6Set, "IP-CIDR6"},
               {&group->domainKeywordSet, "DOMAIN-KEYWORD"},
               {&group->domainSuffixSet, "DOMAIN-SUFFIX"},
               {&group->domainSet, "DOMAIN"}}
    {
    }

    ClashRuleSet* byType(const QString& type)
    {
        for (ClashRuleSet& s : sets) {
            if (type == QLatin1String(s.ruleType))
                return &s;
        }
        return nullptr;
    }
};

// The groups by name, in the order each name was first stored; a later group of the same name takes
// the earlier one's place.
class ClashGroupTable {
public:
    void store(const DiversionRulesGroupPtr& group)
    {
        const auto it = index_.constFind(group->name);
        if (it != index_.constEnd()) {
            groups_[*it] = ClashGroupRules(group);
            return;
        }
        index_.insert(group->name, groups_.size());
        groups_.append(ClashGroupRules(group));
    }
    ClashGroupRules* find(const QString& name)
    {
        const auto it = index_.constFind(name);
        return it == index_.constEnd() ? nullptr : &groups_[*it];
    }
    QList<ClashGroupRules>& groups() { return groups_; }

private:
    QList<ClashGroupRules> groups_;
    QHash<QString, qsizetype> index_;
};

// One item of "proxies" made into a server apart from the profile: its tag is still the entry's name.
struct ClashProxyOutcome {
    TransExceptionAndUnsupport problems;
    ProxyConfigPtr server;
};

// The "name" of a proxy item as written, for the problem entry of an item that fails before it is read.
QString clashItemName(const YamlNode& item)
{
    if (!item.isMap())
        return {};
    const YamlNode name = item.find("name");
    return name.isScalar() ? QString::fromStdString(name.scalar()) : QString();
}

void clashReadProxy(const std::optional<QString>& globalClientFingerprint, const YamlNode& item,
                    const QString& groupid, ClashProxyOutcome& out)
{
    try {
        ClashYamlOubboundOptions entry;
        if (item.isDefined() && !item.isNull() && !item.isMap())
            clashFailKind("", "object", item);
        entry.fromYaml(item);
        if (entry.name.isEmpty() || entry.type.isEmpty() || entry.server.isEmpty() || entry.port.isEmpty())
            return;
        entry.globalClientFingerprint = globalClientFingerprint;
        SingboxOutboundOptions outbound;
        if (const std::optional<ReturnResultError> refused =
                ClashToSingbox::convertForImport(entry, outbound)) {
            out.problems.addUnsupport(TransItemText::ofYaml(item), refused->message, entry.name);
            return;
        }
        if (const std::optional<QString> note = ClashToSingbox::keyFileLeftOut(entry))
            out.problems.addKeptNote(TransItemText::ofYaml(item), *note, entry.name);
        out.server = ClashToSingboxImport::makeServer(groupid, outbound);
    } catch (const TypeError& e) {
        out.problems.addException(TransItemText::ofYaml(item), e.text(), clashItemName(item));
    } catch (const std::exception& e) {
        out.problems.addException(TransItemText::ofYaml(item), QString::fromUtf8(e.what()),
                                  clashItemName(item));
    }
}

// The emoji codes of a text, line by line: a character cluster always ends at a line feed, and a line of
// ASCII alone holds no emoji (even a keycap needs two characters beyond ASCII), so only the other lines
// need the cluster scan.
QString clashUnemojifyLines(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const QStringView all(text);
    for (qsizetype from = 0; from < all.size();) {
        const qsizetype feed = all.indexOf(u'\n', from);
        const qsizetype to = feed < 0 ? all.size() : feed + 1;
        const QStringView line = all.mid(from, to - from);
        const bool ascii = std::all_of(line.begin(), line.end(), [](QChar c) { return c.unicode() < 0x80; });
        if (ascii)
            out += line;
        else
            out += EmojiUtils::unemojify(line.toString());
        from = to;
    }
    return out;
}

// The emoji codes of a content as one text would give them; a large content is cut after line feeds
// and its pieces done on several threads.
QString clashUnemojify(const QString& content)
{
    if (content.size() < ProfileImportWork::kWorkerThreshold)
        return clashUnemojifyLines(content);
    const qsizetype wanted = qsizetype(QThreadPool::globalInstance()->maxThreadCount()) * 4;
    std::vector<QString> pieces;
    for (qsizetype from = 0; from < content.size();) {
        const qsizetype feed =
            content.indexOf(u'\n', std::min(content.size() - 1, from + content.size() / wanted));
        const qsizetype to = feed < 0 ? content.size() : feed + 1;
        pieces.push_back(content.mid(from, to - from));
        from = to;
    }
    ProfileImportWork::spread(content.size(), qsizetype(pieces.size()), [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            pieces[size_t(i)] = clashUnemojifyLines(pieces[size_t(i)]);
    });
    QString out;
    qsizetype size = 0;
    for (const QString& piece : pieces)
        size += piece.size();
    out.reserve(size);
    for (const QString& piece : pieces)
        out += piece;
    return out;
}

}  // namespace

const QStringList& ClashYamlUtils::markerKeys()
{
    static const QStringList keys{QStringLiteral("proxies"), QStringLiteral("proxy-groups"),
                                  QStringLiteral("rules")};
    return keys;
}

bool ClashYamlImportSteps::hasMarkerLine(const QString& content)
{
    for (const QString& key : ClashYamlUtils::markerKeys()) {
        const QString marker = key + QLatin1Char(':');
        const qsizetype at = content.indexOf(marker);
        if (at >= 0 && clashMarkerLine(content, at) == marker)
            return true;
    }
    return false;
}

QString ClashYamlImportSteps::yamlErrorText(const YamlParseError& e)
{
    // Only the kind before a ": " is kept, should a message ever end in a piece of the document.
    std::string kind = e.problem;
    if (const std::size_t cut = kind.find(": "); cut != std::string::npos)
        kind.resize(cut);
    if (e.line <= 0)
        return QStringLiteral("yaml error: ") + QString::fromStdString(kind);
    return QStringLiteral("yaml error at line %1, column %2: %3")
        .arg(e.line)
        .arg(e.column)
        .arg(QString::fromStdString(kind));
}

ClashYamlDocument ClashYamlImportSteps::read(const QString& content, ServerConfigGroupItem& profile,
                                             TransExceptionAndUnsupport& problems)
{
    ClashYamlDocument document;
    if (content.size() < kClashServerReplyLimit && !content.contains(QLatin1Char('\n'))) {
        document.answer = clashServerReply(content);
        return document;
    }
    if (!hasMarkerLine(content)) {
        document.answer = clashImportAnswer(QStringLiteral("clash invalid yaml"), false);
        return document;
    }
    // Emoji stand as their name codes while the document is read; names are turned back one by one.
    const QByteArray text = clashUnemojify(content).toUtf8();
    try {
        const ClashYamlTree tree =
            ClashYamlImportSteps::readTree(std::string_view(text.constData(), std::size_t(text.size())));
        const YamlNode& root = tree.root;
        if (!root.isDefined() || root.isNull()) {
            document.warning = QStringLiteral("ClashYamlUtils.tryConvert loadYaml failed");
            document.answer = clashImportAnswer(QStringLiteral("clash: loadYaml failed"), true);
            return document;
        }
        if (!root.isMap()) {
            document.warning = QStringLiteral("ClashYamlUtils.tryConvert loadYaml failed: doc is not a map");
            document.answer = clashImportAnswer(QStringLiteral("clash: doc is not a map"), true);
            return document;
        }
        const YamlFieldReader top(root);
        if (const std::optional<QString> site = top.textWhenPresent("official-website"))
            profile.site = *site;
        const ClashYamlList& proxies = tree.proxies;
        document.providers = top.find("proxy-providers");
        document.proxyGroups = top.find("proxy-groups");
        document.rules = tree.rules;
        if (!proxies.isDefined() && !document.providers.isDefined()) {
            document.answer =
                clashImportAnswer(QStringLiteral("clash: proxies/proxy-providers not found or empty"), true);
            return document;
        }
        if (proxies.isSequence()) {
            const std::optional<QString> tooLarge = ClashYamlUtils::_convertProxy(
                top.text("global-client-fingerprint"), proxies, profile, problems, content.size());
            if (tooLarge)
                document.answer = clashImportAnswer(*tooLarge, true);
        }
    } catch (const TypeError& e) {
        document.answer = clashImportAnswer(QStringLiteral("clash:") + e.text(), true);
    } catch (const YamlParseError& e) {
        document.answer = clashImportAnswer(QStringLiteral("clash:") + yamlErrorText(e), true);
    } catch (const std::exception& e) {
        document.answer = clashImportAnswer(QStringLiteral("clash:") + QString::fromUtf8(e.what()), true);
    }
    return document;
}

ReturnResult<bool> ClashYamlImportSteps::finish(const ClashYamlDocument& document,
                                                ServerConfigGroupItem& profile,
                                                ServerDiversionGroupItem* diversion, bool nested)
{
    profile.filterServers();
    if (profile.servers.isEmpty())
        return clashImportAnswer(QStringLiteral("clash proxies/proxy-providers: No server available"), true);
    if (diversion && !nested && ClashYamlList(document.proxyGroups).isNonEmpty() &&
        document.rules.isNonEmpty()) {
        const auto notAList = [](const char* key, const YamlNode& node) {
            return clashImportAnswer(
                QStringLiteral("clash:") + TypeError(QString::fromLatin1(key), QStringLiteral("array"),
                                                     YamlFieldReader::kindOf(node))
                                               .text(),
                true);
        };
        if (!document.proxyGroups.isSequence())
            return notAList("proxy-groups", document.proxyGroups);
        if (!document.rules.isSequence())
            return notAList("rules", document.rules.whole());
        QSet<QString> tags;
        tags.reserve(profile.servers.size());
        for (const ProxyConfigPtr& server : profile.servers)
            tags.insert(server->tag());
        // A failure here leaves the servers imported; the routing is a bonus.
        if (const auto error = ClashYamlUtils::_convertDiversionGroup(tags, document.proxyGroups,
                                                                      document.rules, *diversion))
            Log::w(QStringLiteral("ClashYamlUtils diversion groups: ") + error->message);
    }
    ReturnResult<bool> answer = ReturnResult<bool>::success(true);
    answer.formatMatched = true;
    return answer;
}

std::optional<QString> ClashYamlUtils::_convertProxy(const std::optional<QString>& globalClientFingerprint,
                                                     const ClashYamlList& proxies,
                                                     ServerConfigGroupItem& profile,
                                                     TransExceptionAndUnsupport& problems,
                                                     qsizetype contentSize)
{
    // Converted a piece at a time: the outcomes of the whole list are never held at once, and a list
    // whose servers pass the store's cap stops at the piece that passes it.
    constexpr size_t kPiece = 8192;
    const std::vector<YamlNode> items = proxies.items();
    const QString& groupid = profile.groupid;
    TagGen tags = ClashToSingboxImport::tagGenOf(profile);
    ImportSizeBudget budget;
    for (size_t first = 0; first < items.size(); first += kPiece) {
        std::vector<ClashProxyOutcome> outcomes(std::min(kPiece, items.size() - first));
        ProfileImportWork::spread(contentSize, qsizetype(outcomes.size()), [&](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i)
                clashReadProxy(globalClientFingerprint, items[first + size_t(i)], groupid,
                               outcomes[size_t(i)]);
        });
        for (ClashProxyOutcome& out : outcomes) {
            problems.exceptions.append(std::move(out.problems.exceptions));
            problems.unsupports.append(std::move(out.problems.unsupports));
            if (out.server) {
                ClashToSingboxImport::appendMade(profile, tags, out.server);
                budget.take(*out.server);
            }
        }
        if (budget.passed())
            return budget.refusal();
    }
    return std::nullopt;
}

std::optional<ReturnResultError> ClashYamlUtils::_convertDiversionGroup(const QSet<QString>& serverTags,
                                                                        const YamlNode& proxyGroups,
                                                                        const ClashYamlList& rules,
                                                                        ServerDiversionGroupItem& diversion)
{
    ClashGroupTable table;
    try {
        QSet<QString> rejectNames;
        QSet<QString> directNames;
        for (const YamlNode& item : proxyGroups.items()) {
            if (!item.isDefined() || !item.isMap())
                clashFailKind("proxy-groups", "object", item);
            const YamlFieldReader fields(item);
            const YamlNode members = fields.find("proxies");
            if (!fields.has("name") || !members.isDefined())
                continue;
            auto group = std::make_shared<DiversionRulesGroup>();
            group->name = clashGroupText(fields.text("name").value_or(QString()));
            group->groupid = diversion.groupid;
            group->type = fields.text("type").value_or(QString());
            if (group->type.isEmpty() || group->type == QLatin1String("url-test"))
                continue;
            if (!members.isSequence())
                clashFailKind("proxies", "array", members);
            bool rejected = false;
            for (const YamlNode& memberNode : members.items()) {
                const QString member = clashGroupText(ConvertUtils::textForm(memberNode));
                if (member == QLatin1String("REJECT")) {
                    if (group->proxies.isEmpty())
                        rejectNames.insert(group->name);
                    rejected = true;
                    break;
                }
                if (member == QLatin1String("DIRECT") && group->proxies.isEmpty())
                    directNames.insert(group->name);
                if (serverTags.contains(member)) {
                    // The rest of the list is the profile's servers: the user's selection stands for them.
                    group->proxies.append(QStringLiteral("PROXIES"));
                    break;
                }
                group->proxies.append(member);
            }
            if (!rejected)
                table.store(group);
        }

        for (ClashGroupRules& entry : table.groups()) {
            QStringList& proxies = entry.group->proxies;
            if (proxies.isEmpty())
                continue;
            if (directNames.contains(proxies.first()))
                proxies.prepend(QStringLiteral("DIRECT"));
            else if (rejectNames.contains(proxies.first()))
                proxies.prepend(QStringLiteral("BLOCK"));
        }

        QHash<QString, QString> targets;
        for (const YamlNode& item : rules.items()) {
            if (!item.isText())
                clashFailKind("rules", "string", item);
            const QStringList parts = QString::fromStdString(item.scalar()).split(QLatin1Char(','));
            if (parts.size() < 3)
                continue;
            const QString type = parts[0].trimmed();
            const QString value = parts[1].trimmed();
            QString target = parts[2].trimmed();
            if (target.endsWith(QLatin1Char('\'')) || target.endsWith(QLatin1Char('"'))) {
                target.chop(1);
                target = target.trimmed();
            }
            // Rules name a handful of targets many thousand times over; the same text gives the same answer.
            auto known = targets.constFind(target);
            if (known == targets.constEnd())
                known = targets.insert(target, clashGroupText(target));
            target = *known;
            if (type.isEmpty() || value.isEmpty() || target.isEmpty())
                continue;
            ClashGroupRules* group = table.find(target);
            if (!group)
                continue;
            if (ClashRuleSet* set = group->byType(type))
                set->add(value);
        }
    } catch (const TypeError& e) {
        return ReturnResultError{QStringLiteral("clash:") + e.text()};
    }

    for (ClashGroupRules& entry : table.groups()) {
        DiversionRulesGroup& group = *entry.group;
        for (const ClashRuleSet& set : entry.sets) {
            if (set.dropped > 0)
                Log::i(QStringLiteral("ClashYamlUtils group %1: %2 %3 values beyond %4 dropped")
                           .arg(group.name)
                           .arg(set.dropped)
                           .arg(QLatin1String(set.ruleType))
                           .arg(kMaxRuleValues));
        }
        group.domain_suffix = group.domainSuffixSet.values();
        group.domain = group.domainSet.values();
        group.domain_keyword = group.domainKeywordSet.values();
        group.ip_cidr = group.ipCidrSet.values() + group.ipCidr6Set.values();
        if (!group.domain_suffix.isEmpty() || !group.domain.isEmpty() || !group.domain_keyword.isEmpty() ||
            !group.ip_cidr.isEmpty())
            diversion.groups.append(entry.group);
    }
    return std::nullopt;
}

QCoro::Task<ReturnResult<bool>> ClashYamlUtils::tryConvert(QString content, ServerConfigGroupItem& profile,
                                                           ServerDiversionGroupItem* diversion,
                                                           TransExceptionAndUnsupport& problems, bool nested)
{
    // Named before the await: GCC 12 destroys a temporary of an awaited expression twice.
    const auto readWork = [&] { return ClashYamlImportSteps::read(content, profile, problems); };
    const ClashYamlDocument document = co_await ProfileImportWork::run(content.size(), readWork);
    if (!document.warning.isEmpty())
        Log::w(document.warning);
    if (document.answer) {
        ReturnResult<bool> early = *document.answer;
        co_return early;
    }
    if (!nested && document.providers.isDefined() && document.providers.isMap()) {
        const std::optional<ReturnResultError> failed =
            co_await _convertProxyProviders(document.providers, profile, diversion, problems);
        if (failed) {
            ReturnResult<bool> refused = clashImportAnswer(QStringLiteral("clash:") + failed->message, true);
            co_return refused;
        }
    }
    ReturnResult<bool> answer = ClashYamlImportSteps::finish(document, profile, diversion, nested);
    co_return answer;
}

QCoro::Task<ReturnResult<bool>> ClashYamlImporter::tryConvert(QString content, ProfileImportContext context)
{
    ReturnResult<bool> answer = co_await ClashYamlUtils::tryConvert(
        content, context.profile, context.diversion, context.problems, false);
    co_return answer;
}
