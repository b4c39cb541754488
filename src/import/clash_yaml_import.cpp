#include "import/clash_yaml_import.h"

#include "foundation/yaml_tree.h"

#include <QHash>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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
#include "stores/store_size_rule.h"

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

// The rule types of a group's five sets, in the order `ClashGroupRules` holds them.
constexpr std::string_view kClashRuleTypes[5] = {"IP-CIDR", "IP-CIDR6", "DOMAIN-KEYWORD", "DOMAIN-SUFFIX",
                                                 "DOMAIN"};

// The place of `type` in `kClashRuleTypes`; -1 for any other type.
int clashRuleTypeIndex(QStringView type)
{
    for (int i = 0; i < 5; ++i) {
        if (type == QLatin1String(kClashRuleTypes[i].data(), qsizetype(kClashRuleTypes[i].size())))
            return i;
    }
    return -1;
}

int clashRuleTypeIndex(std::string_view type)
{
    for (int i = 0; i < 5; ++i) {
        if (type == kClashRuleTypes[i])
            return i;
    }
    return -1;
}

// A rule set takes values only while it holds fewer than the limit; values it refused for that reason
// are counted in `dropped` for the log.
void clashAddRuleValue(OrderedTextSet& set, qsizetype& dropped, const QString& value)
{
    if (set.values().size() < ClashYamlUtils::kMaxRuleValues)
        set.insert(value);
    else if (!set.contains(value))
        ++dropped;
}

// One of a group's rule sets.
struct ClashRuleSet {
    OrderedTextSet* set;
    qsizetype dropped = 0;
};

// A group's five rule sets, by rule type.
struct ClashGroupRules {
    DiversionRulesGroupPtr group;
    ClashRuleSet sets[5];

    explicit ClashGroupRules(DiversionRulesGroupPtr g)
        : group(std::move(g)),
          sets{{&group->ipCidrSet},
               {&group->ipCidr6Set},
               {&group->domainKeywordSet},
               {&group->domainSuffixSet},
               {&group->domainSet}}
    {
    }
};

// One rule line cut into its type, value and target as written, trimmed.
struct ClashRuleLine {
    QString type;
    QString value;
    QString target;
    // Whether the line has the three parts.
    bool used = false;

