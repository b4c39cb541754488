#pragma once

#include "foundation/event_registry.h"

#include <qcoro/qcorotask.h>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "core/vpn_service/vpn_service_types.h"
#include "foundation/return_result.h"
#include "stores/server_config.h"

// ---- system proxy and firewall (types) ----
#include "core/proxy_option.h"

// ---- configuration build (types) ----
#include "stores/proxy_config.h"

#include <QList>

class TagSet;
class SingboxOutboundUrltest;
struct DiversionGroupRule;
struct VPNServiceSetServerOptions;

// The core service as the stores see it: the process-wide list of state listeners. Managers add their
// listener in their `init` and keep it for the life of the process. The map holds "exitCode" when the
// core process ended by itself.
class VPNService {
public:
    static EventRegistry<VpnServiceState, const VpnServiceStateMap&>& onEventStateChanged()
    {
        static EventRegistry<VpnServiceState, const VpnServiceStateMap&> registry;
        return registry;
    }

    // Whether rules a killed TUN core left in the system's routing remain (TUN is then not in force),
    // and its listeners, told of every change.
    static bool tunRulesLeft();
    static EventRegistry<bool>& onEventTunRulesLeft()
    {
        static EventRegistry<bool> registry;
        return registry;
    }

    // ---- start-up, start, stop and reload of the core ----
    // Whether the core may run TUN mode (on Linux: it runs as root, or its file holds the network
    // capability). Read by `init` and again by `readRunAsAdmin` wherever TUN is decided, so a right
    // granted or lost meanwhile counts without a restart.
    static inline bool runAsAdmin = false;
    // Reads the flag anew and answers it.
    static bool readRunAsAdmin();

    // Reads the administrator flag, sets up launch at start-up, installs the state fan-out, writes the
    // service settings and ends a core left from an earlier run.
    static QCoro::Task<> init();
    // At quit: stops the core only when the user asked for that; our system proxy is put back either way.
    static QCoro::Task<> uninit();

    // 20 s, 25 s in TUN mode, plus 2 s for every started thousand outbounds above 1000.
    static std::chrono::seconds getTimeoutByOutboundCount(int outboundCount, bool tunMode);
    // TUN needs administrator rights: without them the setting is ignored everywhere.
    static bool getTunMode();
    // TUN mode is switched on, but the core lacks the right: a run would go without TUN (as last read).
    static bool tunWantedWithoutRight();

    // The whole start road; absent means the core runs. When the settings ask for the system proxy
    // and it cannot be switched on, the core runs all the same and `systemProxyError` (when given)
    // receives the reason.
    static QCoro::Task<std::optional<ReturnResultError>> start(
        std::chrono::milliseconds timeout, std::optional<ReturnResultError>* systemProxyError = nullptr);
    // Never fails; also ends a leftover core when none is held.
    static QCoro::Task<> stop();
    // Hot reload of a running core; nothing to do (and no error) while it is not connected.
    static QCoro::Task<std::optional<ReturnResultError>> restart(std::chrono::milliseconds timeout);
    static QCoro::Task<std::optional<ReturnResultError>> reload(std::chrono::milliseconds timeout)
    {
        return restart(timeout);
    }
    static std::optional<ReturnResultError> uninstall();
    static std::optional<ReturnResultError> convertErr(const std::optional<VpnServiceResultError>& err);

    // Processor architectures the update check filters by; none on this platform.
    static QStringList getABIs() { return {}; }
    static QString getLaunchAtStartupTaskName() { return QStringLiteral("Zelvin Autorun"); }
    static bool getLaunchAtStartup();
    static std::optional<ReturnResultError> setLaunchAtStartup(bool on);

    // The administrator flag back to false and no state change waiting for its listeners.
    static void resetControlForTest();

