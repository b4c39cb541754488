/*
 * Works out which rows a server selection list shows and how a multi-selection changes, without
 * touching any widget. build walks the stored groups and emits flat rows: head rows first, then
 * each enabled group's title and, if it is opened or a search is on, its contents. The rows of the
 * custom group need servers and groups that fillUrltestCache collects beforehand, and
 * showsCustomRows tells whether they are needed at all. Sorting, hiding, recommending and group
 * ticking all judge a server through latencyKindOf, so they agree on what counts as failed.
 */
#include "screens/home/server_select_list.h"

#include <QMap>
#include <algorithm>
#include <exception>

#include "core/vpn_service.h"
#include "foundation/log.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"

namespace {

const QString kSelectListUrltestWord = QStringLiteral("urltest");

ServerSelectRow selectPseudoRow(ServerSelectPseudo pseudo, ProxyConfigPtr server)
{
    ServerSelectRow row;
    row.kind = ServerSelectRowKind::pseudo;
    row.pseudo = pseudo;
    row.server = std::move(server);
    return row;
}

ServerSelectRow selectSectionRow(ServerSelectSection section)
{
    ServerSelectRow row;
    row.kind = ServerSelectRowKind::sectionTitle;
    row.section = section;
    return row;
}

// The number is the one-based position that the caller wants shown; it is not derived from the
// server.
ServerSelectRow selectServerRow(ProxyConfigPtr server, ServerConfigGroupItemPtr group, int number)
{
    ServerSelectRow row;
    row.kind = ServerSelectRowKind::server;
    row.server = std::move(server);
    row.group = std::move(group);
    row.number = number;
    return row;
}

// Recent and favourite entries are copies: each shows the live server of its profile, so its latency is
// current. Entries whose profile or tag is gone are left out and their numbers leave a gap.
void appendSavedSelectRows(QList<ServerSelectRow>& rows, const QList<ProxyConfigPtr>& saved)
{
    for (int i = 0; i < saved.size(); ++i) {
        const ProxyConfigPtr& entry = saved[i];
        if (!entry)
            continue;
        // The saved copy serves only as a pair of group id and tag for the lookup. A profile that
        // is switched off hides its entries here without removing them from the saved list.
        const auto group = ServerManager::getByGroupId(entry->groupid());
        if (!group || !group->enable)
            continue;
        // With three saved entries of which the second is gone, the rows are numbered 1 and 3.
        const auto live = group->getByTag(entry->tag());
        if (live)
            rows.append(selectServerRow(live, group, i + 1));
    }
}

}  // namespace

// The latency text holds three states: empty is untested, a whole number is a delay, and anything
// else is the message of a failed test. "120" gives a delay of 120, "timeout" a failure. delayMs
// may be null and is written only for a delay, so callers set their variable first.
LatencyKind latencyKindOf(const QString& latency, qint64* delayMs)
{
    if (latency.isEmpty())
        return LatencyKind::untested;
    bool whole = false;
    const qint64 value = latency.toLongLong(&whole);
    if (!whole)
        return LatencyKind::failed;
    if (delayMs)
        *delayMs = value;
    return LatencyKind::delay;
}

