/*
 * Downloads rule sets one at a time through the core's local HTTP endpoint and repeats the
 * failures with a growing delay. The sets still wanted sit in pending_; a round works on a copy of
 * that list, strikes off what it got, arms the single-shot timer for the rest and reports last.
 * Rounds are coroutines nobody awaits, so a generation counter tells a suspended one that begin or
 * stop has run since.
 */
#include "core/rule_set_fetcher.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include "core/controller/clash_api.h"
#include "foundation/http_utils.h"
#include "foundation/log.h"
#include "stores/setting_manager.h"

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kFirstRetry = 30s;
constexpr std::chrono::milliseconds kLastRetry = 15min;
// The largest set the core hands over; the biggest published ones are a few megabytes.
constexpr qint64 kMaxBytes = 64LL << 20;
constexpr std::chrono::milliseconds kFetchTimeout = 90s;

std::chrono::milliseconds& firstRetry()
{
    static std::chrono::milliseconds delay = kFirstRetry;
    return delay;
}

// The core's fetch for the program: it downloads through the detour and answers the content only
// when it reads as a whole rule set. The secret goes as the query's token; logs show the path hashed.
QUrl fetchUrl(const RuleSetNotInForce& set)
{
    QUrl url(QStringLiteral("http://127.0.0.1:%1/zelvin/ruleSetFetch")
                 .arg(SettingManager::getConfig().proxy.control_port));
    QUrlQuery query;
    // Encoded beforehand so that an "&", "+" or "%" inside the address stays part of this value
    // and is not read as query syntax.
    query.addQueryItem(QStringLiteral("url"), QString::fromLatin1(QUrl::toPercentEncoding(set.address)));
    query.addQueryItem(QStringLiteral("format"), set.format);
    if (!set.detour.isEmpty())
        query.addQueryItem(QStringLiteral("detour"),
                           QString::fromLatin1(QUrl::toPercentEncoding(set.detour)));
    query.addQueryItem(QStringLiteral("token"), ClashApi::getSecret());
    url.setQuery(query);
    return url;
}

}  // namespace

RuleSetFetcher::RuleSetFetcher(Arrived arrived, QObject* parent)
    : QObject(parent), arrived_(std::move(arrived))
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { round(generation_); });
}

void RuleSetFetcher::begin(const QList<RuleSetNotInForce>& sets)
{
    stop();
    for (const RuleSetNotInForce& set : sets)
        if (set.remote && !set.address.isEmpty() && !set.cacheFile.isEmpty())
            pending_.append(set);
    if (pending_.isEmpty())
        return;
    delay_ = firstRetry();
    round(generation_);
}

void RuleSetFetcher::stop()
{
    // A round suspended in a download is not cancelled; it sees the changed number when it resumes
    // and returns without touching pending_ or the timer.
    ++generation_;
    retry_.stop();
    pending_.clear();
}

QCoro::Task<> RuleSetFetcher::round(int generation)
{
    QPointer<RuleSetFetcher> self(this);
    QStringList arrived;
    // A copy, because pending_ shrinks inside the loop and can be cleared or refilled during an
    // await.
    const QList<RuleSetNotInForce> sets = pending_;
    for (const RuleSetNotInForce& set : sets) {
        QDir().mkpath(QFileInfo(set.cacheFile).absolutePath());
        auto fetching = HttpUtils::httpDownload(fetchUrl(set), set.cacheFile, std::nullopt, {}, false,
                                                kFetchTimeout, kMaxBytes);
        const ReturnResult<HttpHeaders> fetched = co_await std::move(fetching);
        // The object may be gone after the await, so self is tested before generation_ is read.
        if (!self || generation != generation_)
            co_return;
        if (fetched.error) {
            Log::w(QStringLiteral("rule set %1 not fetched from %2: %3")
                       .arg(set.tag, set.address, fetched.error->message));
            continue;
        }
        Log::i(QStringLiteral("rule set %1 fetched from %2").arg(set.tag, set.address));
        arrived << set.tag;
        pending_.removeIf([&](const RuleSetNotInForce& p) { return p.tag == set.tag; });
    }
    if (!pending_.isEmpty()) {
        retry_.start(delay_);
        // From 30 s the waits run 30 s, 1, 2, 4 and 8 min, then stay at 15 min.
        delay_ = std::min(delay_ * 2, kLastRetry);
    }
    // Comes last since the callback may call begin or stop, whose new state the lines above would
    // otherwise overwrite.
    if (!arrived.isEmpty() && arrived_)
        arrived_(arrived);
}

void RuleSetFetcher::setRetryDelayForTest(std::chrono::milliseconds delay)
{
    firstRetry() = delay;
}

void RuleSetFetcher::resetForTest()
{
    firstRetry() = kFirstRetry;
}
