// Gathering the stored servers and URL-test groups that become the outbounds of a connect.

#include "core/vpn_service.h"

#include "core/config/lean_outbounds.h"
#include "core/config/singbox_config.h"
#include "core/config/singbox_config_builder.h"
#include "foundation/log.h"
#include "foundation/pool_spread.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

namespace {

const QString kDirectOut = QStringLiteral("direct_out");

// A latency text is a measured value only when it reads as a decimal integer; anything else is an
// error text of a failed test.
std::optional<qint64> latencyValue(const QString& latency)
{
    bool ok = false;
    const qint64 value = latency.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Never tested (empty) or tested with success.
bool passesLatencyFilter(bool filter, const QString& latency)
{
    return !filter || latency.isEmpty() || latencyValue(latency).has_value();
}

// Measured servers first, fastest first; the rest keep their store order at the end.
void sortByLatencyInPlace(QList<ProxyConfigPtr>& servers)
{
    QList<std::pair<std::optional<qint64>, ProxyConfigPtr>> keyed;
    keyed.reserve(servers.size());
    for (const auto& server : servers)
        keyed.append({latencyValue(server->latency()), server});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first && b.first)
            return *a.first < *b.first;
        return a.first.has_value() && !b.first.has_value();
    });
    for (qsizetype i = 0; i < keyed.size(); ++i)
        servers[i] = keyed[i].second;
}

// The tags that match a group's pattern, in the order of `tags`. A large store is matched in a few
// pieces spread over the pool, each with its own reading of the pattern.
QStringList tagsMatching(const QStringList& tags, const QString& pattern)
{
    constexpr qsizetype kPiece = 1024;
    const qsizetype pieces = (tags.size() + kPiece - 1) / kPiece;
    if (pieces <= 1)
        return ServerManager::searchTagsIn(tags, pattern);
    std::vector<QStringList> found(static_cast<size_t>(pieces));
    PoolSpread::spread(pieces, [&](qsizetype from, qsizetype to) {
        for (qsizetype piece = from; piece < to; ++piece)
            found[size_t(piece)] = ServerManager::searchTagsIn(tags.mid(piece * kPiece, kPiece), pattern);
    });
    QStringList all;
    for (const QStringList& some : found)
        all += some;
    return all;
}

// Keeps the first servers of `taken` (see `OutboundLists::later`) and moves the others' tags to later.
void takeFirstOnly(QList<ProxyConfigPtr>& taken, TagSet& tags, const VPNService::OutboundLists& lists)
{
    const qsizetype count = taken.size();
    std::vector<bool> chosen(size_t(count), false);
    QList<qsizetype> reached;
    const auto choose = [&](qsizetype i) {
        if (i >= 0 && !chosen[size_t(i)]) {
            chosen[size_t(i)] = true;
            reached.append(i);
        }
    };
    // Built only when a server is looked for by its tag: most profiles name none.
    QHash<QString, qsizetype> index;
    const auto find = [&](const QString& tag) -> qsizetype {
        if (tag.isEmpty() || !tags.contains(tag))
            return -1;
        if (index.isEmpty()) {
            index.reserve(count);
            for (qsizetype i = count - 1; i >= 0; --i)
                index.insert(taken[i]->tag(), i);
        }
        return index.value(tag, -1);
    };
    for (qsizetype i = 0; i < std::min(count, lists.first); ++i)
        choose(i);
    for (const QString& tag : lists.alsoTake)
        choose(find(tag));
    // A server dials through its detour: the detour must be there when the server starts.
    while (!reached.isEmpty()) {
        const Json detour = taken[reached.takeLast()]->rawValue("detour");
        if (detour.is_string())
            choose(find(QString::fromStdString(detour.get<std::string>())));
    }
    QList<ProxyConfigPtr> first;
    TagSet firstTags;
    lists.later->reserve(count - std::min(count, lists.first));
    for (qsizetype i = 0; i < count; ++i) {
        if (chosen[size_t(i)]) {
            first.append(taken[i]);
            firstTags.insert(taken[i]->tag());
        } else {
            lists.later->append(taken[i]->tag());
        }
    }
    taken = std::move(first);
    tags = std::move(firstTags);
}

}  // namespace

