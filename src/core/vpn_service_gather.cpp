// Gathering the stored servers and URL-test groups that become the outbounds of a connect.

#include "core/vpn_service.h"

#include "core/config/lean_outbounds.h"
#include "core/config/singbox_config.h"
#include "core/config/singbox_config_builder.h"
#include "foundation/log.h"
#include "foundation/pool_spread.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"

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

// A staged build's first servers (see `OutboundLists::leftForLater`) gain the servers they name or dial
// through: the first usable server of that tag in the enabled profiles.
void takeAlsoNamed(QList<ProxyConfigPtr>& taken, TagSet& tags, const VPNService::OutboundLists& lists,
                   const QSet<QString>& disabled)
{
    QList<qsizetype> reached;
    for (qsizetype i = 0; i < taken.size(); ++i)
        reached.append(i);
    const auto pull = [&](const QString& tag) {
        if (tag.isEmpty() || tags.contains(tag))
            return;
        for (const auto& group : ServerManager::getConfig().items) {
            if (!group || !group->enable)
                continue;
            const ProxyConfigPtr server = group->getByTag(tag);
            if (!server || server->server().isEmpty() || !server->hasRaw() ||
                (!disabled.isEmpty() && disabled.contains(ServerUse::getDisableKey(*server))))
                continue;
            tags.insert(tag);
            taken.append(server);
            reached.append(taken.size() - 1);
            return;
        }
    };
    for (const QString& tag : lists.alsoTake)
        pull(tag);
    // A server dials through its detour: the detour must be there when the server starts.
    while (!reached.isEmpty()) {
        const Json detour = taken[reached.takeLast()]->rawValue("detour");
        if (detour.is_string())
            pull(QString::fromStdString(detour.get<std::string>()));
    }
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
    // A staged build stops at its first servers: a start with a few does not wait for a look at each.
    const bool staged = lists && lists->leftForLater;
    tags.reserve(tags.size() + (staged ? std::min(stored, lists->first) : stored) + 1);
    if (lists)
        taken.reserve(staged ? std::min(stored, lists->first) : stored);

    for (const auto& group : ServerManager::getConfig().items) {
        if (!group || !group->enable)
            continue;
        if (staged && *lists->leftForLater)
            break;
        QStringList* groupTags = nullptr;
        for (const auto& server : std::as_const(group->servers)) {
            if (staged && taken.size() >= lists->first) {
                *lists->leftForLater = true;
                break;
            }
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
        if (staged && *lists->leftForLater)
            takeAlsoNamed(taken, tags, *lists, disabled);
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
