/*
 * Folds each decoded feed message into long-lived groups of inbound connections and a replaced
 * list of outbound rows, then sorts, filters and exports them. A fold finds or makes a group for
 * each connection by its key, marks what it saw with the round number, closes what went unseen,
 * and at times prunes groups that have no open connection. The groups are owned by one list in
 * insertion order; the index, the active list and the quiet line hold bare pointers into it, so
 * whatever frees a group must first take it out of those. Inbound closing has to run before the
 * active list is replaced, because it reads the groups that were open before the message.
 */
#include "core/controller/net_connections_model.h"

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "foundation/json_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "stores/server_manager.h"

namespace {

// Adds one counter, chosen by `pick`, over the open connections; a group with none gives the
// integer 0.
template <class Pick>
JsonNumber sumActive(const NetConnectionStateIn& group, Pick pick)
{
    JsonNumber sum = qint64(0);
    group.active.forEach([&](const NetConnectionTranffic& t) { sum = StatNumber::plus(sum, pick(t)); });
    return sum;
}

// The numeric comparators order by the second value minus the first, cut toward zero: values less
// than one apart are equal.
qint64 descending(const JsonNumber& a, const JsonNumber& b)
{
    // Negative means `a` comes first: for 25 and 10 it is -15, so the larger value leads; for 10
    // and 10.5 the difference 0.5 is cut to 0 and the two tie.
    return StatNumber::truncated(StatNumber::minus(b, a));
}

}  // namespace

// ---- NetConnectionKey --------------------------------------------------------------------------------

NetConnectionKey::NetConnectionKey(QString key) : text(std::move(key)), seed(size_t(QHashSeed::globalSeed()))
{
    // Made in the body because it needs `text` and `seed` already in place. Equality compares the
    // hashes too, so two keys of the same text match only when they were made under the same seed.
    hash = qHash(QStringView(text), seed);
}

size_t qHash(const NetConnectionKey& key, size_t seed)
{
    // The stored hash is valid only for the seed it was made with. A table that asks with another
    // seed gets a fresh hash of the text, so lookups stay right at the price of the saved work.
    return seed == key.seed ? key.hash : qHash(QStringView(key.text), seed);
}

// ---- NetConnectionStateIn ----------------------------------------------------------------------------

JsonNumber NetConnectionStateIn::getIdDownload() const
{
    return sumActive(*this, [](const NetConnectionTranffic& t) { return t.download; });
}

JsonNumber NetConnectionStateIn::getIdUpload() const
{
    return sumActive(*this, [](const NetConnectionTranffic& t) { return t.upload; });
}

// The group's total: the open connections' current counters plus the sums kept for the closed
// ones. Closing moves a connection from the first part to the second.
JsonNumber NetConnectionStateIn::getDownload() const
{
    return StatNumber::plus(getIdDownload(), closedDownload);
}

JsonNumber NetConnectionStateIn::getUpload() const
{
    return StatNumber::plus(getIdUpload(), closedUpload);
}

JsonNumber NetConnectionStateIn::getIdLastDownload() const
{
    return sumActive(*this, [](const NetConnectionTranffic& t) { return t.lastDownload; });
}

JsonNumber NetConnectionStateIn::getIdLastUpload() const
{
    return sumActive(*this, [](const NetConnectionTranffic& t) { return t.lastUpload; });
}

// Growth over the open connections since their previous sample. A new connection has equal current
// and last values, so it adds nothing at first: one that went from 100 to 160 beside a new one at
// 500 gives 660 - 600 = 60. A closed connection leaves both sums, so it cannot make the difference
// negative, and a quiet group gives 0.
JsonNumber NetConnectionStateIn::getDownloadDiff() const
{
    return StatNumber::minus(getIdDownload(), getIdLastDownload());
}

JsonNumber NetConnectionStateIn::getUploadDiff() const
{
    return StatNumber::minus(getIdUpload(), getIdLastUpload());
}

QString NetConnectionStateOut::destinationText() const
{
    return fqdn.isEmpty() ? destination : fqdn + QStringLiteral(" [") + destination + QLatin1Char(']');
}

// ---- NetConnectionsModel -----------------------------------------------------------------------------

