#include "core/vpn_service/vpn_service_desktop.h"

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorotimer.h>
#include <unistd.h>
#include <QFileInfo>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "core/vpn_service.h"
#include "core/vpn_service/http_request.h"
#include "core/vpn_service/vpn_wait.h"
#include "foundation/app_directories.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/json_utils.h"
#include "foundation/log.h"
#include "platform/tun_interface.h"
#include "stores/setting_manager.h"

using namespace std::chrono_literals;

namespace {

// How the port search binds a candidate socket; tests make binds fail.
std::function<bool(QTcpServer&)>& portBind()
{
    static std::function<bool(QTcpServer&)> bind;
    return bind;
}

// Who hears of the core's state; the service plugin sets it.
VpnServiceStateCallback& desktopStateCallback()
{
    static VpnServiceStateCallback callback;
    return callback;
}

// How long a look for leftover cores stands for a start that follows it.
constexpr auto kFreshLeftoverLook = 2s;

std::chrono::seconds halfInWholeSeconds(std::chrono::milliseconds timeout)
{
    return std::chrono::seconds(std::chrono::duration_cast<std::chrono::seconds>(timeout).count() / 2);
}

// The window has no right to change the routing; the core's file holds it. What went wrong, or
// nothing.
QCoro::Task<QString> cleanupThroughTheCore(QString exePath)
{
    auto helper = std::make_unique<QProcess>();
    helper->setProgram(exePath);
    helper->setArguments({QStringLiteral("tun-cleanup")});
    helper->setWorkingDirectory(QFileInfo(exePath).absolutePath());
    helper->start();
    co_await qCoro(*helper).waitForFinished(std::chrono::milliseconds(CoreRun::kLaunchTimeoutMs));
    if (helper->state() != QProcess::NotRunning) {
        helper->kill();
        co_await qCoro(*helper).waitForFinished(1s);
    }
    if (helper->exitStatus() == QProcess::NormalExit && helper->exitCode() == 0)
        co_return QString();
    const QString error = QString::fromLocal8Bit(helper->readAllStandardError()).trimmed();
    co_return error.isEmpty() ? helper->errorString() : error;
}

}  // namespace

std::optional<QString> VpnServiceDesktop::getAppGroupDirectory()
{
    const QString dir = AppDirectories::current().applicationSupportDir();
    if (dir.isEmpty())
        return std::nullopt;
    return dir;
}

void VpnServiceDesktop::prepareConfig(const Json& config, const QString& configPath,
                                      const QList<int>& excludePorts, const QString& exePath)
{
    prepared.errPath = JsonUtils::str(config, "err_path");
    prepared.secret = JsonUtils::str(config, "secret");
    prepared.tun = JsonUtils::boolean(config, "prepare");
    prepared.serviceConfigPath = configPath;
    prepared.excludePorts = excludePorts;
    prepared.serviceExePath = exePath;
}

std::shared_ptr<CoreProcess> VpnServiceDesktop::held()
{
    return run ? run->process : nullptr;
}

qint64 VpnServiceDesktop::heldPid()
{
    const std::shared_ptr<CoreProcess> p = held();
    return p ? qint64(p->process.processId()) : -1;
}

CoreInstallation VpnServiceDesktop::installation()
{
    return {prepared.serviceExePath, prepared.serviceConfigPath};
}

VpnServiceState VpnServiceDesktop::_currentState()
{
    return held() ? VpnServiceState::connected : VpnServiceState::disconnected;
}

VpnServiceState VpnServiceDesktop::currentState()
{
    return pendingState ? *pendingState : _currentState();
}

void VpnServiceDesktop::onStateChanged(VpnServiceStateCallback callback)
{
    desktopStateCallback() = std::move(callback);
}

void VpnServiceDesktop::notify(VpnServiceState state)
{
    if (const VpnServiceStateCallback& callback = desktopStateCallback())
        callback(state, {});
}

