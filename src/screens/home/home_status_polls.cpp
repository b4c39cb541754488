/*
 * Feeds the home screen while the core runs: one timer moves connection statistics into the card
 * texts, another follows the server the automatic selection has chosen. Data comes through the
 * functions in sources_ and ends in the shared state, the card texts or the settings, and a redraw
 * is asked for when the chosen server or its delay changed. connectToService and connectToCurrent
 * do their checks first and start the timers last; the disconnect methods stop them. The methods
 * are coroutines on one object that may be destroyed while an answer is awaited, so members are
 * touched after an await only once a QPointer to it has been checked.
 */
#include "screens/home/home_status_polls.h"

#include <QRegularExpression>

#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "foundation/app_flags.h"
#include "foundation/clock.h"
#include "foundation/emoji_utils.h"
#include "foundation/http_utils.h"
#include "foundation/json_utils.h"
#include "foundation/network_utils.h"
#include "screens/home/home_card_texts.h"
#include "settings_kit/setting_fields.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"

namespace {

const QString kPollsUrltestGroup = QStringLiteral("urltest");
const QString kPollsUrltestOut = QStringLiteral("urltest_out");

// A failed lookup gives the empty text, which updateWanIP then writes to the card in place of the
// old address.
QCoro::Task<QString> pollsOutletIp(int port)
{
    const auto answer = co_await NetworkUtils::getOutletIp(port);
    if (!answer.first)
        co_return QString();
    co_return EmojiUtils::countryCodeToEmoji(answer.first->country) + QLatin1Char(' ') + answer.first->ip;
}

QCoro::Task<ReturnResult<QString>> pollsDirectIp(int port)
{
    const QString url(ClashApi::kIpEchoUrl);
    const HttpHeaders headers;
    const std::optional<HttpUtils::Duration> timeout = std::chrono::seconds(3);
    const auto reply = co_await HttpUtils::httpGetRequest(url, port, headers, timeout);
    co_return reply;
}

}  // namespace

HomeStatusPolls::Sources HomeStatusPolls::defaultSources()
{
    Sources s;
    s.started = [] { return VPNService::getStarted(); };
    s.connections = [] { return VpnServicePlugin::clashiApiConnections(); };
    s.urltestGroup = [](QString tag, int port) { return ClashApi::getCurrentServerForUrltest(tag, port); };
    s.updateUrltestCheck = [](int port) { return ClashApi::updateUrltestCheck(port); };
    s.outletIp = pollsOutletIp;
    s.directIp = pollsDirectIp;
    return s;
}

// Both timers are wired here but stay stopped until a connect method starts them. The state and
// the card texts are held by reference, so the owner must keep them alive longer than this object.
HomeStatusPolls::HomeStatusPolls(HomeServerState& state, HomeCardTexts& texts, std::function<void()> redraw,
                                 QObject* parent)
    : QObject(parent), state_(state), texts_(texts), redraw_(std::move(redraw)), sources_(defaultSources())
{
    serviceTimer_.setInterval(kPollIntervalMs);
    currentTimer_.setInterval(kPollIntervalMs);
    connect(&serviceTimer_, &QTimer::timeout, this, [this] { connectionsTick(); });
    connect(&currentTimer_, &QTimer::timeout, this, [this] { currentTick(); });
}

// Reads once before starting the timer, so the cards fill without waiting for the first interval.
// Calling it again while the timer runs refreshes the values and leaves the timer's rhythm alone.
QCoro::Task<> HomeStatusPolls::connectToService()
{
    QPointer<HomeStatusPolls> self(this);
    const bool started = co_await sources_.started();
    if (!self || !started || AppFlags::windowPaused)
        co_return;
    co_await updateConnections();
    if (!self)
        co_return;
    if (!serviceTimer_.isActive())
        serviceTimer_.start();
    // Neither lookup is awaited: QCoro tasks start at once and go on after the task object is
    // dropped, so a slow address service holds up neither the caller nor the other lookup.
    updateWanIP();
    updateDirectWanIP();
}

// The timer stops before the reset because updateConnections looks at it: an answer still on its
// way is then dropped, unless the service state is still connected.
void HomeStatusPolls::disconnectToService()
{
    serviceTimer_.stop();
    texts_.resetWidgetNotifier();
}

// While the window is paused the timer may keep running; its ticks just do nothing.
QCoro::Task<> HomeStatusPolls::connectionsTick()
{
    if (AppFlags::windowPaused || connectionsInFlight_)
        co_return;
    co_await updateConnections();
}