void VPNService::getOutboundsWithoutUrltest(TagSet& tags, const OutboundLists* lists, RemarkTags* remarkTags,
                                            bool sortByLatency)
{
    const ServerUse& use = ServerManager::getUse();
    const QSet<QString> disabled(use.disable.cbegin(), use.disable.cend());
    QList<ProxyConfigPtr> taken;
    QStringList serverless;
    qsizetype stored = 0;
    for (const auto& group : ServerManager::getConfig().items) {
        if (group && group->enable)
            stored += group->servers.size();
    }
    tags.reserve(tags.size() + stored + 1);
    if (lists)
        taken.reserve(stored);

    for (const auto& group : ServerManager::getConfig().items) {
        if (!group || !group->enable)
            continue;
        QStringList* groupTags = nullptr;
        for (const auto& server : std::as_const(group->servers)) {
            if (!server || server->tag().isEmpty())
                continue;
            if (server->server().isEmpty()) {
                // A server with nowhere to go (a WireGuard server without a peer) cannot start; the
                // build says which it leaves out.
                if (lists)
                    serverless.append(server->tag());
                continue;
            }
            if (tags.contains(server->tag()) ||
                (!disabled.isEmpty() && disabled.contains(ServerUse::getDisableKey(*server))))
                continue;
            // A raw map is always an object (the record refuses anything else); parsing it here for
            // every server would cost a connect of a large store a second pass.
            if (!server->hasRaw())
                continue;
            tags.insert(server->tag());
            if (lists)
                taken.append(server);
            if (remarkTags) {
                if (!groupTags)
                    groupTags = &(*remarkTags)[ServerManager::getUrltestTagForCustom(group->remark)];
                groupTags->append(server->tag());
            }
        }
    }

    if (lists) {
        if (lists->later && taken.size() > lists->first)
            takeFirstOnly(taken, tags, *lists);
        if (sortByLatency)
            sortByLatencyInPlace(taken);
        if (!lists->outbounds.is_array())
            lists->outbounds = Json::array();
        // A server whose raw map passed the test above always gives a map.
        if (lists->texts) {
            auto leans = LeanOutbounds::takeAll(taken, LeanOutbounds::needsTls());
            lists->texts->reserve(lists->texts->size() + qsizetype(leans.size()));
            for (auto& lean : leans) {
                if (lean) {
                    lists->outbounds.push_back(std::move(lean->map));
                    lists->texts->append(std::move(lean->text));
                }
            }
        } else {
            for (const auto& server : taken) {
                if (auto map = SingboxConfigBuilder::buildOutbound(*server))
                    lists->outbounds.push_back(std::move(*map));
            }
        }
        lists->servers.append(taken);
        if (!serverless.isEmpty()) {
            constexpr qsizetype kNamed = 20;
            QString line = QStringLiteral("servers without an address left out: ") +
                           serverless.mid(0, kNamed).join(QStringLiteral(", "));
            if (serverless.size() > kNamed)
                line += QStringLiteral(" … and %1 more").arg(serverless.size() - kNamed);
            Log::w(line);
        }
    }

    if (tags.isEmpty())
        tags.insert(kDirectOut);
}

TagSet VPNService::getOutboundsForUrltest(const TagSet& tags, const QList<ProxyConfigPtr>& candidates)
{
    const auto& autoSelect = SettingManager::getConfig().auto_select;
    const bool filter = autoSelect.filter;
    const qsizetype limit = autoSelect.limited_num;
    TagSet result;

    if (autoSelect.prioritize_my_fav) {
        for (const auto& fav : ServerManager::getUse().fav) {
            if (fav && !fav->tag().isEmpty() && tags.contains(fav->tag()) &&
                passesLatencyFilter(filter, fav->latency()))
                result.insert(fav->tag());
        }
    }
    if (result.isEmpty()) {
        for (const auto& server : candidates) {
            if (result.size() >= limit)
                break;
            if (passesLatencyFilter(filter, server->latency()))
                result.insert(server->tag());
        }
    }
    if (result.isEmpty()) {
        // Every server failed its last test: keep the selection usable with untested members.
        for (const auto& server : candidates) {
            result.insert(server->tag());
            if (result.size() >= limit)
                break;
        }
    }
    return result;
}

QList<SingboxOutboundUrltest> VPNService::getUrltests(const TagSet& tags, bool includeEmpty, bool prefix)
{
    QList<SingboxOutboundUrltest> result;
    const auto custom = ServerManager::getCustomGroup();
    if (!custom)
        return result;

    for (const auto& group : custom->urltests) {
        SingboxOutboundUrltest urltest;
        urltest.tag = prefix ? ServerManager::getUrltestTagForCustom(group.remark) : group.remark;
        if (tags.contains(urltest.tag))
            continue;
        TagSet members;
        for (const QString& tag : group.tags) {
            if (tags.contains(tag))
                members.insert(tag);
        }
        for (const QString& regex : group.regexs) {
            for (const QString& tag : tagsMatching(tags.list(), regex))
                members.insert(tag);
        }
        if (members.isEmpty() && !includeEmpty)
            continue;
        urltest.outbounds = members.list();
        result.append(std::move(urltest));
    }
    return result;
}
