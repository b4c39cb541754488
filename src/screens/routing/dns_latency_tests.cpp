/*
 * Measures DNS servers in two separate queues, keeps the latencies in two static lists and turns
 * them into the DNS server settings. testAll clears the lists and calls testConnectLatency, which
 * creates a queue or adds to the one in its slot; each task runs measure, which stores
 * milliseconds or an error text through setLatency. A filled slot is what counts as a test under
 * way, and dropQueue empties it. Both queues write to the same two lists, so testAll on one also
 * wipes what the other has measured.
 */
#include "screens/routing/dns_latency_tests.h"

#include <QCoreApplication>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "core/vpn_service.h"
#include "foundation/network_utils.h"
#include "foundation/parallel_task_queue.h"
#include "settings_kit/setting_fields.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"

namespace {

using Results = DnsLatencyTests::Results;

const QString kLocalDns = QStringLiteral("local");
const QString kDhcpDns = QStringLiteral("dhcp://auto");
constexpr int kMostPerList = 10;

// These two are not server URLs, so they bypass the URL checks of the pickers, and measure times
// them directly only.
bool localOrDhcp(const QString& url)
{
    return url == kLocalDns || url == kDhcpDns;
}

struct LatencyQueue {
    std::unique_ptr<ParallelTaskQueue<QString>> tasks;
    QString outboundTag;
    std::function<void()> onFinished;
};

// Returns the slot itself, so callers can fill it or move the queue out. An empty pointer means no
// test.
std::shared_ptr<LatencyQueue>& queueSlot(DnsLatencyTests::Queue which)
{
    static std::shared_ptr<LatencyQueue> serverList;
    static std::shared_ptr<LatencyQueue> autoSetup;
    return which == DnsLatencyTests::Queue::serverList ? serverList : autoSetup;
}

// A queue is never destroyed from inside its own calls (a task starts inside the queue's pass, and its
// progress report comes from inside a completion): it is taken out of its slot at once, so it no longer
// counts as a test under way, and released on the next turn of the loop.
void dropQueue(DnsLatencyTests::Queue which, const LatencyQueue* queue, bool finished)
{
    std::shared_ptr<LatencyQueue>& slot = queueSlot(which);
    // A late call from a queue that has already left its slot must not drop the one that took its
    // place.
    if (slot.get() != queue)
        return;
    std::shared_ptr<LatencyQueue> dropped = std::move(slot);
    // The captured pointer keeps the queue alive until the loop gets here. The callback runs with
    // this queue already out of its slot.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [dropped, finished] {
            if (finished && dropped->onFinished)
                dropped->onFinished();
        },
        Qt::QueuedConnection);
}

// Numbers and messages share one text form: 35 becomes "35", which sorted can read back, while an
// error message fails to parse there and drops out. An error wins over data.
QString latencyText(const ReturnResult<qint64>& result)
{
    if (result.error)
        return result.error->message;
    if (!result.data)
        return QStringLiteral("no result");
    return QString::number(*result.data);
}

QCoro::Task<void> measureInto(QString url, QString outboundTag, bool direct)
{
    const QStringList servers{url};
    const ReturnResult<qint64> result = co_await ServerManager::testDNSConnectLatency(servers, outboundTag);
    DnsLatencyTests::setLatency(direct ? DnsLatencyTests::directLatency() : DnsLatencyTests::currentLatency(),
                                url, latencyText(result));
}

// `queue` may be dropped (the core stopped, a reset) while the measurement waits, so it is held weakly
// and its tag is read before the first wait.
QCoro::Task<QString> measure(DnsLatencyTests::Queue which, std::weak_ptr<LatencyQueue> queue, QString url,
                             QString outboundTag)
{
    const bool started = co_await VPNService::getStarted();
    if (!started) {
        // The results so far stay; the queue goes, and with it the spinners.
        if (const std::shared_ptr<LatencyQueue> held = queue.lock(); held && queueSlot(which) == held) {
            // Several tasks may find the core stopped, but only the first still sees the queue in
            // its slot, so this happens once. Passing false leaves onFinished uncalled, so a
            // broken-off test fills no settings.
            held->tasks->cancel();
            dropQueue(which, held.get(), false);
        }
        co_return url;
    }
    if (localOrDhcp(url)) {
        co_await measureInto(url, DnsLatencyTests::kDirectOutbound, true);
        DnsLatencyTests::setLatency(DnsLatencyTests::currentLatency(), url, DnsLatencyTests::kNotSupport);
        co_return url;
    }
    // Both start before either is awaited, so they run side by side.
    QCoro::Task<void> viaDirect = measureInto(url, DnsLatencyTests::kDirectOutbound, true);
    QCoro::Task<void> viaCurrent = measureInto(url, outboundTag, false);
    co_await std::move(viaDirect);
    co_await std::move(viaCurrent);
    co_return url;
}