NetConnectionsModel::NetConnectionsModel()
    // In UTC: a local time asks the time-zone database on every conversion, thousands per message.
    : now([] { return QDateTime::currentDateTimeUtc(); }),
      tagName([](const QString& tag) { return getTagName(tag); })
{
}

// Ports, protocol and rule are not in the key, so connections that differ only in those share a
// group. The raw tags are used rather than display names, so a change of language does not split a
// group.
QString NetConnectionsModel::getConnectionInStateKey(const ConnectionIn& c)
{
    const TrackerMetaData& m = c.metadata;
    QString key;
    // The exact length is added up first so that the appends fill one allocation; a text added to
    // the key belongs in this sum too.
    qsizetype length = m.processPath.size() + m.packageName.size() + m.sourceIP.size() + m.host.size() +
                       m.destinationIP.size() + m.network.size();
    for (const QString& tag : c.chains)
        length += tag.size();
    key.reserve(length);
    key.append(m.processPath)
        .append(m.packageName)
        .append(m.sourceIP)
        .append(m.host)
        .append(m.destinationIP)
        .append(m.network);
    for (const QString& tag : c.chains)
        key.append(tag);
    return key;
}

QString NetConnectionsModel::getTagName(const QString& tag)
{
    const auto texts = LocaleSettings::instance().translations();
    if (tag == QLatin1String("urltest_out"))
        return texts->outboundRuleMode.urltest();
    // A custom selection tag shows as the automatic-selection name with the rest of the tag in
    // square brackets.
    if (ServerManager::isUrltestTagForCustom(tag))
        return texts->outboundRuleMode.urltest() + QLatin1Char('[') +
               ServerManager::removeUrltestTagPrefixForCustom(tag) + QLatin1Char(']');
    if (tag == QLatin1String("direct_out"))
        return texts->outboundRuleMode.direct();
    if (tag == QLatin1String("block_out"))
        return texts->outboundRuleMode.block();
    // Any other tag is its own display name.
    return tag;
}

QString NetConnectionsModel::getChain(const QStringList& names)
{
    if (names.isEmpty())
        return {};
    if (names.size() == 1)
        return names.first();
    // The list is read backwards and only its first two entries count: "a", "b", "c" gives "b ->
    // a".
    return names[1] + QStringLiteral(" -> ") + names[0];
}

QString NetConnectionsModel::getRule(const QString& rule)
{
    const QStringList parts = rule.split(QStringLiteral("=>"));
    // Only a rule with exactly one "=>" is cut: "port=53 => direct" gives "port=53". With no arrow
    // or several, the rule comes back whole and untrimmed.
    return parts.size() == 2 ? parts.first().trimmed() : rule;
}

QString NetConnectionsModel::processNameOf(const QString& path)
{
    // A separator at position 0 does not count, so "/init" stays whole while "/usr/bin/curl" gives
    // "curl". The backslash is tried only when no slash was found past the first character.
    if (const qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash >= 1)
        return path.mid(slash + 1);
    if (const qsizetype back = path.lastIndexOf(QLatin1Char('\\')); back >= 1)
        return path.mid(back + 1);
    return path;
}

QString NetConnectionsModel::displayHostOf(const QString& host, const QString& destinationIP)
{
    const QString text = host.isEmpty() ? destinationIP : host;
    // Up to 40 characters stay as they are; a longer text keeps its first and last 20 around three
    // dots, 43 in all, so both the start and the domain ending remain readable.
    if (text.size() > 40)
        return text.left(20) + QStringLiteral("...") + text.right(20);
    return text;
}

NetConnectionsModel::~NetConnectionsModel() = default;