QCoro::Task<VpnServiceWaitResult> VpnServiceDesktop::start(Duration timeout)
{
    pendingState = VpnServiceState::connecting;
    notify(VpnServiceState::connecting);

    // The connect road has just ended the leftovers (before it checked the ports they would hold); a
    // second walk of every process would find what the first left. An old look finds nothing started
    // since, so it counts only for a moment.
    const std::optional<std::chrono::steady_clock::time_point> settled =
        std::exchange(leftoversSettledAt, {});
    leftoverLookTaken =
        !held() && settled && std::chrono::steady_clock::now() - *settled < kFreshLeftoverLook;
    const VpnServiceWaitResult stopped = co_await _stopWithoutUpdateState(halfInWholeSeconds(timeout));
    if (stopped.type != VpnServiceWaitType::done) {
        pendingState.reset();
        // Nobody may be left at "connecting": report what holds now.
        notify(currentState());
        co_return stopped;
    }

    const VpnServiceWaitResult started = co_await _start(timeout, nullptr);
    pendingState.reset();
    if (started.type == VpnServiceWaitType::done) {
        notify(VpnServiceState::connected);
        co_return VpnServiceWaitResult::done();
    }
    notify(VpnServiceState::disconnected);
    co_return started;
}

void VpnServiceDesktop::forget(const std::shared_ptr<CoreProcess>& p)
{
    if (!p)
        return;
    p->kill();
    if (held() == p) {
        run->process.reset();
        run->stdErrToFile = false;
    }
}

QCoro::Task<VpnServiceWaitResult> VpnServiceDesktop::_start(Duration timeout, std::shared_ptr<bool> abandoned)
{
    const QString name = QFileInfo(prepared.serviceExePath).fileName().toLower();
    auto exception = [&name](const QString& text) {
        return VpnServiceWaitResult::error(QStringLiteral("start process ") + name +
                                           QStringLiteral(" exception:") + text);
    };

    // Ports: two free loopback ports that no configured local port uses.
    const QList<quint16> ports = CoreRun::findPorts(prepared.excludePorts, portBind());
    if (ports.size() < 2)
        co_return VpnServiceWaitResult::error(QStringLiteral("try to bind socket failed: ports.length=") +
                                              QString::number(ports.size()));

    // Readiness: a new run, listening on the first port; an earlier run's readiness wait ends here.
    if (run)
        run->closeReadiness();
    const std::shared_ptr<CoreRun> mine = std::make_shared<CoreRun>();
    run = mine;
    if (const std::optional<QString> failure = mine->listenForReadiness(ports[0], prepared))
        co_return exception(*failure);
    mine->httpPort = ports[1];

    // Launch.
    const std::shared_ptr<CoreProcess> p = mine->spawn(
        prepared, SettingManager::getConfig().proxy.disconnect_when_quit,
        // Connected before the exit watch, so the routing is clean before anyone hears of the end.
        prepared.tun ? std::function<void(CoreProcess*)>(removeTunLeftovers) : nullptr);
    QCoro::Task<std::optional<QString>> launching = mine->awaitLaunch();
    const std::optional<QString> launchFailure = co_await std::move(launching);
    // Other work ran while the launch was awaited: a stop may have ended this core meanwhile. A core that
    // launched and ended at once is left to the exit watch below, as before.
    const bool replaced = held() != p;
    if (launchFailure || replaced) {
        forget(p);
        mine->closeReadiness();
        co_return exception(replaced ? QStringLiteral("the process was ended during the start")
                                     : *launchFailure);
    }
    CoreLeftovers::writePidFile(*p, installation());

    // The wait: the core's end, its readiness or the time-out, whichever comes first.
    QCoro::Task<VpnServiceWaitResult> waiting = mine->waitReady(timeout);
    const VpnServiceWaitResult outcome = co_await std::move(waiting);
    co_return finishStart(outcome, mine, p, name, abandoned && *abandoned);
}

VpnServiceWaitResult VpnServiceDesktop::finishStart(VpnServiceWaitResult outcome,
                                                    const std::shared_ptr<CoreRun>& mine,
                                                    const std::shared_ptr<CoreProcess>& p,
                                                    const QString& name, bool abandoned)
{
    const QString prefix = QStringLiteral("start process ") + name;
    switch (outcome.type) {
        case VpnServiceWaitType::timeout:
            forget(p);
            outcome.err = VpnServiceResultError{prefix + QStringLiteral(" timeout:") + mine->keptErrorText};
            return outcome;
        case VpnServiceWaitType::processExit:
            forget(p);
            return VpnServiceWaitResult{VpnServiceWaitType::err,
                                        VpnServiceResultError{prefix + QStringLiteral(" exit:") +
                                                              outcome.exitCode.value_or(QString()) +
                                                              QLatin1Char(':') + mine->keptErrorText},
                                        outcome.exitCode};
        default:
            break;
    }
    if (abandoned) {
        // The road that asked for this start has already given up; a core nobody waits for must not stay.
        forget(p);
        return VpnServiceWaitResult::error(prefix + QStringLiteral(" abandoned after the time-out"));
    }
    if (held() != p)
        return VpnServiceWaitResult::error(
            prefix + QStringLiteral(" exception:the process was ended during the start"));
    mine->stdErrToFile = true;
    watchExit(p);
    return VpnServiceWaitResult::done();
}