// Gives no value unless the whole text is a number, so "no result" is told apart from a real 0.
std::optional<qint64> wholeMilliseconds(const QString& text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

}  // namespace

// Built on first use and kept until the process ends, so results outlast the screen that asked for
// them.
Results& DnsLatencyTests::directLatency()
{
    static Results results;
    return results;
}

Results& DnsLatencyTests::currentLatency()
{
    static Results results;
    return results;
}

// No value means nothing has been stored for the url yet, which differs from a stored error text.
std::optional<QString> DnsLatencyTests::latencyOf(const Results& results, const QString& url)
{
    for (const auto& [key, latency] : results)
        if (key == url)
            return latency;
    return std::nullopt;
}

// Replaces in place, so a url occurs once and keeps its position, which settles ties in sorted.
void DnsLatencyTests::setLatency(Results& results, const QString& url, const QString& latency)
{
    for (auto& entry : results)
        if (entry.first == url) {
            entry.second = latency;
            return;
        }
    results.append({url, latency});
}

// The user's own servers come before the built-in ones. A url found in both gives two rows but one
// measurement, since testConnectLatency drops duplicates.
QList<DnsServerEntry> DnsLatencyTests::rows()
{
    QList<DnsServerEntry> out = SettingManager::getConfig().dns.list;
    out += BuiltinDnsServers::all();
    return out;
}

// Falls back to a fixed tag when there is no current server or its tag is empty.
QString DnsLatencyTests::currentOutboundTag()
{
    const ProxyConfigPtr current = VPNService::_current();
    return current && !current->tag().isEmpty() ? current->tag() : QStringLiteral("urltest_out");
}

bool DnsLatencyTests::testing(Queue queue)
{
    return bool(queueSlot(queue));
}

bool DnsLatencyTests::running(Queue queue, const QString& url)
{
    const auto& slot = queueSlot(queue);
    return slot && slot->tasks->running(url);
}

void DnsLatencyTests::testConnectLatency(Queue which, const QStringList& urls, const QString& outboundTag,
                                         std::function<void()> onFinished)
{
    std::shared_ptr<LatencyQueue>& slot = queueSlot(which);
    QStringList fresh;
    for (const QString& url : urls) {
        // A url the queue still holds in one of these states is skipped, so asking twice does not
        // measure it twice.
        if (slot && (slot->tasks->active().contains(url) || slot->tasks->pending().contains(url) ||
                     slot->tasks->ready().contains(url)))
            continue;
        if (!fresh.contains(url))
            fresh.append(url);
    }
    // Leaves before a queue is made: one without tasks would have no completion to empty its slot.
    // onFinished is not called here.
    if (fresh.isEmpty())
        return;
    // A call that joins an existing queue only adds urls; the tag and callback of the call that
    // created it stay in force.
    if (!slot) {
        auto created = std::make_shared<LatencyQueue>();
        created->outboundTag = outboundTag;
        created->onFinished = std::move(onFinished);
        // The closures are owned by the queue, so a shared pointer in them would form a cycle and
        // keep it alive forever. The raw pointer is only compared in dropQueue, not followed.
        const LatencyQueue* raw = created.get();
        const std::weak_ptr<LatencyQueue> weak = created;
        created->tasks = std::make_unique<ParallelTaskQueue<QString>>(
            [which, weak, outboundTag](QString url) {
                return measure(which, weak, std::move(url), outboundTag);
            },
            [which, raw](const QString&, int, int, bool, bool finished) {
                if (finished)
                    dropQueue(which, raw, true);
            });
        // The slot is filled before run, because a task may start inside run and looks for its
        // queue there.
        slot = std::move(created);
    }
    slot->tasks->addTasks(fresh);
    slot->tasks->run();
}