// Makes the group, indexes it and appends it to the owning list, but adds no connection: the
// caller must insert the first sample and set the seen marks. Ports, protocol, rule and start are
// those of the connection that opened the group and are not updated by later ones.
NetConnectionStateIn* NetConnectionsModel::makeGroup(const ConnectionIn& c, NetConnectionKey key)
{
    // Held by pointer so that its address stays the same when the owning list grows or is
    // compacted; the index, the active list and the quiet line rely on that.
    auto made = std::make_unique<NetConnectionStateIn>();
    NetConnectionStateIn& group = *made;
    // The text is copied before the next line moves the key away.
    group.key = key.text;
    group.indexKey_ = std::move(key);
    // Serials rise with each append, so the list is sorted by serial, which pruning depends on.
    group.serial_ = nextSerial_++;
    const TrackerMetaData& m = c.metadata;
    group.processPath = m.processPath;
    group.packageName = m.packageName;
    group.protocol = m.protocol;
    group.sourceIP = m.sourceIP;
    group.sourcePort = m.sourcePort;
    group.host = m.host;
    group.destinationIP = m.destinationIP;
    group.destinationPort = m.destinationPort;
    group.network = m.network;
    group.start = c.start;
    // A placeholder until the group goes quiet; the age uses `end` only then.
    group.end = c.start;
    group.rule = c.rule;
    group.displayHost = displayHostOf(m.host, m.destinationIP);
    group.processName = processNameOf(m.processPath);
    // The names and the joined text of a chain are worked out once per fold and shared by the
    // groups that the message opens with the same chain.
    auto chain = chainTexts_.constFind(c.chains);
    if (chain == chainTexts_.cend()) {
        QStringList names;
        names.reserve(c.chains.size());
        for (const QString& tag : c.chains)
            names.append(tagName(tag));
        QString text = getChain(names);
        chain = chainTexts_.insert(c.chains, {std::move(names), std::move(text)});
    }
    group.chains = chain->first;
    group.chainText = chain->second;
    group.ruleText = getRule(c.rule);
    // Taken before the ownership moves into the list, since `made` is empty afterwards.
    NetConnectionStateIn* raw = made.get();
    indexByKey_.insert(raw->indexKey_, raw);
    groups_.push_back({raw->serial_, std::move(made)});
    return raw;
}

bool NetConnectionsModel::convertConnectionsIn(const QList<ConnectionIn>& connections,
                                               const QList<NetConnectionKey>& keys,
                                               const QList<ConnectionClosed>& closed)
{
    // Leaving before the clock is read keeps the time of the last real fold. After a pause the
    // elapsed time therefore spans the whole pause, as the byte differences do, and the speed is
    // the average over it.
    if (paused)
        return false;
    const QDateTime foldAt = now();
    // The first fold has nothing to measure from and leaves the 1 second default. Later, 1500 ms
    // gives 1.5, while 50 ms or a clock set back gives 0.1, so the divisor stays positive.
    if (lastFold_.isValid()) {
        const qint64 ms = lastFold_.msecsTo(foldAt);
        // Messages closer than a tenth of a second apart would make any byte a huge speed.
        elapsedSeconds_ = std::max<double>(0.1, double(ms) / 1000.0);
    }
    lastFold_ = foldAt;
    // Raised before use, so the first round is 1 and cannot be mistaken for the 0 that fresh
    // groups and samples start with.
    const quint64 round = ++foldRound_;

    // Every connection of the message finds its group and its sample, or makes them; a sample the
    // message does not hold is then closed below. Marking what was seen spares a set of every id.
    const bool keysGiven = keys.size() == connections.size();
    touched_.clear();
    touched_.reserve(activeGroups_.size() + 64);
    for (qsizetype i = 0; i < connections.size(); ++i) {
        const ConnectionIn& c = connections[i];
        // Stays empty when keys were given, so no unused key is built and hashed.
        std::optional<NetConnectionKey> made;
        if (!keysGiven)
            made.emplace(getConnectionInStateKey(c));
        const NetConnectionKey& key = keysGiven ? keys[i] : *made;
        // The last counters start equal to the current ones; otherwise all bytes sent before the
        // first sighting would show as speed.
        const NetConnectionTranffic first{c.download, c.upload, c.download, c.upload, round};
        const auto at = indexByKey_.constFind(key);
        if (at == indexByKey_.cend()) {
            NetConnectionStateIn* group = makeGroup(c, key);
            group->active.insert(c.id, first);
            group->seenRound_ = round;
            group->seenCount_ = 1;
            touched_.push_back(group);
            continue;
        }
        NetConnectionStateIn& group = *at.value();
        // The first connection of a group in this round resets its count and lists the group once,
        // however many more follow.
        if (group.seenRound_ != round) {
            group.seenRound_ = round;
            group.seenCount_ = 0;
            touched_.push_back(&group);
            // Must come before a sample is inserted: an empty group is in the quiet line, and one
            // left there after waking could be pruned with open connections.
            if (group.active.isEmpty())
                leaveQuietLine(&group);  // awake again, with its old start
        }
        // The previous counters move to the last ones before the new values overwrite them; the
        // difference is taken between these two.
        if (NetConnectionTranffic* sample = group.active.find(c.id)) {
            sample->lastDownload = sample->download;
            sample->lastUpload = sample->upload;
            sample->download = c.download;
            sample->upload = c.upload;
            // A message that holds one id twice counts it once.
            if (sample->seenIn != round)
                ++group.seenCount_;
            // Set after the test above, which would otherwise find every sample already seen.
            sample->seenIn = round;
        } else {
            group.active.insert(c.id, first);
            ++group.seenCount_;
        }
    }
    // The names depend on the current language, so they are kept for one fold only.
    chainTexts_.clear();
    closeVanished(foldAt, round, closed);
    // Every touched group has an open connection, so this list is exactly the active groups. The
    // old list's storage is reused by the next fold, and it is emptied before pruning so that it
    // keeps no pointer to a freed group.
    std::swap(activeGroups_, touched_);
    touched_.clear();
    // With the default cap of 2000, pruning starts at 4001 quiet groups and drops 2001 of them, so
    // the pass over the list runs seldom rather than on each fold.
    if (quietCount_ > 2 * maxInactiveGroups)
        prune();
    return true;
}