void VpnServiceDesktop::watchExit(std::shared_ptr<CoreProcess> p)
{
    CoreProcess* raw = p.get();
    auto onEnded = [raw] {
        if (held().get() != raw)
            return;
        const QString code = QString::number(raw->exitCode);
        run->process.reset();
        run->stdErrToFile = false;
        VpnServiceStateMap texts{{QStringLiteral("exitCode"), code}};
        if (raw->tun)
            texts.insert(kVpnServiceStateTunEnded, QStringLiteral("true"));
        if (!pendingState && desktopStateCallback())
            desktopStateCallback()(VpnServiceState::disconnected, texts);
    };
    if (raw->exited)
        onEnded();
    else
        QObject::connect(raw, &CoreProcess::ended, raw, onEnded);
}

void VpnServiceDesktop::removeTunLeftovers(CoreProcess* ended)
{
    // A TUN core started since owns the rules now; its own start already cleared what this one left.
    if (const std::shared_ptr<CoreProcess> now = held(); now && now.get() != ended && now->tun)
        return;
    settleTunLeftovers();
}

QCoro::Task<> VpnServiceDesktop::settleTunLeftovers()
{
    // One walk at a time: the end of a core and the stop before a start may both come here.
    while (settlingTunLeftovers)
        co_await QCoro::sleepFor(20ms);
    settlingTunLeftovers = true;
    const TunInterface::Cleanup found = TunInterface::findLeftovers();
    if (found.rules + found.routes == 0 || TunInterface::programTunUp()) {
        settlingTunLeftovers = false;
        setTunRulesLeft(false);
        co_return;
    }
    TunInterface::Cleanup done;
    if (::geteuid() == 0) {
        done = TunInterface::removeLeftovers();
    } else {
        QCoro::Task<QString> cleaning = cleanupThroughTheCore(prepared.serviceExePath);
        done.error = co_await std::move(cleaning);
    }
    const TunInterface::Cleanup left = TunInterface::findLeftovers();
    const int removed = found.rules + found.routes - left.rules - left.routes;
    if (removed > 0)
        Log::w(QStringLiteral(
                   "VpnServiceDesktop: a TUN core that ended without closing left %1 policy rules and %2 "
                   "routes; removed")
                   .arg(found.rules)
                   .arg(found.routes));
    if (!done.error.isEmpty())
        Log::w(QStringLiteral("VpnServiceDesktop: what an ended TUN core left could not be removed: ") +
               done.error);
    settlingTunLeftovers = false;
    setTunRulesLeft(left.rules > 0 && !TunInterface::programTunUp());
}

void VpnServiceDesktop::setTunRulesLeft(bool left)
{
    if (tunRulesLeftNow == left)
        return;
    tunRulesLeftNow = left;
    VPNService::onEventTunRulesLeft().fire(left);
}

QList<quint32> VpnServiceDesktop::_killProcesses(qint64 sparePid)
{
    return CoreLeftovers::askToEnd(installation(), {sparePid, heldPid()});
}

QCoro::Task<bool> VpnServiceDesktop::lookForLeftovers()
{
    QCoro::Task<bool> ending = CoreLeftovers::endAll(installation(), {heldPid()}, stopLimits.leftoverExit);
    co_return co_await std::move(ending);
}

QCoro::Task<VpnServiceWaitResult> VpnServiceDesktop::stop(Duration)
{
    leftoversSettledAt.reset();
    pendingState = VpnServiceState::disconnecting;
    notify(VpnServiceState::disconnecting);

    // Not raced against a shorter answer: `_stop` ends within the exit limit and a kill, and only then
    // is the state true. A core that ignored the command is still reported with its time-out.
    const VpnServiceWaitResult outcome =
        co_await VpnWait::wait(&VpnServiceDesktop::_stop, stopLimits.processExit);

    pendingState.reset();
    notify(outcome.type == VpnServiceWaitType::done ? VpnServiceState::disconnected : currentState());
    co_return outcome;
}

QCoro::Task<VpnServiceWaitResult> VpnServiceDesktop::_stopWithoutUpdateState(Duration timeout)
{
    std::vector<QCoro::Task<VpnServiceWaitResult>> contenders;
    contenders.push_back(_stop(timeout));
    contenders.push_back(VpnWait::waitTimeout(timeout));
    co_return co_await VpnWait::race(std::move(contenders));
}