QCoro::Task<> HomeStatusPolls::updateConnections()
{
    QPointer<HomeStatusPolls> self(this);
    // Set here and not in the tick, so that the direct read from connectToService also holds back
    // the ticks.
    connectionsInFlight_ = true;
    const QString reply = co_await sources_.connections();
    if (!self)
        co_return;
    connectionsInFlight_ = false;
    // The poll stopped while the answer was on its way: the cards keep their zero texts.
    if (!serviceTimer_.isActive() && state_.serviceState != VpnServiceState::connected)
        co_return;
    // A reply that is not a JSON object leaves the snapshot at its defaults, and these are shown.
    Connections snapshot;
    if (const auto json = JsonUtils::parse(reply); json && json->is_object()) {
        // A read that fails part-way shows what it filled.
        try {
            snapshot.fromJson(*json, false);
        } catch (const std::exception&) {
        }
    }
    texts_.applyConnections(snapshot, Clock::currentDateTime(), SettingManager::getConfig().dev.devMode);
}

// Costs no request when the outlet-address card is not on the page.
QCoro::Task<> HomeStatusPolls::updateWanIP()
{
    QPointer<HomeStatusPolls> self(this);
    if (!SettingManager::getConfig().ui_screen.widgets.contains(QLatin1String(kOutletIpCardId)))
        co_return;
    const bool started = co_await sources_.started();
    if (!started || !self)
        co_return;
    const int forwardPort = SettingManager::getConfig().proxy.mixed_forword_port;
    const QString text = co_await sources_.outletIp(forwardPort);
    if (!self)
        co_return;
    texts_.outletIpByCurrentSelectedInfo.setValue(text);
}

QCoro::Task<> HomeStatusPolls::updateDirectWanIP()
{
    QPointer<HomeStatusPolls> self(this);
    const bool started = co_await sources_.started();
    if (!started || !self)
        co_return;
    const auto& dns = SettingManager::getConfig().dns;
    const LocalTime now = Clock::now();
    const auto last = parseSubnetStamp(dns.client_subnet_latest_update);
    // The request is skipped only when an address is stored, its stamp can be read and it is less
    // than an hour old; a stamp 59 minutes old skips, one of exactly 60 minutes does not.
    if (!dns.client_subnet.isEmpty() && last && now.usecSinceEpoch - *last < kDirectIpRefreshUsec)
        co_return;
    // Moved before the request: a failing service is asked again only after the hour.
    SettingRows::stage(SettingFields::dnsClientSubnetUpdated,
                       subnetStampText(now.usecSinceEpoch, now.offsetSeconds));
    const int directPort = SettingManager::getConfig().proxy.mixed_direct_port;
    const auto reply = co_await sources_.directIp(directPort);
    if (!reply.data)
        co_return;
    const QString address = reply.data->trimmed();
    // An answer that is not a plain address, such as an error page, must not reach the DNS
    // setting; the stored address then stays as it was.
    if (!NetworkUtils::isIpv4(address) && !NetworkUtils::isIpv6(address))
        co_return;
    auto saving = SettingChange::set(SettingFields::dnsClientSubnetAddress, address);
    co_await std::move(saving);
}

// Needs a current server in the state; the pointer is not checked for null.
bool HomeStatusPolls::currentIsUrltest() const
{
    return state_.currentServer->groupid() == kPollsUrltestGroup;
}

QCoro::Task<> HomeStatusPolls::connectToCurrent()
{
    if (!currentIsUrltest() || AppFlags::windowPaused)
        co_return;
    QPointer<HomeStatusPolls> self(this);
    const bool started = co_await sources_.started();
    if (!self)
        co_return;
    if (!started) {
        // Noted before the clearing, so that a redraw is asked for only if something was on show.
        const bool had = !state_.currentUrltest.now.isEmpty() || state_.currentUrltest.history.delay != 0;
        state_.currentUrltest.clear();
        if (had)
            redraw_();
        co_return;
    }
    if (!currentTimer_.isActive())
        currentTimer_.start();
}

// While the service is still connected the last choice is kept, so stopping the poll alone does
// not blank it.
void HomeStatusPolls::disconnectToCurrent()
{
    if (state_.serviceState != VpnServiceState::connected)
        state_.currentUrltest.clear();
    currentTimer_.stop();
}

QCoro::Task<> HomeStatusPolls::currentTick()
{
    if (currentInFlight_)
        co_return;
    QPointer<HomeStatusPolls> self(this);
    // Covers both awaits below, and each way out with the object still alive has to reset it, or
    // every later tick would be skipped.
    currentInFlight_ = true;
    const bool started = co_await sources_.started();
    if (!self)
        co_return;
    if (!started) {
        currentInFlight_ = false;
        if (!state_.currentUrltest.now.isEmpty() || state_.currentUrltest.history.delay != 0) {
            state_.currentUrltest.clear();
            redraw_();
        }
        co_return;
    }
    const GroupChange change = co_await readCurrentGroup();
    if (!self)
        co_return;
    currentInFlight_ = false;
    if (change != GroupChange::none) {
        // Another server means another exit address, so it is looked up again; a new delay alone
        // needs only the redraw.
        if (change == GroupChange::server)
            updateWanIP();
        redraw_();
    }
}