void NetConnectionsModel::closeVanished(const QDateTime& foldAt, quint64 round,
                                        const QList<ConnectionClosed>& closed)
{
    // Closing: a connection the message no longer holds adds its final counters to the sums, or its
    // last ones when the message does not tell them. Only the groups open before this message can lose
    // one, and one whose every open connection was seen has nothing to close. A group that loses its
    // last one goes quiet now.
    QHash<QString, const ConnectionClosed*> finals;
    // Holds pointers into `closed`, which must outlive this call. When an id occurs twice, the
    // later entry wins.
    finals.reserve(closed.size());
    for (const ConnectionClosed& c : closed)
        finals.insert(c.id, &c);
    std::vector<NetConnectionStateIn*> quiet;
    for (NetConnectionStateIn* group : activeGroups_) {
        // The seen count covers distinct ids, new ones included. If a group had A and B and the
        // message holds A and C, three are open and two were seen, so the group is gone through
        // and B is closed.
        if (group->seenRound_ == round && group->seenCount_ == group->active.size())
            continue;
        // Recorded apart from the seen round, because a group that lost everything was not seen in
        // this one, yet its change must show in `changedIn`.
        group->closedIn_ = round;
        // The test also adds to the sums, so it must run exactly once for each sample.
        group->active.removeIf([&](const QString& id, const NetConnectionTranffic& sample) {
            if (sample.seenIn == round)
                return false;
            // The final counters replace the last sample rather than add to it: with a sample of
            // 900 and a final 1000, the closed sum grows by 1000.
            const ConnectionClosed* final = finals.isEmpty() ? nullptr : finals.value(id);
            group->closedDownload =
                StatNumber::plus(group->closedDownload, final ? final->download : sample.download);
            group->closedUpload =
                StatNumber::plus(group->closedUpload, final ? final->upload : sample.upload);
            ++group->closedCount;
            return true;
        });
        if (group->active.isEmpty()) {
            // The time of the fold that missed the connection, not the moment it closed.
            group->end = foldAt;
            quiet.push_back(group);
        }
    }
    // Groups that went quiet together line up in the order they were first seen.
    std::sort(quiet.begin(), quiet.end(), [](const NetConnectionStateIn* a, const NetConnectionStateIn* b) {
        return a->serial_ < b->serial_;
    });
    for (NetConnectionStateIn* group : quiet)
        enterQuietLine(group);
}

// Appends at the tail, so the head is the group quiet the longest. In an empty line the group
// becomes both head and tail. It must not be in the line already, which is not checked here.
void NetConnectionsModel::enterQuietLine(NetConnectionStateIn* group)
{
    group->quietPrev_ = quietLast_;
    group->quietNext_ = nullptr;
    (quietLast_ ? quietLast_->quietNext_ : quietFirst_) = group;
    quietLast_ = group;
    group->inQuietLine_ = true;
    ++quietCount_;
}