void DnsLatencyTests::testAll(Queue queue, const QList<DnsServerEntry>& rows,
                              std::function<void()> onFinished)
{
    // Old times must go first, or a server not reached in this run could be picked on its former
    // time.
    directLatency().clear();
    currentLatency().clear();
    QStringList urls;
    for (const DnsServerEntry& entry : rows)
        urls.append(entry.url);
    testConnectLatency(queue, urls, currentOutboundTag(), std::move(onFinished));
}

// Keeps only entries with a numeric latency, fastest first: "40", "no result", "12" becomes "12",
// "40". The sort is stable, so equal times stay in the order they were first stored.
Results DnsLatencyTests::sorted(const Results& results)
{
    QList<std::pair<qint64, std::pair<QString, QString>>> timed;
    for (const auto& entry : results)
        if (const auto ms = wholeMilliseconds(entry.second))
            timed.append({*ms, entry});
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Results out;
    for (const auto& entry : timed)
        out.append(entry.second);
    return out;
}

// Expects results from sorted, since it takes the first kMostPerList that qualify. With allKinds
// false, local, DHCP, tcp and udp entries are passed over without using up a place.
QStringList DnsLatencyTests::getNonResolverDNS(const Results& sorted, bool allKinds)
{
    QStringList out;
    for (const auto& entry : sorted) {
        if (out.size() >= kMostPerList)
            break;
        const QString& url = entry.first;
        if (localOrDhcp(url)) {
            if (allKinds)
                out.append(url);
            continue;
        }
        const QUrl parsed(url, QUrl::StrictMode);
        if (!parsed.isValid())
            continue;
        const QString scheme = parsed.scheme().toLower();
        if (allKinds || (scheme != QLatin1String("tcp") && scheme != QLatin1String("udp")))
            out.append(url);
    }
    return out;
}

// Takes only servers that can be reached without a name lookup: local, DHCP, or a URL whose host
// is an IP address. A resolver given by name would itself need resolving.
QStringList DnsLatencyTests::getResolverDNS(const Results& sorted)
{
    QStringList out;
    for (const auto& entry : sorted) {
        if (out.size() >= kMostPerList)
            break;
        const QString& url = entry.first;
        if (localOrDhcp(url)) {
            out.append(url);
            continue;
        }
        const QUrl parsed(url, QUrl::StrictMode);
        if (!parsed.isValid())
            continue;
        // QUrl gives an IPv6 host without its brackets.
        const QString host = parsed.host();
        if (NetworkUtils::isIpv4(host) || NetworkUtils::isIpv6(host))
            out.append(url);
    }
    return out;
}

bool DnsLatencyTests::applyAutoSetup(const Results& direct, const Results& current)
{
    const Results fastDirect = sorted(direct);
    const Results fastCurrent = sorted(current);
    // One list with times is enough to go on; false tells the caller that nothing was staged.
    if (fastDirect.isEmpty() && fastCurrent.isEmpty())
        return false;
    const SettingConfig& settings = SettingManager::getConfig();
    // A list for which no suitable server answered keeps the servers the user had; the page saves when it
    // closes.
    const auto fill = [](const SettingField<QStringList>& list, QStringList chosen) {
        if (!chosen.isEmpty())
            SettingRows::stage(list, std::move(chosen));
    };
    fill(SettingFields::dnsOutboundServers, getNonResolverDNS(fastDirect, true));
    fill(SettingFields::dnsDirectServers, getNonResolverDNS(fastDirect, true));
    fill(SettingFields::dnsResolverServers, getResolverDNS(fastDirect));
    // Times measured through the current server count only outside novice mode and with proxy
    // resolving chosen; otherwise the direct times rank the proxy list too.
    const bool throughProxy =
        !settings.novice && settings.dns.proxy_resolve_mode == SettingConfigItemDNSProxyResolveMode::proxy;
    fill(SettingFields::dnsProxyServers, getNonResolverDNS(throughProxy ? fastCurrent : fastDirect, false));
    return true;
}

void DnsLatencyTests::resetForTest()
{
    // Released on the next turn, as a queue that ends by itself is, since a task may still hold it.
    for (Queue which : {Queue::serverList, Queue::autoSetup}) {
        // The slot is emptied before cancel, so a call to dropQueue from the cancelled queue finds
        // nothing to drop and onFinished does not run.
        std::shared_ptr<LatencyQueue> dropped = std::move(queueSlot(which));
        if (dropped)
            dropped->tasks->cancel();
    }
    directLatency().clear();
    currentLatency().clear();
}
