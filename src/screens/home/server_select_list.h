#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/config/singbox_config.h"
#include "screens/home/home_routes.h"
#include "stores/server_config.h"
#include "ui/group_expansion.h"

// What one row of the server selection list shows. The list is rebuilt from the stores on every change
// of its shape; the rows carry records, never copies, so a latency that changes between two rebuilds
// shows at the next repaint.
enum class ServerSelectRowKind {
    pseudo,
    sectionTitle,
    server,
    groupTitle,
    groupTraffic,
    customUrltest,
    candidateWord
};
enum class ServerSelectPseudo { none, currentSelected, urltest, direct, block };
enum class ServerSelectSection { recommended, recent, fav, candidateWords };

struct ServerSelectRow {
    ServerSelectRowKind kind = ServerSelectRowKind::server;
    // The position shown in a server row, from 1.
    std::optional<int> number;
    // Server, pseudo and custom automatic-selection rows.
    ProxyConfigPtr server;
    // Group rows; for a server row of a profile, its profile.
    ServerConfigGroupItemPtr group;
    ServerSelectPseudo pseudo = ServerSelectPseudo::none;
    ServerSelectSection section = ServerSelectSection::recommended;
    // Candidate word, or the "n/m" count of a custom automatic-selection row.
    QString text;
    // Group titles: the shown count replaces the number of servers (the custom automatic-selection group).
    std::optional<int> replaceCount;
    bool customGroup = false;

    bool operator==(const ServerSelectRow&) const = default;
};

// The latency text of a server: empty is untested, a whole number is a delay, anything else an error.
enum class LatencyKind { untested, delay, failed };
LatencyKind latencyKindOf(const QString& latency, qint64* delayMs = nullptr);

// Everything the list depends on besides the stores; the screen keeps it.
struct ServerSelectListInput {
    bool multi = false;
    ServerSelectScreenSingleSelectedOption single;
    // Lower-cased by the field, kept as is when picked from the keyword list.
    QString searchText;
    QList<ProxyConfigPtr> recommended;
    // The custom automatic-selection cache: every usable server by tag, and the groups over them. It is
    // filled the first time the custom rows are shown (`urltestCacheReady`).
    QHash<QString, ProxyConfigPtr> urltestMembers;
    QList<SingboxOutboundUrltest> customUrltests;
    bool urltestCacheReady = false;
};

// The building of the list, kept free of widgets so that it can be measured and tested on its own.
class ServerSelectList {
public:
    // The rows for the current stores and settings. Groups that are skipped (disabled, or empty and not
    // the custom group) leave `expandGroup`.
    static QList<ServerSelectRow> build(const ServerSelectListInput& input, GroupExpansion& expandGroup);
    // At most three servers with the lowest whole-number latencies, one per latency value.
    static QList<ProxyConfigPtr> loadRecommend(bool enabled);
    // The servers of one group in the order the list shows them (before the search).
    static QList<ProxyConfigPtr> shownServers(const ServerConfigGroupItem& group, bool hideInvalid,
                                              bool sort);
    // Fills the custom automatic-selection cache when both halves are empty.
    static void fillUrltestCache(QHash<QString, ProxyConfigPtr>& members,
                                 QList<SingboxOutboundUrltest>& groups);
    // Whether a list for this input shows the custom automatic-selection rows, and so needs the cache.
    static bool showsCustomRows(const ServerSelectListInput& input, const GroupExpansion& expandGroup);
    // The lowest whole-number latency below 10000 among a custom group's outbounds, and its "n/m" count.
    static std::pair<QString, QString> customUrltestFigures(const SingboxOutboundUrltest& group,
                                                            const QHash<QString, ProxyConfigPtr>& members);

    // ---- multi-select ----
    static bool isSelected(const QList<ProxyConfigPtr>& selected, const ProxyConfig& server);
    static void toggleServer(QList<ProxyConfigPtr>& selected, const ProxyConfigPtr& server);
    static bool groupTicked(const QList<ProxyConfigPtr>& selected, const ServerConfigGroupItem& group);
    // Ticks or unticks a whole group (every server of it, not only those shown).
    static void toggleGroup(QList<ProxyConfigPtr>& selected, const ServerConfigGroupItem& group,
                            const QString& searchText);

    // ---- keywords ----
    // The saved keywords in code-unit order, in place.
    static void sortKeywords(QStringList& keywords);
    // Replaces (or, with no new text, removes) the regular expression `word` in every custom
    // automatic-selection group; answers whether any changed.
    static bool carryKeywordIntoUrltests(const QString& word, const std::optional<QString>& replacement);
};