// Unlinks a group from any place in the line without a search. Where a neighbour is missing, the
// head or tail pointer takes the change instead.
void NetConnectionsModel::leaveQuietLine(NetConnectionStateIn* group)
{
    // The flag is needed because a group alone in the line has no neighbours either, just like one
    // outside it.
    if (!group->inQuietLine_)
        return;
    (group->quietPrev_ ? group->quietPrev_->quietNext_ : quietFirst_) = group->quietNext_;
    (group->quietNext_ ? group->quietNext_->quietPrev_ : quietLast_) = group->quietPrev_;
    group->quietPrev_ = group->quietNext_ = nullptr;
    group->inQuietLine_ = false;
    --quietCount_;
}

void NetConnectionsModel::prune()
{
    // Pruning waits until twice the cap has gathered, then the groups quiet the longest go: they
    // leave the index one by one and the list in one pass that reads no group.
    std::vector<quint64> gone;
    // The caller has made sure the count is above twice the cap, so the difference is positive.
    gone.reserve(size_t(quietCount_ - maxInactiveGroups));
    while (quietCount_ > maxInactiveGroups) {
        NetConnectionStateIn* group = quietFirst_;
        // Moves the head on and lowers the count, which is what ends the loop.
        leaveQuietLine(group);
        // Done while the group still exists, since its own stored key is what finds the entry.
        indexByKey_.remove(group->indexKey_);
        gone.push_back(group->serial_);
    }
    // The groups were collected in the order they went quiet, which need not be the order they
    // were made in; the single pass below needs rising serials.
    std::sort(gone.begin(), gone.end());
    // Takes over the pruned groups. They are freed on the worker when that is on, else when this
    // function returns.
    std::vector<std::unique_ptr<NetConnectionStateIn>> dropped;
    dropped.reserve(gone.size());
    auto next = gone.cbegin();
    auto kept = groups_.begin();
    for (auto it = groups_.begin(); it != groups_.end(); ++it) {
        // Serials rise along the list, so the sorted serials of the pruned groups are met in order.
        if (next != gone.cend() && it->serial == *next) {
            dropped.push_back(std::move(it->group));
            ++next;
            continue;
        }
        // Slots in front of the first pruned one are already in place. From then on survivors
        // slide down: serials 3, 5, 8, 9 with 5 and 9 gone leave 3, 8.
        if (kept != it)
            *kept = std::move(*it);
        ++kept;
    }
    groups_.erase(kept, groups_.end());
    // Thousands of groups hold tens of thousands of small blocks: they are freed on a worker, so the
    // fold that pruned them is not held up. Nothing else refers to them any more.
    if (freeOnWorker)
        (void)QtConcurrent::run([freed = std::move(dropped)]() mutable { freed.clear(); });
}

// Unlike the inbound side this keeps no history: a connection absent from the message is simply
// gone, and names are looked up afresh.
bool NetConnectionsModel::convertConnectionsOut(const QList<ConnectionOut>& connections)
{
    if (paused)
        return false;
    outRows_.clear();
    outRows_.reserve(connections.size());
    for (const ConnectionOut& c : connections)
        outRows_.append({c.startTime, c.network, c.destination, c.fqdn, tagName(c.outbound)});
    return true;
}