QCoro::Task<VpnServiceWaitResult> VpnServiceDesktop::_stop(Duration)
{
    const bool looked = std::exchange(leftoverLookTaken, false);
    // Only a core this run holds hears the command: the port of one that ended answers nothing, and a
    // leftover of another run is ended by its id below.
    if (held() && commandPort() != 0)
        co_await HttpRequest::request(QStringLiteral("stop"), commandPort(), std::nullopt, 200ms,
                                      prepared.secret);
    if (run)
        run->stdErrToFile = false;

    const std::shared_ptr<CoreProcess> p = held();
    if (!p) {
        if (!looked)
            co_await lookForLeftovers();
        // A TUN core of an earlier run that was killed left its rules: traffic goes past the proxy
        // until they go, so they go at the program's start and before every start.
        co_await settleTunLeftovers();
        co_return VpnServiceWaitResult::done();
    }

    std::vector<QCoro::Task<VpnServiceWaitResult>> contenders;
    contenders.push_back(VpnWait::waitProcessExit(p));
    contenders.push_back(VpnWait::waitTimeout(stopLimits.processExit));
    VpnServiceWaitResult outcome = co_await VpnWait::race(std::move(contenders));

    const qint64 pid = p->process.processId();
    const bool wasHeld = held() == p;
    forget(p);
    if (outcome.type == VpnServiceWaitType::processExit)
        outcome = VpnServiceWaitResult::done();
    if (const QList<quint32> leftovers = _killProcesses(pid); !leftovers.isEmpty()) {
        outcome = VpnServiceWaitResult::done();
        co_await CoreLeftovers::waitGone(leftovers, stopLimits.leftoverExit);
    }
    // This stop may have lost its race long ago (a core that ignored "stop"); whoever waited then was
    // told the core still runs, so the end must still be reported.
    if (wasHeld && !pendingState)
        notify(VpnServiceState::disconnected);
    co_return outcome;
}

QCoro::Task<> VpnServiceDesktop::endLeftoverCores()
{
    leftoversSettledAt.reset();
    const bool settled = co_await lookForLeftovers();
    if (settled && !held())
        leftoversSettledAt = std::chrono::steady_clock::now();
}

QCoro::Task<VpnServiceWaitResult> VpnServiceDesktop::restart(Duration timeout)
{
    if (commandPort() == 0)
        co_return VpnServiceWaitResult::error(QStringLiteral("restart failed: _httpPort == 0"));
    pendingState = VpnServiceState::reasserting;
    notify(VpnServiceState::reasserting);

    auto abandoned = std::make_shared<bool>(false);
    std::vector<QCoro::Task<VpnServiceWaitResult>> contenders;
    contenders.push_back(_restart(timeout, abandoned));
    contenders.push_back(VpnWait::waitTimeout(timeout));
    const VpnServiceWaitResult outcome = co_await VpnWait::race(std::move(contenders));
    *abandoned = true;

    pendingState.reset();
    if (outcome.type == VpnServiceWaitType::done) {
        notify(VpnServiceState::connected);
        co_return VpnServiceWaitResult::done();
    }
    notify(VpnServiceState::disconnected);
    co_return outcome;
}

QCoro::Task<VpnServiceWaitResult> VpnServiceDesktop::_restart(Duration timeout,
                                                              std::shared_ptr<bool> abandoned)
{
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    HttpRequest::Query query;
    query.append({QStringLiteral("timeout"), QString::number(seconds)});
    const HttpResponseResult reply = co_await HttpRequest::request(
        QStringLiteral("reload"), commandPort(), std::move(query), timeout, prepared.secret);
    if (reply.err)
        co_return VpnServiceWaitResult::error(QStringLiteral("restart failed: ") + reply.err->err);

    QString parseError;
    const std::optional<Json> body = JsonUtils::parse(reply.body.value_or(QString()), &parseError);
    if (!body || !body->is_object())
        co_return VpnServiceWaitResult::error(
            QStringLiteral("restart exception:") +
            (body ? QStringLiteral("the reply is not a JSON object") : parseError));
    const auto errIt = body->find("err");
    if (errIt == body->end() || errIt->is_null())
        co_return VpnServiceWaitResult::done();
    const QString err = errIt->is_string() ? QString::fromStdString(errIt->get<std::string>())
                                           : QString::fromStdString(errIt->dump());
    // The service writes an empty "err" when the reload went well.
    if (err.isEmpty())
        co_return VpnServiceWaitResult::done();

    const auto extra = body->find("extra");
    if (extra != body->end() && extra->is_object() &&
        JsonUtils::optStr(*extra, "is_close_error") == QStringLiteral("true")) {
        const VpnServiceWaitResult stopped = co_await _stopWithoutUpdateState(halfInWholeSeconds(timeout));
        if (*abandoned || stopped.type != VpnServiceWaitType::done)
            co_return stopped;
        co_return co_await _start(timeout, abandoned);
    }
    co_return VpnServiceWaitResult::error(err);
}

