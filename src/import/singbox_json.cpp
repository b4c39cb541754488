#include <QHash>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "core/outbound/singbox_outbound_options.h"
#include "foundation/json_utils.h"
#include "foundation/type_error.h"
#include "foundation/uri.h"
#include "import/clash_to_singbox.h"
#include "import/singbox_json.h"
#include "import/tag_gen.h"

namespace {

const QSet<QString>& singboxSkippedTypes()
{
    static const QSet<QString> types{QStringLiteral("direct"), QStringLiteral("block"), QStringLiteral("dns"),
                                     QStringLiteral("selector"), QStringLiteral("urltest")};
    return types;
}

// Outbound types a profile may bring. "tor" is left out: its executable and arguments would start a
// program on this machine, and a profile is outside input.
const QSet<QString>& singboxAcceptedTypes()
{
    static const QSet<QString> types = [] {
        QSet<QString> set{QStringLiteral("mixed")};
        for (const QString& name : SingboxOutboundTypes::getNames())
            set.insert(name);
        set.remove(QStringLiteral("tor"));
        return set;
    }();
    return types;
}

// Absent when the key is missing; a value of another kind than text raises.
std::optional<QString> singboxOptionalText(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (!it->is_string())
        throw TypeError::at(QString::fromLatin1(key), QStringLiteral("string"), *it);
    return JsonUtils::fromStd(it->get_ref<const std::string&>());
}

// Deeper outbounds are refused: nothing the core reads nests this far, and walking them could
// exhaust the stack.
constexpr int kSingboxMaxDepth = 64;

void singboxDropPathKeys(Json& value, int depth = 0)
{
    if (depth > kSingboxMaxDepth)
        throw std::runtime_error("outbound nested deeper than 64 levels");
    if (value.is_array()) {
        for (Json& item : value)
            singboxDropPathKeys(item, depth + 1);
        return;
    }
    if (!value.is_object())
        return;
    for (auto it = value.begin(); it != value.end();) {
        const std::string& key = it.key();
        if (SingboxJsonUtils::isLocalFileKey(key)) {
            it = value.erase(it);
        } else {
            singboxDropPathKeys(it.value(), depth + 1);
            ++it;
        }
    }
}

// The text of a value when it is a non-empty text.
std::optional<QString> singboxNonEmptyText(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::nullopt;
    return JsonUtils::fromStd(it->get_ref<const std::string&>());
}

// The name of an outbound written without a tag: its address as a link's name would be, or its type.
QString singboxDefaultName(const Json& outbound, const QString& type)
{
    const std::optional<QString> server = singboxNonEmptyText(outbound, "server");
    if (!server)
        return type;
    const auto port = outbound.find("server_port");
    if (port == outbound.end() || !port->is_number_integer())
        return *server;
    return *server + u':' + QString::number(port->get<qint64>());
}

// A WireGuard server needs one peer to reach: its own (an address or a peer key on the server) or one
// of its list. The core cannot start one without, so it is left out here, where the user is told.
bool singboxWireGuardHasPeer(const Json& outbound)
{
    if (singboxNonEmptyText(outbound, "server") || singboxNonEmptyText(outbound, "peer_public_key"))
        return true;
    const auto peers = outbound.find("peers");
    return peers != outbound.end() && peers->is_array() &&
           std::any_of(peers->begin(), peers->end(), [](const Json& peer) { return peer.is_object(); });
}

struct SingboxTakenServer {
    qsizetype index = 0;
    QString ownTag;
    ProxyConfigPtr server;
};

// A detour names the tag the profile gave a server: it is pointed at the tag that server is stored
// under (a repeated tag was made unique). A server whose detour names none that was taken is left out
// by name, as the core would refuse it, rather than stored with a reference to nothing.
void singboxResolveDetours(Json& outbounds, QList<SingboxTakenServer>& taken, ProfileImportContext& context)
{
    for (bool changed = true; changed;) {
        changed = false;
        QHash<QString, QString> storedAs;
        for (const SingboxTakenServer& t : taken)
            if (!storedAs.contains(t.ownTag))
                storedAs.insert(t.ownTag, t.server->tag());
        for (qsizetype k = 0; k < taken.size(); ++k) {
            Json& outbound = outbounds[size_t(taken[k].index)];
            const std::optional<QString> detour = singboxOptionalText(outbound, "detour");
            if (!detour || detour->isEmpty())
                continue;
            if (const auto target = storedAs.constFind(*detour); target != storedAs.constEnd()) {
                if (*target != *detour) {
                    const ProxyConfigPtr& server = taken[k].server;
                    outbound["detour"] = JsonUtils::toStd(*target);
                    const QString tag = server->tag();
                    server->fromJson(outbound);
                    server->setGroupid(context.profile.groupid);
                    server->setTag(tag);
                }
                continue;
            }
            // The build's own outbounds are there whatever the profile holds.
            if (*detour == QLatin1String("direct_out") || *detour == QLatin1String("block_out") ||
                *detour == QLatin1String("urltest_out"))
                continue;
            context.problems.addUnsupport(
                TransItemText::ofJson(outbound),
                QStringLiteral("it goes through \"") + *detour + QStringLiteral("\", which is left out"),
                taken[k].server->tag());
            context.profile.servers.removeOne(taken[k].server);
            taken.removeAt(k);
            changed = true;
            break;
        }
    }
}

// The name a faulty outbound goes by in a problem entry: its tag when that is a text.
QString singboxItemName(const Json& outbound)
{
    if (const std::optional<QString> tag = singboxNonEmptyText(outbound, "tag"))
        return *tag;
    const std::optional<QString> type = singboxNonEmptyText(outbound, "type");
    return type ? singboxDefaultName(outbound, *type) : QString();
}

bool singboxIsWebAddress(const QString& url)
{
    const std::optional<Uri> uri = Uri::parse(url);
    return uri && (uri->scheme() == QLatin1String("http") || uri->scheme() == QLatin1String("https")) &&
           !uri->host().isEmpty();
}

void singboxReadRouting(const Json& route, const QSet<QString>& directTags, const QSet<QString>& blockTags,
                        ProfileImportContext& context)
{
    QSet<QString> known;
    for (const ServerDiversionGroupRuleSetItem& item : context.ruleSetItems) {
        // A stored rule set without an address cannot collide with one from the profile.
        if (item.url)
            known.insert(item.url->toLower());
    }

    QHash<QString, QString> addressOfTag;
    const auto ruleSets = route.find("rule_set");
    if (ruleSets != route.end() && ruleSets->is_array()) {
        for (const Json& ruleSet : *ruleSets) {
            if (!ruleSet.is_object())
                throw TypeError(QStringLiteral("route.rule_set"), QStringLiteral("object"),
                                TypeError::kindName(ruleSet));
            const std::optional<QString> type = singboxNonEmptyText(ruleSet, "type");
            const std::optional<QString> format = singboxNonEmptyText(ruleSet, "format");
            const std::optional<QString> tag = singboxNonEmptyText(ruleSet, "tag");
            const std::optional<QString> url = singboxNonEmptyText(ruleSet, "url");
            if (type != QLatin1String("remote") || !format ||
                (*format != QLatin1String("source") && *format != QLatin1String("binary")) || !tag || !url ||
                !singboxIsWebAddress(*url))
                continue;
            const QString address = url->toLower();
            if (!known.contains(address)) {
                ServerDiversionGroupRuleSetItem item;
                item.tag = address;
                item.type = QStringLiteral("remote");
                item.format = *format;
                item.url = *url;
                context.ruleSetItems.append(item);
                known.insert(address);
            }
            addressOfTag.insert(*tag, address);
        }
    }

    const auto rules = route.find("rules");
    if (rules == route.end() || !rules->is_array())
        return;
    for (const Json& rule : *rules) {
        if (!rule.is_object() || rule.size() != 2)
            continue;
        const auto ruleSet = rule.find("rule_set");
        const auto outbound = rule.find("outbound");
        if (ruleSet == rule.end() || ruleSet->is_null() || outbound == rule.end() || outbound->is_null())
            continue;
        QStringList addresses;
        const auto addTag = [&](const Json& tag) {
            if (!tag.is_string())
                return;
            const auto found = addressOfTag.constFind(JsonUtils::fromStd(tag.get_ref<const std::string&>()));
            if (found != addressOfTag.constEnd())
                addresses.append(*found);
        };
        if (ruleSet->is_string()) {
            addTag(*ruleSet);
        } else if (ruleSet->is_array()) {
            for (const Json& tag : *ruleSet)
                addTag(tag);
        } else {
            continue;
        }
        const QString target =
            outbound->is_string() ? JsonUtils::fromStd(outbound->get_ref<const std::string&>()) : QString();
        QStringList proxies;
        if (outbound->is_string() && directTags.contains(target))
            proxies = {QStringLiteral("DIRECT")};
        else if (outbound->is_string() && blockTags.contains(target))
            proxies = {QStringLiteral("BLOCK")};
        for (const QString& address : addresses) {
            auto group = std::make_shared<DiversionRulesGroup>();
            group->name = address;
            group->groupid = context.profile.groupid;
            group->proxies = proxies;
            group->rule_set = {address};
            context.diversion->groups.append(group);
        }
    }
}

}  // namespace

