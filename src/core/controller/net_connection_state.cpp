/*
 * Folds connection messages into groups of similar connections and turns those groups into sorted
 * lists, filter candidates and CSV. A message goes through parseMessage to fold, which updates
 * groups_ from the inbound list and replaces outRows_ with the outbound one. A group holds a
 * sample for each open connection and running sums for the closed ones, so its totals outlive the
 * connections. indexByKey_ maps a key to a position in groups_, so the two must change together.
 * Messages must be folded in the order they came, since speeds compare a message with the one
 * before.
 */
#include "core/controller/net_connection_state.h"

#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "foundation/json_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "stores/server_manager.h"

namespace {

JsonNumber plus(const JsonNumber& a, const JsonNumber& b)
{
    // One real operand makes the whole result real: 2 and 3 give the integer 5, while 2 and 0.5
    // give 2.5.
    if (StatNumber::isInteger(a) && StatNumber::isInteger(b))
        return std::get<qint64>(a) + std::get<qint64>(b);
    return StatNumber::toDouble(a) + StatNumber::toDouble(b);
}

template <class Pick>
JsonNumber sumActive(const NetConnectionStateIn& group, Pick pick)
{
    // Starting from an integer zero keeps a sum of whole counters whole, and gives a group with no
    // open connection a plain 0.
    JsonNumber sum = qint64(0);
    for (auto it = group.active.cbegin(); it != group.active.cend(); ++it)
        sum = plus(sum, pick(it.value()));
    return sum;
}

// The numeric comparators order by the second value minus the first, cut toward zero: values less
// than one apart are equal.
qint64 descending(const JsonNumber& a, const JsonNumber& b)
{
    // A negative result puts a first: a = 500 and b = 200 give -300, so the larger value leads.
    // With a = 5.9 and b = 5.0 the difference of -0.9 is cut to 0, and the two count as equal.
    const JsonNumber diff = StatNumber::minus(b, a);
    return StatNumber::isInteger(diff) ? std::get<qint64>(diff) : qint64(std::get<double>(diff));
}

}  // namespace

// ---- NetConnectionFilter -----------------------------------------------------------------------------

bool NetConnectionFilter::isEmpty() const
{
    return network.isEmpty() && host.isEmpty() && port.isEmpty() && app.isEmpty() && chain.isEmpty() &&
           rule.isEmpty();
}

void NetConnectionFilter::clear()
{
    for (OrderedTextSet* set : {&network, &host, &port, &app, &chain, &rule})
        set->clear();
}

