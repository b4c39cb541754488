#include <QCoreApplication>
#include <QFile>
#include <deque>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/controller/clash_api.h"
#include "core/core_port_check.h"
#include "core/core_rule_set_check.h"
#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_desktop.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "foundation/file_utils.h"
#include "foundation/json_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "platform/launch_at_startup.h"
#include "stores/setting_manager.h"

namespace {

const QString kNetmaskNoise = QStringLiteral("FromSockAddr failed on netmask");

// The sections the port and rule-set checks read. The servers, most of a large profile's file, are
// read over without being kept.
bool checkedSection(std::string_view key)
{
    return key == "inbounds" || key == "experimental" || key == "route" || key == "dns";
}

std::optional<CorePortCheck::Json> readCoreConfig()
{
    using Json = CorePortCheck::Json;
    QFile file(PathUtils::serviceCoreConfigFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    const Json::parser_callback_t keep = [](int depth, Json::parse_event_t event, Json& parsed) {
        return depth != 1 || event != Json::parse_event_t::key ||
               (parsed.is_string() && checkedSection(parsed.get_ref<const std::string&>()));
    };
    Json config = Json::parse(text.constData(), text.constData() + text.size(), keep, false);
    if (config.is_discarded() || !config.is_object())
        return std::nullopt;
    return config;
}

std::optional<QString> missingRuleSetFile()
{
    return CoreRuleSetCheck::check(PathUtils::serviceCoreConfigFilePath(), PathUtils::appAssetsDir());
}

QString explainedCoreError(const QString& text)
{
    return CoreRuleSetCheck::explainStartError(text, PathUtils::serviceCoreConfigFilePath()).value_or(text);
}

struct PendingState {
    VpnServiceState state;
    VpnServiceStateMap map;
    // Reported while the core ran quietly: nobody hears it.
    bool quiet = false;
};

// Whether the core (starting, running or stopping) runs for the latency tests alone.
bool& quietFlag()
{
    static bool quiet = false;
    return quiet;
}

// State changes wait here for their turn: the system-proxy step of one change may suspend, and a later
// change must not reach the listeners before it.
std::deque<PendingState>& stateQueue()
{
    static std::deque<PendingState> queue;
    return queue;
}

bool& draining()
{
    static bool flag = false;
    return flag;
}

// Bumped by the test reset, so that a drain still suspended from an earlier test stops.
int& fanOutGeneration()
{
    static int generation = 0;
    return generation;
}

QCoro::Task<> cleanSystemProxyWhenOurs()
{
    const ReturnResult<bool> ours = co_await VPNService::getSystemProxyEnable();
    if (ours.error) {
        Log::w(QStringLiteral("VPNService.init getSystemProxyEnable exception:") + ours.error->message);
        co_return;
    }
    if (ours.data.value_or(false)) {
        if (const auto err = VpnServicePlugin::cleanSystemProxy())
            Log::w(QStringLiteral("VPNService.init getSystemProxyEnable exception:") + err->err);
    }
}

QCoro::Task<> drainStates()
{
    draining() = true;
    const int generation = fanOutGeneration();
    while (!stateQueue().empty()) {
        const PendingState next = stateQueue().front();
        stateQueue().pop_front();
        if (next.quiet)
            continue;
        if (next.state == VpnServiceState::disconnected) {
            co_await cleanSystemProxyWhenOurs();
            if (generation != fanOutGeneration())
                co_return;
        }
        // The registry calls a snapshot, so a listener that removes itself cannot cut the walk short.
        VPNService::onEventStateChanged().fire(next.state, next.map);
    }
    draining() = false;
}

void fanOut(PendingState change)
{
    stateQueue().push_back(std::move(change));
    if (!draining())
        drainStates();
}

// Whether a change was quiet is decided when it comes, not when its turn is: the listeners must not
// hear the end of a quiet run that a drain still suspended reaches late.
void onPluginState(VpnServiceState state, const VpnServiceStateMap& map)
{
    const bool quiet = quietFlag();
    if (state == VpnServiceState::disconnected)
        quietFlag() = false;
    fanOut({state, map, quiet});
}

// The controller's main stack for a failure message; empty when it cannot be had.
QCoro::Task<QString> mainStackText()
{
    const ReturnResult<QString> stack =
        co_await ClashApi::mainStack(SettingManager::getConfig().proxy.control_port);
    co_return stack.error ? QString() : stack.data.value_or(QString());
}

// The core's error output since readiness, removed so that it cannot fail a later start. Absent when
// there is nothing that counts as an error.
std::optional<QString> takeCoreErrorOutput()
{
    const std::optional<QString> text = FileUtils::readAndDelete(PathUtils::serviceStdErrorFilePath());
    if (!text || text->isEmpty() || text->contains(kNetmaskNoise))
        return std::nullopt;
    return text;
}

// The error text of an outcome that is not done; the kind's name when the plugin gave no text, so a
// failure never reads as success.
QString outcomeText(const VpnServiceWaitResult& outcome)
{
    return outcome.err ? outcome.err->err : toText(outcome.type);
}

}  // namespace

QCoro::Task<> VPNService::init()
{
    runAsAdmin = VpnServicePlugin::isRunAsAdmin();
    LaunchAtStartup::setup(QCoreApplication::applicationName(), PathUtils::exePath(),
                           {QStringLiteral("--launch_startup")});
    VpnServicePlugin::onStateChanged(&onPluginState);
    co_await VPNService::_prepareConfig();
    co_await stop();
}

QCoro::Task<> VPNService::uninit()
{
    // A core that only served latency tests has nobody to serve after the program.
    if (SettingManager::getConfig().proxy.disconnect_when_quit || quietRun()) {
        co_await stop();
        co_return;
    }
    // The core is this program's child and ends with it: a desktop proxy left on would send every
    // program of the session to a port nobody listens on any more, so the user's own values go back.
    co_await VPNService::setSystemProxy(false);
}

std::chrono::seconds VPNService::getTimeoutByOutboundCount(int outboundCount, bool tunMode)
{
    const int base = tunMode ? 25 : 20;
    if (outboundCount <= 1000)
        return std::chrono::seconds(base);
    return std::chrono::seconds(base + 2 * ((outboundCount - 1000) / 1000 + 1));
}

bool VPNService::getTunMode()
{
    return SettingManager::getConfig().tun.enable && runAsAdmin;
}

bool VPNService::readRunAsAdmin()
{
    runAsAdmin = VpnServicePlugin::isRunAsAdmin();
    return runAsAdmin;
}

bool VPNService::tunRulesLeft()
{
    return VpnServiceDesktop::tunRulesLeft();
}

bool VPNService::tunWantedWithoutRight()
{
    return SettingManager::getConfig().tun.enable && !runAsAdmin;
}

QCoro::Task<std::optional<ReturnResultError>> VPNService::start(
    std::chrono::milliseconds timeout, std::optional<ReturnResultError>* systemProxyError)
{
    endStaging();
    const bool uninstallFirst = co_await VPNService::_prepareConfig();
    if (uninstallFirst)
        uninstall();
    co_await VPNService::addToFirewall();

    // A core an earlier run left holds the very ports this start is about to check: it is ours to end,
    // and only a port held by another program is the user's to free.
    co_await VpnServicePlugin::endLeftoverCores();
    // Both checks read the core configuration, which holds every server: it is read once for them. One
    // that cannot be read is the core's to report.
    if (const std::optional<CorePortCheck::Json> core = readCoreConfig()) {
        if (const std::optional<QString> busy = CorePortCheck::check(*core)) {
            Log::w(QStringLiteral("VPNService.start err ") + *busy);
            co_return makeError(*busy);
        }
        if (const std::optional<QString> missing =
                CoreRuleSetCheck::missingLocalFile(*core, PathUtils::appAssetsDir())) {
            Log::w(QStringLiteral("VPNService.start err ") + *missing);
            co_return makeError(*missing);
        }
    }
    const VpnServiceWaitResult outcome = co_await VpnServicePlugin::start(timeout);
    if (outcome.type == VpnServiceWaitType::timeout) {
        const QString stack = co_await mainStackText();
        co_return makeError(QStringLiteral("service start timeout:") + stack);
    }
    if (outcome.type != VpnServiceWaitType::done || outcome.err) {
        QString text = outcomeText(outcome);
        Log::w(QStringLiteral("VPNService.start err ") + text);
        if (text.contains(QStringLiteral("timeout"))) {
            const QString stack = co_await mainStackText();
            text += QLatin1Char(':') + stack;
        }
        co_return convertErr(VpnServiceResultError{explainedCoreError(text)});
    }

    if (const std::optional<QString> coreError = takeCoreErrorOutput()) {
        co_await stop();
        co_return makeError(explainedCoreError(*coreError));
    }
    if (SettingManager::getConfig().proxy.auto_set_system_proxy && !quietRun()) {
        const std::optional<ReturnResultError> proxyError = co_await VPNService::setSystemProxy(true);
        if (systemProxyError)
            *systemProxyError = proxyError;
    }
    co_return std::nullopt;
}

bool VPNService::quietRun()
{
    return quietFlag();
}

void VPNService::setQuietRun(bool quiet)
{
    quietFlag() = quiet;
}

QCoro::Task<std::optional<ReturnResultError>> VPNService::surfaceQuietRun()
{
    quietFlag() = false;
    fanOut({VpnServiceState::connected, {}, false});
    if (!SettingManager::getConfig().proxy.auto_set_system_proxy)
        co_return std::nullopt;
    co_return co_await VPNService::setSystemProxy(true);
}

VpnServiceState VPNService::getCoreState()
{
    return VpnServicePlugin::currentState();
}

QCoro::Task<bool> VPNService::getCoreStarted()
{
    co_return getCoreState() == VpnServiceState::connected;
}

bool VPNService::getTunModeForRun()
{
    return getTunMode() && !quietRun();
}

QCoro::Task<> VPNService::stop()
{
    endStaging();
    co_await VPNService::setSystemProxy(false);
    co_await VpnServicePlugin::stop();
    uninstall();
}

QCoro::Task<std::optional<ReturnResultError>> VPNService::restart(std::chrono::milliseconds timeout)
{
    // The new configuration holds every server.
    endStaging();
    const bool started = co_await VPNService::getCoreStarted();
    if (!started)
        co_return std::nullopt;
    co_await VPNService::_prepareConfig();
    co_await VPNService::addToFirewall();

    // The running core keeps its configuration when the new one names a file that is not there.
    if (const std::optional<QString> missing = missingRuleSetFile()) {
        Log::w(QStringLiteral("VPNService.restart err ") + *missing);
        co_return makeError(*missing);
    }

    bool systemProxyWasOurs = false;
    const ReturnResult<bool> ours = co_await VPNService::getSystemProxyEnable();
    if (ours.error)
        Log::w(QStringLiteral("VPNService.restart getSystemProxyEnable exception:") + ours.error->message);
    else
        systemProxyWasOurs = ours.data.value_or(false);

    const VpnServiceWaitResult outcome = co_await VpnServicePlugin::restart(timeout);
    if (outcome.type == VpnServiceWaitType::timeout) {
        const QString stack = co_await mainStackText();
        co_await stop();
        co_return makeError(QStringLiteral("service restart timeout:") + stack);
    }
    if (outcome.type != VpnServiceWaitType::done) {
        QString text = outcomeText(outcome);
        Log::w(QStringLiteral("VPNService.restart err ") + toText(outcome.type) + QLatin1Char(':') + text);
        if (text.contains(QStringLiteral("timeout"))) {
            const QString stack = co_await mainStackText();
            text += QLatin1Char(':') + stack;
        }
        co_await stop();
        co_return makeError(explainedCoreError(text));
    }

    if (const std::optional<QString> coreError = takeCoreErrorOutput()) {
        co_await stop();
        co_return makeError(explainedCoreError(*coreError));
    }
    if (systemProxyWasOurs)
        co_await VPNService::setSystemProxy(true);
    co_return std::nullopt;
}

std::optional<ReturnResultError> VPNService::uninstall()
{
    const std::optional<VpnServiceResultError> err = VpnServicePlugin::uninstallService();
    if (err)
        Log::w(QStringLiteral("VPNService.uninstall err ") + err->err);
    return convertErr(err);
}

std::optional<ReturnResultError> VPNService::convertErr(const std::optional<VpnServiceResultError>& err)
{
    if (!err)
        return std::nullopt;
    return ReturnResultError{err->err};
}

bool VPNService::getLaunchAtStartup()
{
    if (VpnServicePlugin::autoStartIsActive(getLaunchAtStartupTaskName()))
        return true;
    return LaunchAtStartup::isEnabled();
}

std::optional<ReturnResultError> VPNService::setLaunchAtStartup(bool on)
{
    // A refusal of the native side is not reported: the switch shows the state read back afterwards.
    if (on) {
        VpnServicePlugin::autoStartCreate(getLaunchAtStartupTaskName(), PathUtils::exePath(), runAsAdmin);
        return std::nullopt;
    }
    VpnServicePlugin::autoStartDelete(getLaunchAtStartupTaskName());
    if (!LaunchAtStartup::disable())
        return makeError(QStringLiteral("launch at start-up: cannot remove ") + LaunchAtStartup::entryPath());
    return std::nullopt;
}

void VPNService::resetControlForTest()
{
    runAsAdmin = false;
    quietFlag() = false;
    stateQueue().clear();
    draining() = false;
    ++fanOutGeneration();
}