QList<ProxyConfigPtr> ServerSelectList::shownServers(const ServerConfigGroupItem& group, bool hideInvalid,
                                                     bool sort)
{
    // While tests of this group are queued the stored order is kept with nothing hidden, so rows
    // neither jump nor vanish as results come in.
    if (!group.groupTestQueue.isEmpty())
        return group.servers;
    if (!hideInvalid && !sort)
        return group.servers;
    QList<std::pair<qint64, ProxyConfigPtr>> delays;
    QList<ProxyConfigPtr> untested;
    QList<ProxyConfigPtr> failed;
    QList<ProxyConfigPtr> kept;
    for (const auto& server : std::as_const(group.servers)) {
        qint64 delay = 0;
        const LatencyKind kind = latencyKindOf(server->latency(), &delay);
        if (kind == LatencyKind::failed && hideInvalid)
            continue;
        // Hiding without sorting keeps the stored order of the servers that remain.
        if (!sort) {
            kept.append(server);
            continue;
        }
        if (kind == LatencyKind::delay)
            delays.append({delay, server});
        else if (kind == LatencyKind::untested)
            untested.append(server);
        else
            failed.append(server);
    }
    if (!sort)
        return kept;
    // A stable sort keeps servers with equal delays in their stored order. For 300, failed,
    // untested, 120 the result is 120, 300, untested, failed, and the failed one is missing if
    // invalid servers are hidden.
    std::stable_sort(delays.begin(), delays.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    kept.reserve(delays.size() + untested.size() + failed.size());
    for (const auto& entry : delays)
        kept.append(entry.second);
    kept.append(untested);
    kept.append(failed);
    return kept;
}

void ServerSelectList::fillUrltestCache(QHash<QString, ProxyConfigPtr>& members,
                                        QList<SingboxOutboundUrltest>& groups)
{
    // Anything in either container counts as a filled cache, so to refresh it the caller must
    // empty both.
    if (!members.isEmpty() || !groups.isEmpty())
        return;
    // The usable servers by the core's own rule (enabled profile, a tag and an address, not switched off,
    // the first of each tag, read from an outbound map), gathered here in one pass: the core's gathering
    // would also build every server's outbound only for it to be dropped.
    TagSet tags;
    const QStringList& disabledKeys = ServerManager::getUse().disable;
    // A set, because the lookup below runs for each usable server and a search through the list
    // would repeat its whole length each time.
    const QSet<QString> disabled(disabledKeys.cbegin(), disabledKeys.cend());
    for (const auto& group : ServerManager::getConfig().items) {
        if (!group->enable)
            continue;
        // The const view keeps the loop from detaching the implicitly shared list, which would
        // copy it.
        for (const auto& server : std::as_const(group->servers)) {
            if (server->tag().isEmpty() || server->server().isEmpty() || !server->hasRaw() ||
                members.contains(server->tag()))
                continue;
            if (!disabled.isEmpty() && disabled.contains(ServerUse::getDisableKey(*server)))
                continue;
            // A tag is claimed only once its server has passed all the checks, so a switched-off
            // server does not block a usable one with the same tag in a later profile.
            members.insert(server->tag(), server);
            tags.insert(server->tag());
        }
    }
    // Built from exactly the tags gathered above, so this call must come after the loop.
    groups = VPNService::getUrltests(tags, true, false);
}

// Lets a caller skip the cache when no custom rows would appear. It mirrors the conditions in
// build and appendCustomGroupRows and must change along with them.
bool ServerSelectList::showsCustomRows(const ServerSelectListInput& input, const GroupExpansion& expandGroup)
{
    if (input.multi || !input.single.showCustomGroup)
        return false;
    const auto custom = ServerManager::getCustomGroup();
    // A search opens the group whatever its stored expansion, just as it does when the rows are
    // built.
    return custom && custom->enable &&
           (!input.searchText.isEmpty() ||
            expandGroup.contains(QString::fromLatin1(ServerConfig::kCustomGroupId)));
}

// Gives the lowest measured delay and the share of members with a delay. Members at 120, untested,
// failed and 85 give "85" and "2/4".
std::pair<QString, QString> ServerSelectList::customUrltestFigures(
    const SingboxOutboundUrltest& group, const QHash<QString, ProxyConfigPtr>& members)
{
    std::optional<qint64> lowest;
    int measured = 0;
    for (const QString& tag : group.outbounds) {
        const auto member = members.value(tag);
        // A tag without a usable server is skipped here but still counts in the total, which is
        // the length of the group's own list.
        if (!member)
            continue;
        qint64 delay = 0;
        if (latencyKindOf(member->latency(), &delay) != LatencyKind::delay)
            continue;
        ++measured;
        if (!lowest || delay < *lowest)
            lowest = delay;
    }
    // A lowest delay of 10000 or more is shown as no latency, though its member still counts as
    // measured: a single member at 12000 gives an empty text and "1/1".
    const QString latency = lowest && *lowest < 10000 ? QString::number(*lowest) : QString();
    return {latency, QStringLiteral("%1/%2").arg(measured).arg(group.outbounds.size())};
}

namespace {

// The rows above the groups: in single select the pseudo servers and, without a search, the
// recommended, recent and favourite sections; in multi-select the saved search words.
void appendHeadRows(QList<ServerSelectRow>& rows, const ServerSelectListInput& input, bool searching)
{
    const auto& ui = SettingManager::getConfig().ui_screen;
    const ServerUse& use = ServerManager::getUse();
    if (input.multi) {
        // Leaves early so that no section title stands above an empty list.
        if (use.server_select_search_select.isEmpty())
            return;
        rows.append(selectSectionRow(ServerSelectSection::candidateWords));
        for (const QString& word : use.server_select_search_select) {
            ServerSelectRow row;
            row.kind = ServerSelectRowKind::candidateWord;
            row.text = word;
            rows.append(row);
        }
        // Multi-select has no pseudo servers and no recommended, recent or favourite sections.
        return;
    }
    const auto& single = input.single;
    if (single.showNone)
        rows.append(selectPseudoRow(ServerSelectPseudo::none, ServerManager::getNone()));
    if (single.showCurrentSelected)
        rows.append(
            selectPseudoRow(ServerSelectPseudo::currentSelected, ServerManager::getByCurrentSelected()));
    if (single.showUrltest)
        rows.append(selectPseudoRow(ServerSelectPseudo::urltest, ServerManager::getUrltest()));
    if (single.showDirect)
        rows.append(selectPseudoRow(ServerSelectPseudo::direct, ServerManager::getDirect()));
    if (single.showBlock)
        rows.append(selectPseudoRow(ServerSelectPseudo::block, ServerManager::getBlock()));
    if (searching)
        return;
    if (single.showRecommend && !ui.select_server_hide_recommand && !input.recommended.isEmpty()) {
        rows.append(selectSectionRow(ServerSelectSection::recommended));
        for (int i = 0; i < input.recommended.size(); ++i) {
            const auto& server = input.recommended[i];
            // The entries are dereferenced without a check, so input.recommended must not contain
            // null; loadRecommend fills its list from servers it has already read.
            rows.append(selectServerRow(server, ServerManager::getByGroupId(server->groupid()), i + 1));
        }
    }
    if (single.showRecent && !ui.select_server_hide_recent && !use.recent.isEmpty()) {
        rows.append(selectSectionRow(ServerSelectSection::recent));
        appendSavedSelectRows(rows, use.recent);
    }
    if (single.showMyFav && !ui.select_server_hide_fav && !use.fav.isEmpty()) {
        rows.append(selectSectionRow(ServerSelectSection::fav));
        appendSavedSelectRows(rows, use.fav);
    }
}

// The custom group's title (single select only) and, once opened or searched, its automatic-selection
// groups with their figures.
void appendCustomGroupRows(QList<ServerSelectRow>& rows, const ServerSelectListInput& input,
                           const ServerConfigGroupItemPtr& group, const GroupExpansion& expandGroup,
                           bool searching)
{
    if (input.multi || !input.single.showCustomGroup)
        return;
    ServerSelectRow title;
    title.kind = ServerSelectRowKind::groupTitle;
    title.group = group;
    title.customGroup = true;
    // Until the rows were first shown the groups are counted as stored.
    title.replaceCount = int(input.urltestCacheReady ? input.customUrltests.size() : group->urltests.size());
    rows.append(title);
    // The title is already in the list, so a closed group still shows its name and count.
    if (!searching && !expandGroup.contains(group->groupid))
        return;
    QString lastError;
    int number = 0;
    for (const auto& urltest : input.customUrltests) {
        // The try sits inside the loop so that one group that throws loses just its own row and
        // the others still appear.
        try {
            // A search that is part of the word "urltest", such as "url", keeps all the groups;
            // any other text has to match the group's own tag.
            if (searching && !kSelectListUrltestWord.contains(input.searchText) &&
                ServerManager::searchTagsIn({urltest.tag}, input.searchText).isEmpty())
                continue;
            const auto [latency, count] =
                ServerSelectList::customUrltestFigures(urltest, input.urltestMembers);
            ServerSelectRow row;
            row.kind = ServerSelectRowKind::customUrltest;
            // The row carries a server like other rows do, so the group's lowest delay travels as
            // that server's latency and the member count goes into the row's text.
            row.server = ServerManager::getUrltest(urltest.tag);
            row.server->setLatency(latency);
            row.group = group;
            row.text = count;
            // Raised only for rows that are really added, so the numbers stay consecutive when a
            // search or an error leaves groups out.
            row.number = ++number;
            rows.append(row);
        } catch (const std::exception& error) {
            lastError = QString::fromUtf8(error.what());
        }
    }
    // Logged once after the loop and only for the last error, which keeps a list that is rebuilt
    // often from flooding the log.
    if (!lastError.isEmpty())
        Log::w(QStringLiteral("ServerSelectScreen ") + lastError);
}

// A profile's title, its traffic row (single select) and, once opened or searched, its servers as the
// list shows them.
void appendProfileRows(QList<ServerSelectRow>& rows, const ServerSelectListInput& input,
                       const ServerConfigGroupItemPtr& group, const GroupExpansion& expandGroup,
                       bool searching)
{
    const auto& ui = SettingManager::getConfig().ui_screen;
    ServerSelectRow title;
    title.kind = ServerSelectRowKind::groupTitle;
    title.group = group;
    rows.append(title);
    if (!input.multi && input.single.showGroupTraffic && group->traffic) {
        ServerSelectRow traffic;
        traffic.kind = ServerSelectRowKind::groupTraffic;
        traffic.group = group;
        rows.append(traffic);
    }
    if (!searching && !expandGroup.contains(group->groupid))
        return;
    // Hiding and sorting come first and the search then works on the result, so a search does not
    // bring back servers hidden as invalid.
    QList<ProxyConfigPtr> shown = ServerSelectList::shownServers(*group, ui.hide_invalid_server_select_server,
                                                                 ui.sort_server_select_server);
    if (searching)
        shown = ServerManager::searchIn(shown, input.searchText);
    rows.reserve(rows.size() + shown.size());
    // Numbers follow the order on screen, not the stored one, so sorting or searching numbers the
    // servers anew from 1.
    for (int i = 0; i < shown.size(); ++i)
        rows.append(selectServerRow(shown[i], group, i + 1));
}

}  // namespace

// Produces the whole list anew on each call. expandGroup is changed as well as read, because
// groups that cannot be shown are dropped from it.
QList<ServerSelectRow> ServerSelectList::build(const ServerSelectListInput& input,
                                               GroupExpansion& expandGroup)
{
    QList<ServerSelectRow> rows;
    const bool searching = !input.searchText.isEmpty();
    appendHeadRows(rows, input, searching);
    const QString customId = QString::fromLatin1(ServerConfig::kCustomGroupId);
    for (const auto& group : ServerManager::getConfig().items) {
        const bool custom = group->groupid == customId;
        // The custom group may have no servers, since its content is the automatic-selection
        // groups. Forgetting the expansion means that a profile that is enabled or filled again
        // later starts closed.
        if (!group->enable || (!custom && group->servers.isEmpty())) {
            expandGroup.remove(group->groupid);
            continue;
        }
        if (custom)
            appendCustomGroupRows(rows, input, group, expandGroup, searching);
        else
            appendProfileRows(rows, input, group, expandGroup, searching);
    }
    return rows;
}

// Picks up to three of the fastest measured servers across all enabled groups; untested and failed
// ones do not take part.
QList<ProxyConfigPtr> ServerSelectList::loadRecommend(bool enabled)
{
    QList<ProxyConfigPtr> recommended;
    if (!enabled)
        return recommended;
    // The map orders its entries by delay while they are inserted. It holds one server per delay,
    // so of several with the same value the one visited last stays.
    QMap<qint64, ProxyConfigPtr> byLatency;
    for (const auto& group : ServerManager::getConfig().items) {
        if (!group->enable)
            continue;
        for (const auto& server : std::as_const(group->servers)) {
            qint64 delay = 0;
            if (latencyKindOf(server->latency(), &delay) == LatencyKind::delay)
                byLatency.insert(delay, server);
        }
    }
    const QStringList& disabled = ServerManager::getUse().disable;
    // Disabled servers are passed over without using up a place: with delays 50, 80, 90 and 120
    // and the 80 disabled, the result is 50, 90 and 120.
    for (auto it = byLatency.cbegin(); it != byLatency.cend() && recommended.size() < 3; ++it) {
        if (disabled.contains(ServerUse::getDisableKey(*it.value())))
            continue;
        recommended.append(it.value());
    }
    return recommended;
}

bool ServerSelectList::isSelected(const QList<ProxyConfigPtr>& selected, const ProxyConfig& server)
{
    // Compares the configs themselves and not the pointers, so a copy loaded from elsewhere still
    // counts as selected.
    return std::any_of(selected.cbegin(), selected.cend(),
                       [&](const ProxyConfigPtr& entry) { return entry && *entry == server; });
}

// Removes the first entry equal to the server, or appends the server if there is none; a null
// server changes nothing.
void ServerSelectList::toggleServer(QList<ProxyConfigPtr>& selected, const ProxyConfigPtr& server)
{
    if (!server)
        return;
    for (qsizetype i = 0; i < selected.size(); ++i) {
        if (selected[i] && *selected[i] == *server) {
            // Returns straight after the removal, because the indexes behind it have shifted.
            selected.removeAt(i);
            return;
        }
    }
    selected.append(server);
}

// One selected server is enough to tick the group, so a tick does not mean that the whole group is
// selected.
bool ServerSelectList::groupTicked(const QList<ProxyConfigPtr>& selected, const ServerConfigGroupItem& group)
{
    return std::any_of(group.servers.cbegin(), group.servers.cend(),
                       [&](const ProxyConfigPtr& server) { return isSelected(selected, *server); });
}

// A ticked group is cleared completely, even if only some of its servers were selected. Otherwise
// a search adds its matches, and without one the servers that have not failed are added.
void ServerSelectList::toggleGroup(QList<ProxyConfigPtr>& selected, const ServerConfigGroupItem& group,
                                   const QString& searchText)
{
    const auto removeGroup = [&] {
        for (const auto& server : std::as_const(group.servers)) {
            for (qsizetype i = 0; i < selected.size(); ++i) {
                // Matches the same object or one that isSame accepts, which is a different test
                // from the equality behind groupTicked. Each server of the group removes at most
                // one entry, and the loop stops there since the indexes have moved.
                if (selected[i] && (selected[i] == server || selected[i]->isSame(*server))) {
                    selected.removeAt(i);
                    break;
                }
            }
        }
    };
    if (groupTicked(selected, group)) {
        removeGroup();
        return;
    }
    if (!searchText.isEmpty()) {
        // Entries that isSame accepts can remain even though the group is not ticked; clearing
        // them first keeps them from standing beside the matches added next.
        removeGroup();
        selected.append(ServerManager::searchIn(group.servers, searchText));
        return;
    }
    for (const auto& server : std::as_const(group.servers)) {
        // Untested servers are included: with latencies "90", empty and "timeout" the first two
        // are added.
        if (latencyKindOf(server->latency()) != LatencyKind::failed)
            selected.append(server);
    }
}

void ServerSelectList::sortKeywords(QStringList& keywords)
{
    // QString compares by character code here, so capital letters sort before small ones and the
    // order does not depend on the locale.
    std::sort(keywords.begin(), keywords.end());
}

// Renames the word in the custom groups' expressions, or removes it when there is no replacement,
// and tells whether anything changed.
bool ServerSelectList::carryKeywordIntoUrltests(const QString& word,
                                                const std::optional<QString>& replacement)
{
    const auto custom = ServerManager::getCustomGroup();
    if (!custom)
        return false;
    bool changed = false;
    for (auto& urltest : custom->urltests) {
        if (replacement) {
            for (QString& regex : urltest.regexs) {
                // Only an expression that equals the word as a whole is touched: renaming "HK"
                // leaves "HK|JP" as it is.
                if (regex == word) {
                    regex = *replacement;
                    changed = true;
                }
            }
        } else if (urltest.regexs.removeAll(word) > 0) {
            changed = true;
        }
    }
    // A disabled custom group is still updated, but it does not mark the configuration as changed.
    if (changed && custom->enable)
        ServerManager::setDirty(true);
    return changed;
}