NetConnectionFilter NetConnectionFilter::search(const NetConnectionFilter& options, const QString& text)
{
    if (text.isEmpty())
        return options;
    const QString lower = text.toLower();
    QRegularExpression expression(lower, QRegularExpression::CaseInsensitiveOption);
    const bool validExpression = expression.isValid();
    NetConnectionFilter found;
    // Each source set is paired with the target set of the same facet, so a match in one facet
    // stays out of the others.
    const std::pair<const OrderedTextSet*, OrderedTextSet*> sets[] = {
        {&options.network, &found.network}, {&options.host, &found.host},   {&options.port, &found.port},
        {&options.app, &found.app},         {&options.chain, &found.chain}, {&options.rule, &found.rule}};
    for (const auto& [from, to] : sets)
        for (const QString& candidate : from->values()) {
            const QString value = candidate.toLower();
            // The regular expression is tried only when it compiled; otherwise the substring test
            // alone decides.
            if (value.contains(lower) || (validExpression && expression.match(value).hasMatch()))
                to->insert(candidate);
        }
    return found;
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

JsonNumber NetConnectionStateIn::getDownload() const
{
    // Open samples of 100 and 50 with a closed sum of 30 give 180. Closing a connection moves its
    // last counter from the first part to the second, so the total does not drop.
    return plus(getIdDownload(), closedDownload);
}

JsonNumber NetConnectionStateIn::getUpload() const
{
    return plus(getIdUpload(), closedUpload);
}

JsonNumber NetConnectionStateIn::getIdLastDownload() const
{
    return sumActive(*this, [](const NetConnectionTranffic& t) { return t.lastDownload; });
}

JsonNumber NetConnectionStateIn::getIdLastUpload() const
{
    return sumActive(*this, [](const NetConnectionTranffic& t) { return t.lastUpload; });
}

JsonNumber NetConnectionStateIn::getDownloadDiff() const
{
    // Both sums run over the same open connections. One that closes leaves both at once, so its
    // past traffic cannot turn the difference negative. The result is the amount between two
    // messages, not a rate; elapsedSeconds_ holds the time between them.
    return StatNumber::minus(getIdDownload(), getIdLastDownload());
}

JsonNumber NetConnectionStateIn::getUploadDiff() const
{
    return StatNumber::minus(getIdUpload(), getIdLastUpload());
}

QString NetConnectionStateOut::destinationText() const
{
    // With a domain name known the text reads "name [destination]"; without one it is the bare
    // destination. sortedOutRows orders by this same text.
    return fqdn.isEmpty() ? destination : fqdn + QStringLiteral(" [") + destination + QLatin1Char(']');
}

// ---- NetConnectionsModel -----------------------------------------------------------------------------

NetConnectionsModel::NetConnectionsModel()
    // In UTC: a local time asks the time-zone database on every conversion, thousands per message.
    : now([] { return QDateTime::currentDateTimeUtc(); }),
      tagName([](const QString& tag) { return getTagName(tag); })
{
}

QString NetConnectionsModel::getConnectionInStateKey(const ConnectionIn& c)
{
    const TrackerMetaData& m = c.metadata;
    QString key;
    // The length is only used to reserve the key in one go, as this can run for every connection
    // of a message. A field added to the key below should be counted here too.
    qsizetype length = m.processPath.size() + m.packageName.size() + m.sourceIP.size() + m.host.size() +
                       m.destinationIP.size() + m.network.size();
    for (const QString& tag : c.chains)
        length += tag.size();
    key.reserve(length);
    // These fields and the chain decide which connections share a group. Ports, protocol and rule
    // are left out, so one process reaching the same host on two ports makes one group. The chain
    // goes in as raw tags, not display names, so a change of language does not split a group.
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
    // The names come from the translations current at the call. A tag that none of the tests below
    // recognises is returned unchanged.
    const auto texts = LocaleSettings::instance().translations();
    if (tag == QLatin1String("urltest_out"))
        return texts->outboundRuleMode.urltest();
    if (ServerManager::isUrltestTagForCustom(tag))
        return texts->outboundRuleMode.urltest() + QLatin1Char('[') +
               ServerManager::removeUrltestTagPrefixForCustom(tag) + QLatin1Char(']');
    if (tag == QLatin1String("direct_out"))
        return texts->outboundRuleMode.direct();
    if (tag == QLatin1String("block_out"))
        return texts->outboundRuleMode.block();
    return tag;
}

QString NetConnectionsModel::getChain(const QStringList& names)
{
    if (names.isEmpty())
        return {};
    if (names.size() == 1)
        return names.first();
    // Only the first two names are shown, in reverse: a, b, c gives "b -> a".
    return names[1] + QStringLiteral(" -> ") + names[0];
}

QString NetConnectionsModel::getRule(const QString& rule)
{
    // "x => y" gives "x". A rule with no arrow, or with more than one, is kept whole.
    const QStringList parts = rule.split(QStringLiteral("=>"));
    return parts.size() == 2 ? parts.first().trimmed() : rule;
}

QString NetConnectionsModel::processNameOf(const QString& path)
{
    // The forward slash is tried first, the backslash only if that finds nothing. A separator at
    // position 0 does not count, so "/usr/bin/curl" gives "curl" but "/curl" stays "/curl".
    if (const qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash >= 1)
        return path.mid(slash + 1);
    if (const qsizetype back = path.lastIndexOf(QLatin1Char('\\')); back >= 1)
        return path.mid(back + 1);
    return path;
}

QString NetConnectionsModel::displayHostOf(const QString& host, const QString& destinationIP)
{
    const QString text = host.isEmpty() ? destinationIP : host;
    // A text of 41 or more characters keeps its first and last 20 around the dots. Groups whose
    // shortened texts agree therefore share one host entry in the filter.
    if (text.size() > 40)
        return text.left(20) + QStringLiteral("...") + text.right(20);
    return text;
}

bool NetConnectionsModel::convertConnectionsIn(const QList<ConnectionIn>& connections,
                                               const QStringList& keys)
{
    // Leaving before lastFold_ moves lets the first fold after a pause measure the whole gap. The
    // stored counters also date from before the pause, so traffic and time still cover the same
    // span.
    if (paused)
        return false;
    const QDateTime foldAt = now();
    if (lastFold_.isValid()) {
        // A gap of 1500 ms gives 1.5 seconds. The lower bound also catches a clock that was set
        // back, where the gap is negative. The first fold has nothing to measure from and leaves
        // elapsedSeconds_ as it is.
        const qint64 ms = lastFold_.msecsTo(foldAt);
        // Messages closer than a tenth of a second apart would make any byte a huge speed.
        elapsedSeconds_ = std::max<double>(0.1, double(ms) / 1000.0);
    }
    lastFold_ = foldAt;
    const quint64 round = ++foldRound_;

    // Every connection of the message finds its group and its sample, or makes them; a sample the
    // message does not hold is then closed below. Marking what was seen spares a set of every id.
    const bool keysGiven = keys.size() == connections.size();
    for (qsizetype i = 0; i < connections.size(); ++i) {
        const ConnectionIn& c = connections[i];
        // Given keys are matched by position, so they must come from keysOf for this same list;
        // only their number is checked. With any other number the key is worked out here.
        const QString key = keysGiven ? keys[i] : getConnectionInStateKey(c);
        const auto at = indexByKey_.constFind(key);
        if (at != indexByKey_.cend()) {
            NetConnectionStateIn& group = groups_[at.value()];
            const auto sample = group.active.find(c.id);
            if (sample != group.active.end()) {
                // The old counters must move to the last ones before they are overwritten: with
                // 100 stored and 250 arriving, this gives 100 and 250, a difference of 150. In the
                // other order the difference would be 0.
                sample->lastDownload = sample->download;
                sample->lastUpload = sample->upload;
                sample->download = c.download;
                sample->upload = c.upload;
                sample->seenIn = round;
            } else {
                // The last counters start equal to the current ones, so traffic from before the
                // connection was first seen does not show up as speed. An insert into a quiet
                // group makes it active again.
                group.active.insert(c.id, {c.download, c.upload, c.download, c.upload, round});
            }
            continue;
        }
        NetConnectionStateIn group;
        group.key = key;
        const TrackerMetaData& m = c.metadata;
        // The connection that creates the group supplies its ports, protocol, rule and start.
        // Later connections with the same key add only their counters.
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
        group.end = c.start;
        group.rule = c.rule;
        // The display texts are worked out once and kept, as filtering compares them for every
        // group. Tag names already stored here do not follow a later change of language.
        group.displayHost = displayHostOf(m.host, m.destinationIP);
        group.processName = processNameOf(m.processPath);
        group.chains.reserve(c.chains.size());
        for (const QString& tag : c.chains)
            group.chains.append(tagName(tag));
        group.chainText = getChain(group.chains);
        group.ruleText = getRule(c.rule);
        group.active.insert(c.id, {c.download, c.upload, c.download, c.upload, round});
        // The size is read before the append, so it is the position the new group is about to
        // take.
        indexByKey_.insert(key, int(groups_.size()));
        groups_.append(std::move(group));
    }

    // Closing: a connection the message no longer holds keeps its last counters in the sums. A group
    // that loses its last one goes quiet now.
    bool anyQuiet = false;
    for (NetConnectionStateIn& group : groups_) {
        // Groups that were already quiet are skipped, which keeps their end at the fold where they
        // went quiet.
        if (group.active.isEmpty())
            continue;
        for (auto it = group.active.begin(); it != group.active.end();) {
            if (it->seenIn == round) {
                ++it;
                continue;
            }
            // The counters are saved before erase, which destroys the sample. As erase returns the
            // next position, the loop header does not advance by itself.
            group.closedDownload = plus(group.closedDownload, it->download);
            group.closedUpload = plus(group.closedUpload, it->upload);
            ++group.closedCount;
            it = group.active.erase(it);
        }
        if (group.active.isEmpty()) {
            // The message only shows that the connection is gone, so the end is the time of this
            // fold and not the exact moment of closing.
            group.end = foldAt;
            anyQuiet = true;
        }
    }
    // Only a group going quiet can raise the number prune checks. It must wait until the loop
    // above is done, because it replaces groups_.
    if (anyQuiet)
        prune();
    return true;
}

void NetConnectionsModel::prune()
{
    // Pruning walks and moves every group, so it waits until twice the cap has gathered.
    int quiet = 0;
    for (const NetConnectionStateIn& g : groups_)
        quiet += g.isActive() ? 0 : 1;
    // With a cap of 100, up to 200 quiet groups stay; at 201 the oldest 101 go and 100 remain.
    // Active groups are not counted and are never dropped.
    if (quiet <= 2 * maxInactiveGroups)
        return;
    struct Quiet {
        qint64 endMs;
        int at;
    };
    QList<Quiet> inactive;
    inactive.reserve(quiet);
    for (int i = 0; i < groups_.size(); ++i)
        if (!groups_[i].isActive())
            inactive.append({groups_[i].end.toMSecsSinceEpoch(), i});
    // The groups quiet the longest go first; equal times keep the older group first in line.
    std::stable_sort(inactive.begin(), inactive.end(),
                     [](const Quiet& a, const Quiet& b) { return a.endMs < b.endMs; });
    // Marking by position, rather than following the sorted list, lets the pass below keep the
    // remaining groups in their existing order.
    QList<bool> drop(groups_.size(), false);
    for (int i = 0; i < quiet - maxInactiveGroups; ++i)
        drop[inactive[i].at] = true;
    QList<NetConnectionStateIn> kept;
    QList<NetConnectionStateIn> dropped;
    kept.reserve(groups_.size());
    dropped.reserve(quiet - maxInactiveGroups);
    // Positions shift as groups drop out, so the index is rebuilt from nothing; the size of kept
    // before the append is the group's new position.
    indexByKey_.clear();
    for (int i = 0; i < groups_.size(); ++i) {
        if (drop[i]) {
            dropped.append(std::move(groups_[i]));
            continue;
        }
        indexByKey_.insert(groups_[i].key, int(kept.size()));
        kept.append(std::move(groups_[i]));
    }
    groups_ = std::move(kept);
    // Thousands of groups hold tens of thousands of small blocks: they are freed on a worker, so the
    // fold that pruned them is not held up. Nothing else refers to them any more.
    if (freeOnWorker)
        (void)QtConcurrent::run([gone = std::move(dropped)]() mutable { gone.clear(); });
}

bool NetConnectionsModel::convertConnectionsOut(const QList<ConnectionOut>& connections)
{
    if (paused)
        return false;
    // Outbound rows have no history: each message replaces them all, and a connection it does not
    // list disappears.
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
    // One bad value rejects the whole message, and the part-filled snapshot is dropped. If it were
    // folded, connections missing from the cut-off list would be taken for closed.
    try {
        snapshot.fromJson(*json, true);
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
    return snapshot;
}

QStringList NetConnectionsModel::keysOf(const Connections& snapshot)
{
    QStringList keys;
    // The keys stand in the order of the connections, as convertConnectionsIn requires. Nothing
    // here reads the model's state, so they can be prepared before the fold.
    keys.reserve(snapshot.connections.size());
    for (const ConnectionIn& c : snapshot.connections)
        keys.append(getConnectionInStateKey(c));
    return keys;
}

bool NetConnectionsModel::fold(const Connections& snapshot, const QStringList& keys)
{
    // Both results are stored first, because calling the second conversion directly after || would
    // skip it whenever the first succeeded.
    const bool in = convertConnectionsIn(snapshot.connections, keys);
    const bool out = convertConnectionsOut(snapshot.connectionsOut);
    return in || out;
}

bool NetConnectionsModel::foldMessage(const QString& text, QString* error)
{
    const auto snapshot = parseMessage(text, error);
    // False means either an unreadable message or a paused model; only the first sets the error
    // text.
    return snapshot && fold(*snapshot);
}

QList<const NetConnectionStateIn*> NetConnectionsModel::shown(const NetConnectionFilter& filter,
                                                              ConnectionsSortType sort) const
{
    // The list points into groups_, so it must not be used after the next fold or clear.
    QList<const NetConnectionStateIn*> list;
    list.reserve(groups_.size());
    for (const NetConnectionStateIn& g : groups_) {
        if (!filter.network.isEmpty() && !filter.network.contains(g.network))
            continue;
        if (!filter.host.isEmpty() && !filter.host.contains(g.displayHost))
            continue;
        if (!filter.port.isEmpty() && !filter.port.contains(g.destinationPort))
            continue;
        if (!filter.app.isEmpty() && !filter.app.contains(g.processName))
            continue;
        if (!filter.chain.isEmpty() && !filter.chain.contains(g.chainText))
            continue;
        if (!filter.rule.isEmpty() && !filter.rule.contains(g.ruleText))
            continue;
        list.append(&g);
    }
    sortConnectionIn(list, sort);
    return list;
}

void NetConnectionsModel::sortConnectionIn(QList<const NetConnectionStateIn*>& list, ConnectionsSortType sort)
{
    using G = const NetConnectionStateIn*;
    // The sums are worked out once per group, not once per comparison.
    QHash<G, JsonNumber> values;
    if (sort != ConnectionsSortType::none) {
        values.reserve(list.size());
        for (G g : list) {
            switch (sort) {
                case ConnectionsSortType::downloadSpeed:
                    // The difference can stand in for the speed, since one elapsed time applies to
                    // all groups and dividing by it would not change the order.
                    values.insert(g, g->getDownloadDiff());
                    break;
                case ConnectionsSortType::uploadSpeed:
                    values.insert(g, g->getUploadDiff());
                    break;
                case ConnectionsSortType::download:
                    values.insert(g, g->getDownload());
                    break;
                case ConnectionsSortType::upload:
                    values.insert(g, g->getUpload());
                    break;
                case ConnectionsSortType::none:
                    break;
            }
        }
    }
    const auto less = [&](G a, G b) {
        // Without a sort type the paths run in ascending order; for the others the larger value
        // comes first.
        if (sort == ConnectionsSortType::none)
            return a->processPath < b->processPath;  // code units
        return descending(values.value(a), values.value(b)) < 0;
    };
    // Active groups first, each part in the order's sense.
    const auto firstQuiet =
        std::stable_partition(list.begin(), list.end(), [](G g) { return g->isActive(); });
    // Sorting the two parts separately keeps a quiet group below the active ones however large its
    // total. Equal groups keep the order they came in.
    std::stable_sort(list.begin(), firstQuiet, less);
    std::stable_sort(firstQuiet, list.end(), less);
}

QList<NetConnectionStateOut> NetConnectionsModel::sortedOutRows() const
{
    // The sort works on a copy, so outRows_ keeps the order of the message.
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
    for (const NetConnectionStateIn& g : groups_) {
        // Quiet groups offer their values too, so a filter can still pick out connections that
        // have ended.
        f.network.insert(g.network);
        if (!g.displayHost.isEmpty())
            f.host.insert(g.displayHost);
        f.port.insert(g.destinationPort);
        if (!g.processName.isEmpty())
            f.app.insert(g.processName);
        if (!g.chainText.isEmpty())
            f.chain.insert(g.chainText);
        if (!g.ruleText.isEmpty())
            f.rule.insert(g.ruleText);
    }
    return f;
}

QString NetConnectionsModel::formatAge(qint64 seconds)
{
    // A negative age shows as 0:00:00. Hours are neither padded nor wrapped into days: 3725
    // seconds give 1:02:05 and 90000 give 25:00:00.
    seconds = std::max<qint64>(0, seconds);
    return QString::number(seconds / 3600) + QLatin1Char(':') +
           QStringLiteral("%1").arg((seconds / 60) % 60, 2, 10, QLatin1Char('0')) + QLatin1Char(':') +
           QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

qint64 NetConnectionsModel::ageSeconds(const NetConnectionStateIn& group, const QDateTime& now)
{
    // An active group ages up to the given time, while a quiet one stops at its end. The start is
    // that of its first connection, even when the group was quiet in between.
    return group.start.secsTo(group.isActive() ? now : group.end);
}

QString NetConnectionsModel::csvField(const QString& value)
{
    // Besides separators, quotes and line breaks, a space at either edge forces quoting, so
    // readers that trim bare fields keep it.
    const bool quote = value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('\n')) ||
                       value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('"')) ||
                       value.startsWith(QLatin1Char(' ')) || value.endsWith(QLatin1Char(' '));
    if (!quote)
        return value;
    QString escaped = value;
    // Inner quotes are doubled before the outer pair is added, or that pair would be doubled as
    // well: a"b becomes "a""b".
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

namespace {

QString numberText(const JsonNumber& n)
{
    return StatNumber::isInteger(n) ? QString::number(std::get<qint64>(n))
                                    : QString::number(std::get<double>(n));
}

QString csvTime(const QDateTime& t)
{
    // The Z marks a time held in UTC; a local time carries no mark.
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
           (t.timeSpec() == Qt::UTC ? QStringLiteral("Z") : QString());
}

}  // namespace

QString NetConnectionsModel::toCsv(ConnectionsSortType sort, const QDateTime& now) const
{
    // The export takes every group, quiet ones included, and applies no filter.
    QList<const NetConnectionStateIn*> list;
    list.reserve(groups_.size());
    for (const NetConnectionStateIn& g : groups_)
        list.append(&g);
    sortConnectionIn(list, sort);
    QStringList rows;
    rows.reserve(list.size());
    for (const NetConnectionStateIn* g : list) {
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
        for (const QString& f : fields)
            escaped.append(csvField(f));
        rows.append(escaped.join(QLatin1Char(',')));
    }
    // Line breaks stand only between rows: there is no header row, no break at the end, and no
    // groups give an empty text.
    return rows.join(QStringLiteral("\r\n"));
}

void NetConnectionsModel::clear()
{
    // The index goes together with the groups, since its positions would point at nothing.
    // Resetting lastFold_ keeps the next fold from measuring back to a message from before the
    // clear.
    groups_.clear();
    indexByKey_.clear();
    outRows_.clear();
    lastFold_ = {};
    elapsedSeconds_ = 1.0;
}