std::optional<Connections> NetConnectionsModel::parseMessage(const QString& text, QString* error)
{
    const auto json = JsonUtils::parse(text);
    if (!json || !json->is_object()) {
        if (error)
            *error = QStringLiteral("the connections message is not a JSON object");
        return std::nullopt;
    }
    Connections snapshot;
    // Fields of the wrong kind make the decoding throw; the half-filled snapshot is then dropped
    // and the exception's text becomes the fault.
    try {
        snapshot.fromJson(*json, true);
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
    return snapshot;
}

QList<NetConnectionKey> NetConnectionsModel::keysOf(const Connections& snapshot)
{
    QList<NetConnectionKey> keys;
    keys.reserve(snapshot.connections.size());
    // One key per connection in the same order, because the fold pairs them by position.
    for (const ConnectionIn& c : snapshot.connections)
        keys.append(NetConnectionKey(getConnectionInStateKey(c)));
    return keys;
}

bool NetConnectionsModel::fold(const Connections& snapshot, const QList<NetConnectionKey>& keys)
{
    // Both results are taken before they are combined; with the calls inside the `||`, a true
    // first one would skip the outbound rows.
    const bool in = convertConnectionsIn(snapshot.connections, keys, snapshot.closedConnections);
    const bool out = convertConnectionsOut(snapshot.connectionsOut);
    return in || out;
}

// No keys are passed on, so the fold builds them itself. False with `error` untouched means the
// model was paused, not that the message was bad.
bool NetConnectionsModel::foldMessage(const QString& text, QString* error)
{
    const auto snapshot = parseMessage(text, error);
    return snapshot && fold(*snapshot);
}

// The pointers lead into the model's own groups, so they hold only until a fold prunes the group
// or `clear` is called.
QList<const NetConnectionStateIn*> NetConnectionsModel::shown(const NetConnectionFilter& filter,
                                                              ConnectionsSortType sort) const
{
    QList<const NetConnectionStateIn*> list;
    list.reserve(qsizetype(groups_.size()));
    for (const NetConnectionStateIn& g : groups())
        if (filter.admits(g))
            list.append(&g);
    sortConnectionIn(list, sort);
    return list;
}

void NetConnectionsModel::sortConnectionIn(QList<const NetConnectionStateIn*>& list, ConnectionsSortType sort)
{
    using G = const NetConnectionStateIn*;
    // Active groups first, each part in the order's sense.
    const auto firstQuiet =
        std::stable_partition(list.begin(), list.end(), [](G g) { return g->isActive(); });
    if (sort == ConnectionsSortType::none) {
        const auto byPath = [](G a, G b) { return a->processPath < b->processPath; };  // code units
        // Stable sorts keep groups with equal paths in the order they came in, so rows do not swap
        // places between redraws.
        std::stable_sort(list.begin(), firstQuiet, byPath);
        std::stable_sort(firstQuiet, list.end(), byPath);
        return;
    }
    // The sums are worked out once per group, not once per comparison, and sorted beside the groups.
    struct Valued {
        JsonNumber value;
        G group;
    };
    // The `none` order has returned above; its case only completes the switch. Quiet groups have a
    // speed of 0, so by speed they keep their incoming order.
    const auto valueOf = [sort](G g) -> JsonNumber {
        switch (sort) {
            case ConnectionsSortType::downloadSpeed:
                return g->getDownloadDiff();
            case ConnectionsSortType::uploadSpeed:
                return g->getUploadDiff();
            case ConnectionsSortType::download:
                return g->getDownload();
            case ConnectionsSortType::upload:
                return g->getUpload();
            case ConnectionsSortType::none:
                break;
        }
        return qint64(0);
    };
    std::vector<Valued> valued;
    valued.reserve(size_t(list.size()));
    // Read through a const view, so that the loop cannot detach the list and leave `firstQuiet`
    // pointing into old storage.
    for (G g : std::as_const(list))
        valued.push_back({valueOf(g), g});
    const auto less = [](const Valued& a, const Valued& b) { return descending(a.value, b.value) < 0; };
    // The values were added in the list's order, so the border between active and quiet lies at
    // the same offset.
    const auto split = valued.begin() + (firstQuiet - list.begin());
    std::stable_sort(valued.begin(), split, less);
    std::stable_sort(split, valued.end(), less);
    for (qsizetype i = 0; i < list.size(); ++i)
        list[i] = valued[size_t(i)].group;
}

QList<NetConnectionStateOut> NetConnectionsModel::sortedOutRows() const
{
    // Sorts a copy, so the stored rows stay in message order; rows with the same text keep that
    // order.
    QList<NetConnectionStateOut> rows = outRows_;
    std::stable_sort(rows.begin(), rows.end(),
                     [](const NetConnectionStateOut& a, const NetConnectionStateOut& b) {
                         return a.destinationText() < b.destinationText();
                     });
    return rows;
}

NetConnectionFilter NetConnectionsModel::filterCandidates() const
{
    NetConnectionFilter f;
    // Quiet groups offer their values too, so a filter can still be set on connections that have
    // ended.
    for (const NetConnectionStateIn& g : groups())
        f.offer(g);
    return f;
}

QString NetConnectionsModel::formatAge(qint64 seconds)
{
    // A start later than the given time would give a negative age; it shows as 0:00:00.
    seconds = std::max<qint64>(0, seconds);
    // Every list row shows one, on every redraw: made in one step.
    char text[32];
    // 3725 seconds gives 1:02:05. Even the largest 64-bit count needs 16 hour digits, 22
    // characters in all, so the text fits and the returned length is the real one.
    const int length =
        std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                      int((seconds / 60) % 60), int(seconds % 60));
    return QString::fromLatin1(text, length);
}