    // ---- a core run for the latency tests alone ----
    // The latency tests need a running core, but a user who never pressed connect is not connected: a
    // run started for them is quiet. It leaves the system proxy and TUN alone, and the state listeners
    // go on hearing nothing (`getState` answers disconnected) until the user connects over it
    // (`surfaceQuietRun`); it ends with the core.
    static bool quietRun();
    // Marks the run about to be built and started as quiet (before the build, which then leaves TUN
    // out), or takes the mark back from a start that did not come about.
    static void setQuietRun(bool quiet);
    // The user connects over the running quiet core: from now on the listeners hear its states, and
    // they hear `connected` at once; the system proxy follows the settings as after a start. Answers
    // why the system proxy could not be switched on.
    static QCoro::Task<std::optional<ReturnResultError>> surfaceQuietRun();
    // The core's own state, also during a quiet run.
    static VpnServiceState getCoreState();
    // True exactly while the core is connected, whoever it runs for.
    static QCoro::Task<bool> getCoreStarted();
    // Whether the run being built uses TUN: never a quiet one.
    static bool getTunModeForRun();

    // ---- a quiet run started with its first servers ----
    // The library takes seconds to start a hundred thousand servers, and the first test would wait for
    // all of them. A quiet run of a large profile therefore starts with its first servers (see
    // `VPNServiceSetServerOptions::firstServers`), and the rest are added to the running core while
    // those are tested. Starts the adding of the enabled profiles' servers, in store order as the tests
    // queue them, to a core started with the outbounds `inCore` for `current`; ends with the core, a
    // reload or another start. Until it ends, a server neither in the core nor sent yet is coming.
    static void beginStaging(const QStringList& inCore, ProxyConfigPtr current);
    // Whether the running quiet core will get this server soon: its test waits for it.
    static bool stagedServerPending(const QString& tag);
    // No server is waited for any more; the adding stops.
    static void endStaging();
    // Forgets the staging without telling the latency tests.
    static void resetStagingForTest();

    // ---- service settings file ----
    // Writes "service.json" from the settings and hands it to the service plugin, before every start
    // and reload. Answers whether the service must be uninstalled first (never on this platform). A
    // failed write stops nothing: the core then reads the file it had.
    static QCoro::Task<bool> _prepareConfig();

    // ---- system proxy and firewall ----
    // The loopback form of the system-proxy setting: 127.0.0.1, `mixed_port`, the bypass list.
    static ProxyOption getSystemProxyOptionsLocalhost();
    // The same with the machine's only LAN address, or 127.0.0.1 when it has none or several.
    static QCoro::Task<ProxyOption> getSystemProxyOptionsLan();
    // What switching on uses: the loopback form.
    static QCoro::Task<ProxyOption> getSystemProxyOptions();
    // On: points the system proxy here. Off: clears it only when it points here. A failure is logged
    // and answered, for a switch the user flipped to tell why; the roads that switch on their own go on.
    static QCoro::Task<std::optional<ReturnResultError>> setSystemProxy(bool on);
    // Whether the system proxy points at this program's mixed port (loopback or LAN form). A failure
    // of the platform comes back as the error.
    static QCoro::Task<ReturnResult<bool>> getSystemProxyEnable();
    // Asks once per run for the firewall rules of the two executables and, while an inbound listens
    // on every interface, for the shared ports. Nothing is awaited.
    static QCoro::Task<> addToFirewall();

    // Whether a switch-on failure should be told now. That this desktop has no proxy setting the
    // program can change is told once per run, and never again once the user asked for that
    // (`silenceSystemProxyAlert`); every other failure is told each time.
    static bool takeSystemProxyAlert(const ReturnResultError& error);
    // Whether `error` is the one that may be silenced.
    static bool isSilenceableSystemProxyError(const ReturnResultError& error);
    // What the user reads of a failed switch: that this desktop has no proxy setting, and the address
    // to set by hand, in their language (the platform's words naming what was looked for are in the
    // log); any other failure as it came.
    static QString systemProxyAlertText(const ReturnResultError& error);
    static void silenceSystemProxyAlert();