// Remembers the old server and delay, overwrites the state with the answer and reports the
// difference. A failed query clears the state, so losing a known server counts as a change too.
QCoro::Task<HomeStatusPolls::GroupChange> HomeStatusPolls::readCurrentGroup()
{
    QPointer<HomeStatusPolls> self(this);
    // Held locally, so the latency goes to the server that was asked about even if the selection
    // changes during the await.
    const ProxyConfigPtr current = state_.currentServer;
    const QString groupTag = ServerManager::getUrltestTagForCustom(current->tag());
    const QString nowBefore = state_.currentUrltest.now;
    const qint64 delayBefore = state_.currentUrltest.history.delay;
    const auto answer =
        co_await sources_.urltestGroup(groupTag, SettingManager::getConfig().proxy.control_port);
    if (!self)
        co_return GroupChange::none;
    if (answer.data) {
        state_.currentUrltest = *answer.data;
        const auto& history = state_.currentUrltest.history;
        // A delay of 85 gives "85"; a delay of 0 gives the error text instead.
        const QString latency = history.delay >= 1 ? QString::number(history.delay) : history.err;
        current->setLatency(latency);
        const QString& now = state_.currentUrltest.now;
        if (ProxyConfigPtr chosen = ServerManager::getConfig().getByTag(now))
            chosen->setLatency(latency);
        // Only the built-in selection remembers its choice; a custom group's answers never do.
        if (current->groupid() == kPollsUrltestGroup && current->tag() == kPollsUrltestOut &&
            ServerManager::getUse().select_default != now) {
            ServerManager::getUse().select_default = now;
            ServerManager::saveUse();
        }
    } else {
        state_.currentUrltest.clear();
    }
    // The server is compared first: when both it and the delay changed, the caller must hear of
    // the server to renew the exit address.
    if (state_.currentUrltest.now != nowBefore)
        co_return GroupChange::server;
    co_return state_.currentUrltest.history.delay != delayBefore ? GroupChange::delay : GroupChange::none;
}

// The result of the re-test is ignored, so the group is read even when it failed.
QCoro::Task<> HomeStatusPolls::refreshAfterManualTest()
{
    QPointer<HomeStatusPolls> self(this);
    co_await sources_.updateUrltestCheck(SettingManager::getConfig().proxy.control_port);
    if (self)
        co_await readCurrentGroup();
}

// For 1234567 microseconds and an offset of 19800 seconds the text is
// "1970-01-01T05:30:01.234567+05:30".
QString HomeStatusPolls::subnetStampText(qint64 usecSinceEpoch, int offsetSeconds)
{
    // Rounds down for times before 1970 too, so the remainder is never negative: -1 microsecond
    // becomes -1 millisecond plus 999 microseconds.
    const qint64 msec = usecSinceEpoch >= 0 ? usecSinceEpoch / 1000 : -((-usecSinceEpoch + 999) / 1000);
    const int micro = int(((usecSinceEpoch % 1000) + 1000) % 1000);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msec, Qt::OffsetFromUTC, offsetSeconds);
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    text += QStringLiteral("%1").arg(micro, 3, 10, QLatin1Char('0'));
    // The sign is written separately, so the minutes come from the absolute offset: -12600 seconds
    // gives 210 minutes and "-03:30".
    const int minutes = std::abs(offsetSeconds) / 60;
    text += QStringLiteral("%1%2:%3")
                .arg(offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return text;
}

// Gives microseconds since the epoch, or nothing for text of another form or an impossible date,
// which updateDirectWanIP treats as due for a refresh.
std::optional<qint64> HomeStatusPolls::parseSubnetStamp(const QString& text)
{
    // Milliseconds for Qt, the three finer digits added by hand.
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(?:\.(\d{1,6}))?(Z|[+-]\d{2}:\d{2})?$)"));
    const auto match = form.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    // Padded on the right because the digits are decimals: "5" means 500000 microseconds, and a
    // missing fraction becomes zero.
    const QString fraction = match.captured(2).leftJustified(6, QLatin1Char('0'));
    // Qt gets whole seconds and the zone only; without a zone it reads the text as local time.
    QDateTime base = QDateTime::fromString(match.captured(1) + match.captured(3), Qt::ISODate);
    if (!base.isValid())
        return std::nullopt;
    return base.toMSecsSinceEpoch() * 1000 + fraction.toLongLong();
}