// A group that woke again kept its first start, so its age includes the time it was quiet.
qint64 NetConnectionsModel::ageSeconds(const NetConnectionStateIn& group, const QDateTime& now)
{
    return group.start.secsTo(group.isActive() ? now : group.end);
}

QString NetConnectionsModel::csvField(const QString& value)
{
    // Host names and paths come from outside: a spreadsheet would run a cell that starts like a
    // formula, so such a cell is written as text (a leading apostrophe, inside quotes). A plain number
    // stays a number.
    static const QString formulaStart = QStringLiteral("=+-@");
    bool isNumber = false;
    value.toDouble(&isNumber);
    // "-5" parses as a number and is left alone; "-5+1" does not and is treated as a formula.
    const bool formula = !value.isEmpty() && formulaStart.contains(value.front()) && !isNumber;
    // Separators, line breaks and quotes would break the row apart, and outer spaces may be
    // trimmed by a reader, so these fields are quoted as well.
    const bool quote = formula || value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('\n')) ||
                       value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('"')) ||
                       value.startsWith(QLatin1Char(' ')) || value.endsWith(QLatin1Char(' '));
    if (!quote)
        return value;
    // The apostrophe goes in first, then quotes are doubled, then the whole is wrapped: =A1
    // becomes "'=A1" and a"b becomes "a""b".
    QString escaped = formula ? QLatin1Char('\'') + value : value;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

namespace {

QString numberText(const JsonNumber& n)
{
    // The kind is asked first because `std::get` throws when the number holds the other one.
    return StatNumber::isInteger(n) ? QString::number(std::get<qint64>(n))
                                    : QString::number(std::get<double>(n));
}

// A UTC time is marked with a trailing Z; a time of another kind is written without a zone.
QString csvTime(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
           (t.timeSpec() == Qt::UTC ? QStringLiteral("Z") : QString());
}

}  // namespace

QString NetConnectionsModel::toCsv(ConnectionsSortType sort, const QDateTime& now) const
{
    QList<const NetConnectionStateIn*> list;
    list.reserve(qsizetype(groups_.size()));
    for (const NetConnectionStateIn& g : groups())
        list.append(&g);
    sortConnectionIn(list, sort);
    QStringList rows;
    rows.reserve(list.size());
    for (const NetConnectionStateIn* g : list) {
        // Readers find the columns by position, as no header row is written; upload comes before
        // download.
        const QStringList fields = {g->processPath,
                                    g->packageName,
                                    g->sourceIP,
                                    g->sourcePort,
                                    g->host,
                                    g->destinationIP,
                                    g->destinationPort,
                                    csvTime(g->start),
                                    formatAge(ageSeconds(*g, now)),
                                    g->network,
                                    QString::number(g->activeCount()),
                                    QString::number(g->closedCount),
                                    g->displayHost,
                                    g->processName,
                                    g->chainText,
                                    g->ruleText,
                                    numberText(g->getUpload()),
                                    numberText(g->getDownload())};
        QStringList escaped;
        escaped.reserve(fields.size());
        // Each field is escaped before joining, so a comma inside a value cannot pass for a
        // separator.
        for (const QString& f : fields)
            escaped.append(csvField(f));
        rows.append(escaped.join(QLatin1Char(',')));
    }
    // No line break follows the last row, and a model without groups gives an empty text.
    return rows.join(QStringLiteral("\r\n"));
}

// Frees the groups on the calling thread and drops every pointer to them with it. The round and
// serial counters run on, so a serial is not given out twice, and `paused` stays as it was.
void NetConnectionsModel::clear()
{
    groups_.clear();
    indexByKey_.clear();
    activeGroups_.clear();
    touched_.clear();
    quietFirst_ = quietLast_ = nullptr;
    quietCount_ = 0;
    outRows_.clear();
    // An invalid time makes the next fold count as the first, with the 1 second default.
    lastFold_ = {};
    elapsedSeconds_ = 1.0;
}