    // Forgets the firewall requests and the alert of this run, and any stand-in LAN addresses.
    static void resetSystemProxyForTest();
    // Stands in for the machine's LAN addresses (after the virtual-adapter filter); none: the real ones.
    static void setLanAddressesForTest(std::optional<QStringList> addresses);

    // ---- state queries and local proxy ports ----
    // The state the user is in: the plugin's, or disconnected while the core runs quietly.
    static QCoro::Task<VpnServiceState> getState();
    // True exactly while the user is connected (not while the core reloads, nor during a quiet run).
    static QCoro::Task<bool> getStarted();
    // The core's local mixed ports to try in order for a download by the profile's route; one absent
    // entry (a direct request) while the core is not connected.
    static QCoro::Task<QList<std::optional<int>>> getPortsBySetting(ProxyStrategy strategy);
    static QCoro::Task<QList<std::optional<int>>> getPortsByPrefer(bool preferProxy);
    // The port of the inbound that sends everything through the chosen server, whatever the state.
    static int getPortProxy();

    // ---- configuration build ----
    // The two lists one gathering fills: the servers taken, and one core outbound map per server (a
    // JSON array) in the same order.
    struct OutboundLists {
        QList<ProxyConfigPtr>& servers;
        Json& outbounds;
        // When given, the maps carry only the keys the section builders read, and each whole outbound
        // is kept here as compact text (see LeanOutbounds), in the same order.
        QList<QByteArray>* texts = nullptr;
        // When given, only the first `first` servers are taken, with `alsoTake` and every server one
        // of them dials through; set when servers were left for later.
        bool* leftForLater = nullptr;
        qsizetype first = 0;
        QStringList alsoTake;
    };
    // Profile URL-test group tag ("urltest_out-" + the profile's remark) to the tags of its servers.
    using RemarkTags = QMap<QString, QStringList>;

    // Takes every usable server of the enabled profiles in store order: a tag and a server address,
    // not switched off, the first of its tag, with a raw outbound map. Fills `tags`, and `lists` and
    // `remarkTags` when given; "direct_out" stands in for an empty result so the set is never empty.
    static void getOutboundsWithoutUrltest(TagSet& tags, const OutboundLists* lists = nullptr,
                                           RemarkTags* remarkTags = nullptr, bool sortByLatency = false);
    // The members of the automatic selection "urltest_out", from the automatic-selection settings.
    static TagSet getOutboundsForUrltest(const TagSet& tags, const QList<ProxyConfigPtr>& candidates);
    // The URL-test groups the user defined in the custom profile, over the tags of `tags`.
    static QList<SingboxOutboundUrltest> getUrltests(const TagSet& tags, bool includeEmpty, bool prefix);

    // Builds "service_core.json" at `path` for the selection `current`. Absent means written.
    static QCoro::Task<std::optional<ReturnResultError>> setServer(ProxyConfigPtr current,
                                                                   VPNServiceSetServerOptions& options,
                                                                   QString path);
    // Joins the sections into one configuration and writes it, or patches the user's own
    // configuration when one is set. `tags` gains the fixed outbound tags. `leanTexts`: the whole
    // outbounds of the first maps of `outbounds`, when the gathering kept those lean.
    static QCoro::Task<std::optional<ReturnResultError>> setOutbound(
        std::optional<Json> selected, TagSet autoSelect, QList<ProxyConfigPtr> servers, Json outbounds,
        TagSet& tags, QList<DiversionGroupRule> diversion, QString path, bool* writeFailed = nullptr,
        QList<QByteArray> leanTexts = {}, QList<QByteArray>* keptTexts = nullptr);
    // The selection of the last configuration written.
    static ProxyConfigPtr _current();
    // The home screen's choice, whenever it changes outside a build.
    static void _setCurrent(ProxyConfigPtr current);
    // Forgets `_current` (tests).
    static void resetBuildForTest();
};