// Matched by exact name: "tcp_multi_path" or a header that happens to end in "_path" names no file.
bool SingboxJsonUtils::isLocalFileKey(const std::string& key)
{
    static const std::set<std::string> names = {
        "certificate_path", "key_path",   "client_certificate_path", "client_key_path", "config_path",
        "private_key_path", "cache_path",
    };
    return names.count(key) > 0;
}

ReturnResult<bool> SingboxJsonUtils::tryConvert(const QString& content, ProfileImportContext context)
{
    QString error;
    std::optional<Json> value = JsonUtils::parse(content, &error);
    if (!value)
        return ReturnResult<bool>::failure(error);
    return tryJsonConvert(*value, context);
}

ReturnResult<bool> SingboxJsonUtils::tryJsonConvert(Json& value, ProfileImportContext context)
{
    ReturnResult<bool> result;
    if (!value.is_object())
        return result;
    const auto outboundsIt = value.find("outbounds");
    if (outboundsIt == value.end() || !outboundsIt->is_array())
        return result;
    Json& outbounds = *outboundsIt;
    result.formatMatched = true;

    try {
        QStringList usedTags;
        usedTags.reserve(context.profile.servers.size());
        for (const ProxyConfigPtr& server : context.profile.servers)
            usedTags.append(server->tag());
        TagGen tags(usedTags);
        QSet<QString> directTags;
        QSet<QString> blockTags;
        appendOutbounds(outbounds, context, tags, directTags, blockTags);

        context.profile.filterServers();
        if (context.profile.servers.isEmpty()) {
            result.error = ReturnResultError{QStringLiteral("singbox outbounds: No server available")};
            return result;
        }
        const auto route = value.find("route");
        if (context.diversion && route != value.end() && route->is_object())
            singboxReadRouting(*route, directTags, blockTags, context);
    } catch (const std::exception& e) {
        result.error = ReturnResultError{QString::fromUtf8(e.what())};
    }
    return result;
}