    // False for an item that is no text.
    bool read(const YamlNode& item)
    {
        if (!item.isText())
            return false;
        // Cut as views of the line.
        const QString line = QString::fromUtf8(item.scalar());
        const QList<QStringView> parts = QStringView(line).split(u',');
        if (parts.size() < 3)
            return true;
        QStringView targetText = parts[2].trimmed();
        if (targetText.endsWith(u'\'') || targetText.endsWith(u'"'))
            targetText = targetText.chopped(1).trimmed();
        type = parts[0].trimmed().toString();
        value = parts[1].trimmed().toString();
        target = targetText.toString();
        used = true;
        return true;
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

}  // namespace

// The rule sets made ahead for the groups a profile could keep: per group name, the five sets as a group
// of that name would have them once every rule line naming it were added in order.
struct ClashRuleSorting {
    struct Named {
        OrderedTextSet sets[5];
        qsizetype dropped[5] = {};
    };
    // The first rule item that is no text, which fails the routing; undefined when there is none.
    YamlNode notText;
    QHash<QString, Named> byName;
};

namespace {

QString clashLatin1(std::string_view text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// A rule line all in ASCII cut as `ClashRuleLine` cuts one, as views of its bytes.
struct ClashAsciiRule {
    std::string_view type;
    std::string_view value;
    std::string_view target;

    // None for a line beyond ASCII, or one without its three parts (a line that is not used).
    static std::optional<ClashAsciiRule> of(std::string_view line)
    {
        for (const char c : line) {
            if (static_cast<unsigned char>(c) >= 0x80)
                return std::nullopt;
        }
        const std::size_t first = line.find(',');
        if (first == std::string_view::npos)
            return std::nullopt;
        const std::size_t second = line.find(',', first + 1);
        if (second == std::string_view::npos)
            return std::nullopt;
        const std::size_t third = std::min(line.find(',', second + 1), line.size());
        ClashAsciiRule rule;
        rule.type = trimmed(line.substr(0, first));
        rule.value = trimmed(line.substr(first + 1, second - first - 1));
        rule.target = trimmed(line.substr(second + 1, third - second - 1));
        if (!rule.target.empty() && (rule.target.back() == '\'' || rule.target.back() == '"'))
            rule.target = trimmed(rule.target.substr(0, rule.target.size() - 1));
        return rule;
    }

    // Without the blanks `QString::trimmed` takes off an ASCII text.
    static std::string_view trimmed(std::string_view text)
    {
        const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        while (!text.empty() && blank(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && blank(text.back()))
            text.remove_suffix(1);
        return text;
    }
};

// The rules of a document sorted for every group name the groups' list could keep (a group stored in
// the end is one of these, so a name that cannot be read is passed over: such a group fails the
// routing when the groups are read). Anything but a list holds nothing to sort.
ClashRuleSorting clashSortedRules(const YamlNode& proxyGroups, const ClashYamlList& rules)
{
    ClashRuleSorting sorting;
    for (const YamlNode& item : proxyGroups.items()) {
        if (!item.isMap())
            continue;
        const YamlFieldReader fields(item);
        if (!fields.has("name"))
            continue;
        try {
            sorting.byName.insert(clashGroupText(fields.text("name").value_or(QString())), {});
        } catch (const TypeError&) {
        }
    }
    // Per target as written: the sets of its group, or null for a name no group has.
    std::unordered_map<std::string_view, ClashRuleSorting::Named*> asciiTargets;
    QHash<QString, ClashRuleSorting::Named*> otherTargets;
    const auto named = [&sorting](const QString& written) -> ClashRuleSorting::Named* {
        const QString target = clashGroupText(written);
        if (target.isEmpty())
            return nullptr;
        const auto found = sorting.byName.find(target);
        return found == sorting.byName.end() ? nullptr : &*found;
    };
    const auto add = [](ClashRuleSorting::Named* group, int type, const QString& value) {
        clashAddRuleValue(group->sets[type], group->dropped[type], value);
    };
    ClashRuleLine line;
    for (const YamlNode& item : rules.items()) {
        if (!item.isText()) {
            sorting.notText = item;
            return sorting;
        }
        // A line all in ASCII is cut as its bytes, as `ClashRuleLine` cuts its text: the blanks
        // trimmed are then the ASCII ones alone.
        if (const std::optional<ClashAsciiRule> ascii = ClashAsciiRule::of(item.scalar())) {
            if (ascii->type.empty() || ascii->value.empty())
                continue;
            auto known = asciiTargets.find(ascii->target);
            if (known == asciiTargets.end())
                known = asciiTargets.emplace(ascii->target, named(clashLatin1(ascii->target))).first;
            const int type = clashRuleTypeIndex(ascii->type);
            if (known->second && type >= 0)
                add(known->second, type, clashLatin1(ascii->value));
            continue;
        }
        line = ClashRuleLine();
        line.read(item);
        if (!line.used || line.type.isEmpty() || line.value.isEmpty())
            continue;
        auto known = otherTargets.constFind(line.target);
        if (known == otherTargets.constEnd())
            known = otherTargets.insert(line.target, named(line.target));
        const int type = clashRuleTypeIndex(line.type);
        if (*known && type >= 0)
            add(*known, type, line.value);
    }
    return sorting;
}

// `clashSortedRules` made ahead, beside the proxies; none when it ran out of memory, which the second
// half then meets as well.
std::shared_ptr<const ClashRuleSorting> clashSortRules(const YamlNode& proxyGroups,
                                                       const ClashYamlList& rules)
{
    try {
        return std::make_shared<const ClashRuleSorting>(clashSortedRules(proxyGroups, rules));
    } catch (...) {
        return nullptr;
    }
}

std::optional<ReturnResultError> clashConvertDiversionGroup(const QSet<QString>& serverTags,
                                                            const YamlNode& proxyGroups,
                                                            const ClashYamlList& rules,
                                                            const ClashRuleSorting* sorting,
                                                            ServerDiversionGroupItem& diversion);

// One item of "proxies" made into a server apart from the profile: its tag is still the entry's name.
struct ClashProxyOutcome {
    TransExceptionAndUnsupport problems;
    ProxyConfigPtr server;
    // What a save writes for the server under that tag.
    qint64 storeBytes = 0;
};

// The "name" of a proxy item as written, for the problem entry of an item that fails before it is read.
QString clashItemName(const YamlNode& item)
{
    if (!item.isMap())
        return {};
    const YamlNode name = item.find("name");
    return name.isScalar() ? QString::fromUtf8(name.scalar()) : QString();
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
        out.server = ClashToSingboxImport::makeServer(groupid, outbound, &out.storeBytes);
    } catch (const TypeError& e) {
        out.problems.addException(TransItemText::ofYaml(item), e.text(), clashItemName(item));
    } catch (const std::exception& e) {
        out.problems.addException(TransItemText::ofYaml(item), QString::fromUtf8(e.what()),
                                  clashItemName(item));
    }
}

// Appends `text` in UTF-8, every character below U+0080.
void clashAppendAscii(QByteArray& out, QStringView text)
{
    // Long runs through the library's vector conversion.
    if (text.size() >= 64) {
        out += text.toLatin1();
        return;
    }
    const qsizetype at = out.size();
    out.resize(at + text.size());
    char* to = out.data() + at;
    for (const QChar c : text)
        *to++ = char(c.unicode());
}

// True when the text holds a letter of a script whose clusters the boundary finder tailors by the run of
// text the script reaches over (the South and South-East Asian scripts): there the ASCII around a
// stretch can decide where its clusters end, so only the whole text's reading gives the same codes.
bool clashHasTailoredScript(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t point = text[i].unicode();
        if (point < 0x900)
            continue;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            point = QChar::surrogateToUcs4(text[i], text[i + 1]);
        switch (QChar::script(point)) {
            case QChar::Script_Devanagari:
            case QChar::Script_Bengali:
            case QChar::Script_Gurmukhi:
            case QChar::Script_Gujarati:
            case QChar::Script_Oriya:
            case QChar::Script_Tamil:
            case QChar::Script_Telugu:
            case QChar::Script_Kannada:
            case QChar::Script_Malayalam:
            case QChar::Script_Sinhala:
            case QChar::Script_Thai:
            case QChar::Script_Lao:
            case QChar::Script_Tibetan:
            case QChar::Script_Myanmar:
            case QChar::Script_Khmer:
                return true;
            default:
                break;
        }
    }
    return false;
}

// The emoji codes of a text in UTF-8, as `EmojiUtils::unemojify(text).toUtf8()` gives them. Only the
// characters beyond ASCII need the cluster scan, with the ASCII character on either side of them (a
// keycap starts with one, and a prefix mark takes the one after it): two ASCII characters other than a
// carriage return and its line feed always have a cluster boundary between them, and a line feed ends
// every cluster, so each such stretch clusters as it does within the whole text.
// It answers false, with `out` part-done, where a stretch holds a script whose clusters only the whole text's
// reading gives (see above).
bool clashAppendUnemojified(QByteArray& out, QStringView text)
{
    const auto ascii = [](QChar c) { return c.unicode() < 0x80; };
    // A profile's names repeat a few flags thousands of times over, each time with the same characters
    // around them: a stretch's codes are taken from the first time the same stretch was done.
    QHash<QStringView, QByteArray> codes;
    qsizetype doneTo = 0;
    for (qsizetype at = 0; at < text.size();) {
        at = std::find_if_not(text.begin() + at, text.end(), ascii) - text.begin();
        if (at == text.size())
            break;
        const qsizetype from = at > doneTo && text[at - 1] != u'\n' ? at - 1 : at;
        qsizetype to = at;
        while (to < text.size()) {
            while (to < text.size() && !ascii(text[to]))
                ++to;
            if (to == text.size() || text[to] == u'\n')
                break;
            ++to;
            if (to == text.size() || ascii(text[to]))
                break;
        }
        if (clashHasTailoredScript(text.mid(at, to - at)))
            return false;
        clashAppendAscii(out, text.mid(doneTo, from - doneTo));
        const QStringView stretch = text.mid(from, to - from);
        auto known = codes.constFind(stretch);
        if (known == codes.constEnd())
            known = codes.insert(stretch, EmojiUtils::unemojify(stretch.toString()).toUtf8());
        out += *known;
        doneTo = to;
        at = to;
    }
    clashAppendAscii(out, text.mid(doneTo));
    return true;
}

}  // namespace

QByteArray ClashYamlImportSteps::unemojifiedUtf8(const QString& content)
{
    QByteArray out;
    const auto whole = [&content] { return EmojiUtils::unemojify(content).toUtf8(); };
    if (content.size() < ProfileImportWork::kWorkerThreshold) {
        out.reserve(content.size() + 64);
        return clashAppendUnemojified(out, content) ? out : whole();
    }
    // A large content is cut after line feeds and its pieces done on several threads.
    const qsizetype wanted = qsizetype(QThreadPool::globalInstance()->maxThreadCount()) * 4;
    std::vector<QStringView> parts;
    const QStringView all(content);
    for (qsizetype from = 0; from < all.size();) {
        const qsizetype feed = all.indexOf(u'\n', std::min(all.size() - 1, from + all.size() / wanted));
        const qsizetype to = feed < 0 ? all.size() : feed + 1;
        parts.push_back(all.mid(from, to - from));
        from = to;
    }
    std::vector<QByteArray> pieces(parts.size());
    std::atomic<bool> tailored = false;
    ProfileImportWork::spread(content.size(), qsizetype(pieces.size()), [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to && !tailored.load(std::memory_order_relaxed); ++i) {
            pieces[size_t(i)].reserve(parts[size_t(i)].size() + 64);
            if (!clashAppendUnemojified(pieces[size_t(i)], parts[size_t(i)]))
                tailored.store(true, std::memory_order_relaxed);
        }
    });
    if (tailored.load())
        return whole();
    // The pieces are copied into place on the threads as well: a fresh text of megabytes costs more in
    // its first writes (the pages the system hands out) than in the copy itself.
    std::vector<qsizetype> at(pieces.size() + 1, 0);
    for (std::size_t i = 0; i < pieces.size(); ++i)
        at[i + 1] = at[i] + pieces[i].size();
    out.resize(at.back());
    char* const into = out.data();
    ProfileImportWork::spread(content.size(), qsizetype(pieces.size()), [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            std::copy(pieces[size_t(i)].cbegin(), pieces[size_t(i)].cend(), into + at[size_t(i)]);
            pieces[size_t(i)] = QByteArray();
        }
    });
    return out;
}