QCoro::Task<QString> VpnServiceDesktop::clashiApiConnections()
{
    HttpRequest::Query query;
    query.append({QStringLiteral("includeConnections"), QStringLiteral("false")});
    const std::shared_ptr<CoreProcess> asked = held();
    const std::shared_ptr<CoreRun> askedRun = asked ? run : nullptr;
    const HttpResponseResult reply = co_await HttpRequest::request(
        QStringLiteral("clashiApiConnections"), commandPort(), std::move(query), 1s, prepared.secret);
    noteSnapshotAnswer(asked, reply);
    if (!reply.err && reply.body)
        noteStatisticsFailure(askedRun, *reply.body);
    if (reply.err)
        co_return QStringLiteral("{\"err\": ") +
            QString::fromUtf8(JsonUtils::dump(Json(reply.err->err), -1)) + QLatin1Char('}');
    co_return reply.body.value_or(QString());
}

void VpnServiceDesktop::noteSnapshotAnswer(const std::shared_ptr<CoreProcess>& asked,
                                           const HttpResponseResult& reply)
{
    // Only a running, settled core counts: a start, stop or reload in progress answers late by design.
    // The count is the held core's run's, so a new core starts from none.
    if (!asked || held() != asked || pendingState) {
        if (run)
            run->unansweredSnapshots = 0;
        return;
    }
    if (!reply.err || reply.err->err != QLatin1String("http timeout")) {
        run->unansweredSnapshots = 0;
        return;
    }
    if (++run->unansweredSnapshots < kUnansweredSnapshotsOfAFrozenCore)
        return;
    run->unansweredSnapshots = 0;
    // The process is there but does not answer: the system proxy still points at a core that carries no
    // traffic. End it; the exit watch reports "disconnected" with its exit code, so the user sees the
    // connection is gone and a new start works.
    Log::w(
        QStringLiteral("VpnServiceDesktop: the core service stopped answering its command port; ending it"));
    asked->kill();
}

void VpnServiceDesktop::noteStatisticsFailure(const std::shared_ptr<CoreRun>& asked, const QString& body)
{
    // The core stops recording at its first failed write and says why in every answer after it; a full
    // disk is told once per core run, on the road every other full disk takes.
    if (!asked || !body.contains(QLatin1String("\"statisticsError\"")) || asked->statisticsFailureTold)
        return;
    const std::optional<Json> snapshot = JsonUtils::parse(body);
    if (!snapshot || !snapshot->is_object())
        return;
    const QString failure = JsonUtils::str(*snapshot, "statisticsError");
    if (!failure.contains(QLatin1String("database or disk is full")))
        return;
    asked->statisticsFailureTold = true;
    Log::w(QStringLiteral("VpnServiceDesktop: the core stopped recording statistics: ") + failure);
    ErrorReporterUtils::tryReportNoSpace(failure + QStringLiteral(" (errno = 112)"));
}

void VpnServiceDesktop::setPortBindForTest(std::function<bool(QTcpServer&)> bind)
{
    portBind() = std::move(bind);
}

qint64 VpnServiceDesktop::processIdForTest()
{
    const std::shared_ptr<CoreProcess> p = held();
    return p ? p->process.processId() : 0;
}

void VpnServiceDesktop::resetForTest()
{
    CoreLeftovers::resetForTest();
    if (const std::shared_ptr<CoreProcess> p = held()) {
        p->kill();
        p->process.waitForFinished(5000);
    }
    if (run && run->readinessServer)
        delete run->readinessServer.data();
    run.reset();
    prepared = {};
    stopLimits = {};
    pendingState.reset();
    leftoversSettledAt.reset();
    leftoverLookTaken = false;
    settlingTunLeftovers = false;
    tunRulesLeftNow = false;
    desktopStateCallback() = nullptr;
    portBind() = nullptr;
}