void SingboxJsonUtils::appendOutbounds(Json& outbounds, ProfileImportContext& context, TagGen& tags,
                                       QSet<QString>& directTags, QSet<QString>& blockTags)
{
    // An outbound that faults in the first pass is reported once, not again in the second.
    QSet<qsizetype> faulted;
    for (qsizetype i = 0; i < qsizetype(outbounds.size()); ++i) {
        const Json& outbound = outbounds[size_t(i)];
        if (!outbound.is_object())
            continue;
        try {
            const std::optional<QString> type = singboxOptionalText(outbound, "type");
            const std::optional<QString> tag = singboxOptionalText(outbound, "tag");
            if (!type || !tag || type->isEmpty() || tag->isEmpty())
                continue;
            if (*type == QLatin1String("direct"))
                directTags.insert(*tag);
            else if (*type == QLatin1String("block"))
                blockTags.insert(*tag);
        } catch (const std::exception& e) {
            faulted.insert(i);
            context.problems.addException(TransItemText::ofJson(outbound), QString::fromUtf8(e.what()),
                                          singboxItemName(outbound));
        }
    }

    // The servers taken, each with the tag its profile gave it: a detour names that tag.
    QList<SingboxTakenServer> taken;
    for (qsizetype i = 0; i < qsizetype(outbounds.size()); ++i) {
        Json& outbound = outbounds[size_t(i)];
        if (!outbound.is_object() || faulted.contains(i))
            continue;
        try {
            const std::optional<QString> type = singboxOptionalText(outbound, "type");
            const std::optional<QString> tag = singboxOptionalText(outbound, "tag");
            if (!type || type->isEmpty() || singboxSkippedTypes().contains(*type))
                continue;
            // The core requires no tag on an outbound, yet every stored server needs one.
            const QString name = tag && !tag->isEmpty() ? *tag : singboxDefaultName(outbound, *type);
            if (const std::optional<QString> detour = singboxOptionalText(outbound, "detour");
                detour && directTags.contains(*detour))
                outbound.erase("detour");
            if (!singboxAcceptedTypes().contains(*type)) {
                context.problems.addUnsupport(TransItemText::ofJson(outbound),
                                              QStringLiteral("unsupport type [") + *type + ']', name);
                continue;
            }
            if (const std::optional<QString> lacking = ClashToSingbox::unsupportedByCore(*type)) {
                context.problems.addUnsupport(TransItemText::ofJson(outbound), *lacking, name);
                continue;
            }
            if (*type == QLatin1String("wireguard") && !singboxWireGuardHasPeer(outbound)) {
                context.problems.addUnsupport(TransItemText::ofJson(outbound),
                                              QStringLiteral("a WireGuard server without a peer"), name);
                continue;
            }
            singboxDropPathKeys(outbound);
            auto server = std::make_shared<ProxyConfig>();
            server->fromJson(outbound);
            server->setGroupid(context.profile.groupid);
            const QString unique = tags.gen(name);
            server->setTag(unique);
            outbound["tag"] = JsonUtils::toStd(unique);
            context.profile.servers.append(server);
            taken.append({i, tag.value_or(QString()), server});
        } catch (const std::exception& e) {
            context.problems.addException(TransItemText::ofJson(outbound), QString::fromUtf8(e.what()),
                                          singboxItemName(outbound));
        }
    }

    singboxResolveDetours(outbounds, taken, context);
}

QCoro::Task<ReturnResult<bool>> SingboxJsonImporter::tryConvert(QString content, ProfileImportContext context)
{
    co_return co_await ProfileImportWork::run(content.size(),
                                              [&] { return SingboxJsonUtils::tryConvert(content, context); });
}

QCoro::Task<ReturnResult<bool>> SingboxJsonImporter::tryConvertJson(Json& value, ProfileImportContext context)
{
    // The decoded value has no text length; its outbounds stand for it, at a typical size each.
    const auto outbounds = value.is_object() ? value.find("outbounds") : value.end();
    const qsizetype weight =
        outbounds != value.end() && outbounds->is_array() ? qsizetype(outbounds->size()) * 256 : 0;
    co_return co_await ProfileImportWork::run(
        weight, [&] { return SingboxJsonUtils::tryJsonConvert(value, context); });
}