namespace {

// Where one reading of a document's proxies ended.
enum class ClashProxiesRead { done, tooLarge, readWhole };

// Converts the proxies of lists in hand and appends their servers in item order, counting them against
// the store's cap.
class ClashProxyConverter {
public:
    ClashProxyConverter(const std::optional<QString>& fingerprint, ServerConfigGroupItem& profile,
                        TransExceptionAndUnsupport& problems, qsizetype contentSize)
        : fingerprint_(fingerprint),
          profile_(profile),
          problems_(problems),
          contentSize_(contentSize),
          tags_(ClashToSingboxImport::tagGenOf(profile))
    {
    }

    // Room for the servers of `items` more proxies.
    void reserve(std::size_t items)
    {
        const qsizetype servers = profile_.servers.size() + qsizetype(items);
        tags_.reserve(servers);
        profile_.servers.reserve(servers);
    }

    void convert(const YamlNode& item, ClashProxyOutcome& out) const
    {
        clashReadProxy(fingerprint_, item, profile_.groupid, out);
    }

    // Appends the outcomes in order; false once the servers pass the cap.
    bool append(std::vector<ClashProxyOutcome>& outcomes)
    {
        for (ClashProxyOutcome& out : outcomes) {
            problems_.exceptions.append(std::move(out.problems.exceptions));
            problems_.unsupports.append(std::move(out.problems.unsupports));
            if (out.server) {
                const QString made = out.server->tag();
                ClashToSingboxImport::appendMade(profile_, tags_, out.server);
                // Measured again only when the tag had to change to stay free.
                budget_.take(out.server->tag() == made ? out.storeBytes
                                                       : ImportSizeBudget::measure(*out.server));
            }
        }
        outcomes.clear();
        return !budget_.passed();
    }

    QString refusal() const { return budget_.refusal(); }
    // The tags of the profile's servers, every one appended so far included.
    const QSet<QString>& tagsUsed() const { return tags_.used(); }
    qsizetype contentSize() const { return contentSize_; }

private:
    const std::optional<QString>& fingerprint_;
    ServerConfigGroupItem& profile_;
    TransExceptionAndUnsupport& problems_;
    qsizetype contentSize_;
    TagGen tags_;
    ImportSizeBudget budget_;
};

// The proxies left as pieces of the text, read and converted in a pipeline: each piece is read and its
// items converted on one thread, and its tree dropped once converted; the servers of each piece are
// appended, in order, by whichever thread finished the last piece they wait for, while later pieces
// still convert. The reading stops at the first piece, in order, that must be read with the whole text
// or whose servers pass the cap. `aside`, when given, is one more job done beside the pieces.
ClashProxiesRead clashConvertPieces(std::vector<std::string>& pieceTexts, ClashProxyConverter& converter,
                                    const std::function<void()>& aside)
{
    struct Piece {
        bool readWhole = false;
        std::vector<ClashProxyOutcome> outcomes;
    };
    std::vector<Piece> done(pieceTexts.size());
    const qsizetype asides = aside ? 1 : 0;
    ClashProxiesRead ended = ClashProxiesRead::done;
    std::exception_ptr appendFault;
    const auto work = [&](qsizetype job) {
        if (job < asides) {
            aside();
            return;
        }
        const std::size_t i = std::size_t(job - asides);
        Piece& piece = done[i];
        const std::optional<YamlNode> list = ClashYamlImportSteps::readProxyPiece(pieceTexts[i]);
        // A piece's text is done with once read.
        std::string().swap(pieceTexts[i]);
        if (!list) {
            piece.readWhole = true;
            return;
        }
        piece.outcomes.resize(list->size());
        for (std::size_t k = 0; k < list->size(); ++k)
            converter.convert((*list)[k], piece.outcomes[k]);
    };
    const auto then = [&](qsizetype job) -> bool {
        Piece& piece = done[std::size_t(job - asides)];
        if (piece.readWhole) {
            ended = ClashProxiesRead::readWhole;
            return false;
        }
        try {
            const bool fits = converter.append(piece.outcomes);
            std::vector<ClashProxyOutcome>().swap(piece.outcomes);
            if (!fits) {
                ended = ClashProxiesRead::tooLarge;
                return false;
            }
        } catch (...) {
            appendFault = std::current_exception();
            return false;
        }
        return true;
    };
    ProfileImportWork::spreadInOrder(converter.contentSize(), qsizetype(pieceTexts.size()) + asides, asides,
                                     work, then);
    if (appendFault)
        std::rethrow_exception(appendFault);
    return ended;
}

// A list read whole, converted a piece at a time: the outcomes of the whole list are never held at once,
// and a list whose servers pass the store's cap stops at the piece that passes it.
std::optional<QString> clashConvertList(const std::vector<YamlNode>& items, ClashProxyConverter& converter)
{
    constexpr size_t kPiece = 8192;
    for (size_t first = 0; first < items.size(); first += kPiece) {
        std::vector<ClashProxyOutcome> outcomes(std::min(kPiece, items.size() - first));
        ProfileImportWork::spread(converter.contentSize(), qsizetype(outcomes.size()),
                                  [&](qsizetype from, qsizetype to) {
                                      for (qsizetype i = from; i < to; ++i)
                                          converter.convert(items[first + size_t(i)], outcomes[size_t(i)]);
                                  });
        if (!converter.append(outcomes))
            return converter.refusal();
    }
    return std::nullopt;
}

// The top-level values of a document read and its own proxies converted. None when the document ends
// the import (the answer then set); `readWhole` when the proxies read in pieces must be read again with
// the whole text.
std::optional<ClashProxiesRead> clashReadDocument(const ClashYamlTree& tree,
                                                  std::vector<std::string>& pieceTexts, qsizetype contentSize,
                                                  ServerConfigGroupItem& profile,
                                                  TransExceptionAndUnsupport& problems, bool sortRules,
                                                  ClashYamlDocument& document)
{
    const YamlNode& root = tree.root;
    if (!root.isDefined() || root.isNull()) {
        document.warning = QStringLiteral("ClashYamlUtils.tryConvert loadYaml failed");
        document.answer = clashImportAnswer(QStringLiteral("clash: loadYaml failed"), true);
        return std::nullopt;
    }
    if (!root.isMap()) {
        document.warning = QStringLiteral("ClashYamlUtils.tryConvert loadYaml failed: doc is not a map");
        document.answer = clashImportAnswer(QStringLiteral("clash: doc is not a map"), true);
        return std::nullopt;
    }
    const YamlFieldReader top(root);
    // The site is a courtesy of the document: one given as a list or a map is passed over.
    if (const YamlNode site = top.find("official-website"); site.isScalar())
        profile.site = ConvertUtils::textForm(site);
    const bool pieced = !pieceTexts.empty();
    const ClashYamlList& proxies = tree.proxies;
    document.providers = top.find("proxy-providers");
    document.proxyGroups = top.find("proxy-groups");
    document.rules = tree.rules;
    if (!pieced && !proxies.isDefined() && !document.providers.isDefined()) {
        document.answer =
            clashImportAnswer(QStringLiteral("clash: proxies/proxy-providers not found or empty"), true);
        return std::nullopt;
    }
    if (!pieced && !proxies.isSequence())
        return ClashProxiesRead::done;
    const std::optional<QString> fingerprint = top.text("global-client-fingerprint");
    ClashProxyConverter converter(fingerprint, profile, problems, contentSize);
    const auto keepTags = [&] {
        document.serverTags = std::make_shared<const QSet<QString>>(converter.tagsUsed());
        document.serverTagsFor = profile.servers.size();
    };
    if (pieced) {
        converter.reserve(tree.proxyPieceItems);
        // The rules are sorted for the groups beside the proxies: one long job among the pieces.
        std::shared_ptr<const ClashRuleSorting> sorting;
        const std::function<void()> sort = [&] {
            sorting = clashSortRules(document.proxyGroups, document.rules);
        };
        const bool sortHere = sortRules && document.proxyGroups.isSequence() && document.rules.isSequence();
        const ClashProxiesRead ended =
            clashConvertPieces(pieceTexts, converter, sortHere ? sort : std::function<void()>());
        if (ended == ClashProxiesRead::tooLarge)
            document.answer = clashImportAnswer(converter.refusal(), true);
        if (ended == ClashProxiesRead::done) {
            document.ruleSorting = std::move(sorting);
            keepTags();
        }
        return ended;
    }
    const std::vector<YamlNode> items = proxies.items();
    converter.reserve(items.size());
    if (const std::optional<QString> tooLarge = clashConvertList(items, converter)) {
        document.answer = clashImportAnswer(*tooLarge, true);
        return ClashProxiesRead::tooLarge;
    }
    keepTags();
    return ClashProxiesRead::done;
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
                                             TransExceptionAndUnsupport& problems, bool sortRules)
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
    QByteArray text = unemojifiedUtf8(content);
    const auto view = [&text] { return std::string_view(text.constData(), std::size_t(text.size())); };
    // Put back should the proxies read in pieces have to be read again with the whole text.
    const qsizetype serversBefore = profile.servers.size();
    const qsizetype exceptionsBefore = problems.exceptions.size();
    const qsizetype unsupportsBefore = problems.unsupports.size();
    const QString siteBefore = profile.site;
    try {
        ClashYamlTree tree = ClashYamlImportSteps::readTreeLeavingProxies(view());
        // The proxies' pieces are all the text still needed: the tree holds each apart, and each is let
        // go once read, so the text does not stay while the servers pile up.
        std::vector<std::string> pieceTexts = std::move(tree.proxyPieceTexts);
        if (!pieceTexts.empty())
            text = QByteArray();
        for (;;) {
            const std::optional<ClashProxiesRead> ended =
                clashReadDocument(tree, pieceTexts, content.size(), profile, problems, sortRules, document);
            if (ended != ClashProxiesRead::readWhole)
                break;
            profile.servers.resize(serversBefore);
            problems.exceptions.resize(exceptionsBefore);
            problems.unsupports.resize(unsupportsBefore);
            profile.site = siteBefore;
            document = ClashYamlDocument();
            pieceTexts.clear();
            if (text.isNull())
                text = unemojifiedUtf8(content);
            tree = ClashYamlImportSteps::readWholeTree(view());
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
    const qsizetype servers = profile.servers.size();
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
        // The first half's tags are those of the servers as they stand unless a provider added servers
        // (servers are only ever appended) or the filter took some away.
        const bool tagsKnown =
            document.serverTags && document.serverTagsFor == servers && profile.servers.size() == servers;
        QSet<QString> tags;
        if (tagsKnown) {
            tags = *document.serverTags;
        } else {
            tags.reserve(profile.servers.size());
            for (const ProxyConfigPtr& server : std::as_const(profile.servers))
                tags.insert(server->tag());
        }
        // A failure here leaves the servers imported; the routing is a bonus.
        if (const auto error = clashConvertDiversionGroup(tags, document.proxyGroups, document.rules,
                                                          document.ruleSorting.get(), *diversion))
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
    ClashProxyConverter converter(globalClientFingerprint, profile, problems, contentSize);
    return clashConvertList(proxies.items(), converter);
}

std::optional<ReturnResultError> ClashYamlUtils::_convertDiversionGroup(const QSet<QString>& serverTags,
                                                                        const YamlNode& proxyGroups,
                                                                        const ClashYamlList& rules,
                                                                        ServerDiversionGroupItem& diversion)
{
    return clashConvertDiversionGroup(serverTags, proxyGroups, rules, nullptr, diversion);
}

namespace {

// The groups of the "proxy-groups" list a profile's routing can keep, in `table`; a group that ends in
// "REJECT" is left out. Each group's first member names a group holding "DIRECT" or "REJECT" first for
// the group it stands for.
void clashReadGroups(const QSet<QString>& serverTags, const YamlNode& proxyGroups, const QString& groupid,
                     ClashGroupTable& table)
{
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
        group->groupid = groupid;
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
}

// Each group kept takes the sets sorted for its name; its own sets are still empty.
void clashTakeSortedRules(const ClashRuleSorting& sorting, ClashGroupTable& table)
{
    if (sorting.notText.isDefined())
        clashFailKind("rules", "string", sorting.notText);
    for (ClashGroupRules& entry : table.groups()) {
        const auto named = sorting.byName.constFind(entry.group->name);
        if (named == sorting.byName.constEnd())
            continue;
        for (int type = 0; type < 5; ++type) {
            *entry.sets[type].set = named->sets[type];
            entry.sets[type].dropped = named->dropped[type];
        }
    }
}

// The groups that hold a rule, as the profile's routing; the values a set refused are logged.
void clashKeepRoutedGroups(ClashGroupTable& table, ServerDiversionGroupItem& diversion)
{
    for (ClashGroupRules& entry : table.groups()) {
        DiversionRulesGroup& group = *entry.group;
        for (int type = 0; type < 5; ++type) {
            if (entry.sets[type].dropped > 0)
                Log::i(QStringLiteral("ClashYamlUtils group %1: %2 %3 values beyond %4 dropped")
                           .arg(group.name)
                           .arg(entry.sets[type].dropped)
                           .arg(clashLatin1(kClashRuleTypes[type]))
                           .arg(ClashYamlUtils::kMaxRuleValues));
        }
        group.domain_suffix = group.domainSuffixSet.values();
        group.domain = group.domainSet.values();
        group.domain_keyword = group.domainKeywordSet.values();
        group.ip_cidr = group.ipCidrSet.values() + group.ipCidr6Set.values();
        if (!group.domain_suffix.isEmpty() || !group.domain.isEmpty() || !group.domain_keyword.isEmpty() ||
            !group.ip_cidr.isEmpty())
            diversion.groups.append(entry.group);
    }
}

// `_convertDiversionGroup`, with the rule sets taken from `sorting` when the first half sorted them; the
// rules are sorted here otherwise, the same way.
std::optional<ReturnResultError> clashConvertDiversionGroup(const QSet<QString>& serverTags,
                                                            const YamlNode& proxyGroups,
                                                            const ClashYamlList& rules,
                                                            const ClashRuleSorting* sorting,
                                                            ServerDiversionGroupItem& diversion)
{
    ClashGroupTable table;
    try {
        clashReadGroups(serverTags, proxyGroups, diversion.groupid, table);
        if (sorting) {
            clashTakeSortedRules(*sorting, table);
        } else {
            const ClashRuleSorting sorted = clashSortedRules(proxyGroups, rules);
            clashTakeSortedRules(sorted, table);
        }
    } catch (const TypeError& e) {
        return ReturnResultError{QStringLiteral("clash:") + e.text()};
    }
    clashKeepRoutedGroups(table, diversion);
    return std::nullopt;
}

}  // namespace

QCoro::Task<ReturnResult<bool>> ClashYamlUtils::tryConvert(QString content, ServerConfigGroupItem& profile,
                                                           ServerDiversionGroupItem* diversion,
                                                           TransExceptionAndUnsupport& problems, bool nested)
{
    // Named before the await: GCC 12 destroys a temporary of an awaited expression twice.
    const auto readWork = [&] {
        return ClashYamlImportSteps::read(content, profile, problems, diversion && !nested);
    };
    ClashYamlDocument document = co_await ProfileImportWork::run(content.size(), readWork);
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
    // The lists' trees, the sorted rules and the tags are let go on a worker.
    ProfileImportWork::freeAside(std::move(document), content.size());
    co_return answer;
}

QCoro::Task<ReturnResult<bool>> ClashYamlImporter::tryConvert(QString content, ProfileImportContext context)
{
    ReturnResult<bool> answer = co_await ClashYamlUtils::tryConvert(
        content, context.profile, context.diversion, context.problems, false);
    co_return answer;
}
