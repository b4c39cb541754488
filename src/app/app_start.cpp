/*
 * Takes the process from a running event loop to its user interface or to an early exit. The start
 * coroutine awaits initManagers, then run, and acts on the Outcome: a second process leaves
 * through QCoreApplication::exit, otherwise control goes to MyAppState::initState. A failure met
 * inside run is not an Outcome of its own: the reason goes into the static startFailure, run still
 * returns runUi, and start hands the reason to the state. The order matters, because the log is
 * opened only inside run, after the managers.
 */
#include "app/app_start.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <exception>

#include "app/my_app.h"
#include "app/single_instance.h"
#include "core/controller/clash_api.h"
#include "foundation/app_version.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/http_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "online/auto_update_manager.h"
#include "online/isp_config_updater.h"
#include "online/remote_config_updater.h"
#include "platform/keyring_secrets.h"
#include "platform/network_image_cache.h"
#include "platform/version_helper.h"
#include "stores/setting_manager.h"
#include "stores/store_restore.h"

// An empty list gives "[]", so a launch without arguments still shows as such in the log.
QString AppStart::listText(const QStringList& list)
{
    return QLatin1Char('[') + list.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Each task is named before it is awaited: GCC 12 mishandles a task temporary inside an awaited
// expression once the awaited work really suspends (a language table loading, a file saving), and the
// start then resumes into a freed frame.
QCoro::Task<> AppStart::initManagers()
{
    QCoro::Task<> http = HttpOverridesUtils::install();
    co_await std::move(http);
    QCoro::Task<AppLocale> deviceLocale = LocaleSettings::instance().useDeviceLocale();
    co_await std::move(deviceLocale);
    // Before any store is read: a restore killed part-way is finished or undone first.
    StoreRestore::recoverLeftovers();
    // Before any secret is read: the stores read them from memory, filled from the keyring here.
    QCoro::Task<> secrets =
        KeyringSecrets::open(SettingManager::secretKeys() << QString(ClashApi::kSecretKey));
    co_await std::move(secrets);
    QCoro::Task<> remoteConfig = RemoteConfigUpdater::init();
    co_await std::move(remoteConfig);
    QCoro::Task<> settings = SettingManager::init();
    co_await std::move(settings);
    QCoro::Task<> ispConfig = RemoteISPConfigUpdater::init();
    co_await std::move(ispConfig);
    // Asked only after SettingManager::init above, because the user's opt-out is one of the
    // settings.
    if (!SettingManager::getConfig().disable_app_improve_data) {
        QCoro::Task<> reporter = SentryUtilsPrivate::init();
        co_await std::move(reporter);
    }
}

QCoro::Task<> AppStart::start(MyAppState& state)
{
    QCoro::Task<> managers = initManagers();
    co_await std::move(managers);
    QCoro::Task<Outcome> running = run(state);
    const Outcome outcome = co_await std::move(running);
    // QCoreApplication::exit only tells the event loop to end and then returns, so the co_return
    // after it is what keeps initState from running in a process that is leaving.
    if (outcome == Outcome::handedOver) {
        QCoreApplication::exit(0);
        co_return;
    }
    if (outcome == Outcome::refused) {
        // The link itself is not repeated: it may carry a token.
        const bool link = !MyAppState::launchLink(processArgs).isEmpty();
        const QString text = QStringLiteral(
                                 "Zelvin is already running but did not take %1; try again once its "
                                 "window has finished starting.")
                                 .arg(link ? QStringLiteral("the link") : QStringLiteral("this start"));
        Log::w(QStringLiteral("main.run second start refused: ") + text);
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        QCoreApplication::exit(1);
        co_return;
    }
    // Set before initState, so the state already knows the failure when it starts up; after a
    // clean run the optional is empty.
    state.setStartFailure(startFailure);
    state.initState();
}

StartCheckFacts AppStart::gatherFacts(const QString& profileDir)
{
    StartCheckFacts facts;
    facts.profileDir = profileDir;
    facts.cacheDir = PathUtils::cacheDir();
    facts.packageVersion = AppUtils::getPackgetVersion();
    facts.builtinVersion = AppUtils::getBuildinVersion();
    facts.exePath = PathUtils::exePath();
    facts.expectedExeName = PathUtils::appExeName() + PathUtils::exeSuffix();
    facts.tempDir = QDir::tempPath();
    facts.windowsMajorVersion = VersionHelper::instance().majorVersion;
    return facts;
}

QCoro::Task<AppStart::Outcome> AppStart::run(MyAppState& state)
{
    try {
        const QString profileDir = PathUtils::profileDir();
        if (profileDir.isEmpty()) {
            // No early return here: the window is still prepared and the handover still tried, so
            // the reason can be shown. The log stays unopened on this branch.
            startFailure = StartFailure{StartFailedReason::invalidProfile, {}};
        } else {
            // Done before the log is opened, so the result is held in a variable and reported once
            // there is a log to write to.
            const bool narrowed = PathUtils::narrowProfileDirs();
            // Thrown to reach the catch below, which makes it a start failure with the error as
            // its text and skips the window, the handover and the update manager.
            if (const auto error = Log::init())
                throw std::runtime_error(error->toStdString());
            Log::w(QStringLiteral("launch ") + AppUtils::getBuildinVersion() + QLatin1Char(' ') +
                   PathUtils::exePath() + QStringLiteral(", ") + listText(processArgs) +
                   QStringLiteral(", ") + QDir::currentPath() + QStringLiteral(", ") + profileDir);
            if (!narrowed)
                Log::w(QStringLiteral("main.run cannot make the profile folder owner-only: ") + profileDir);
            // The keyring was opened in initManagers, before the log was; what it noted is
            // collected here.
            for (const QString& line : KeyringSecrets::takeNotes())
                Log::w(line);
            startFailure = StartChecks::check(gatherFacts(profileDir));
        }
        state.prepareWindow();
        // Asked before this process listens under the same name. Taken and refused both leave at
        // once; with the remaining answer this process becomes the instance that later starts hand
        // their arguments to.
        const SingleInstance::Handover handover =
            SingleInstance::handOver(SingleInstance::kName, processArgs);
        if (handover == SingleInstance::Handover::taken)
            co_return Outcome::handedOver;
        if (handover == SingleInstance::Handover::refused)
            co_return Outcome::refused;
        auto* guard = new SingleInstance(SingleInstance::kName, &state);
        guard->listen();
        state.setSingleInstance(guard);
        co_await AutoUpdateManager::init();
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        // Replaces whatever the checks had stored. If AutoUpdateManager::init is what threw, the
        // guard is already listening and stays so, and the failure is still passed on.
        startFailure = StartFailure{StartFailedReason::exception, text};
        Log::w(QStringLiteral("main.run exception: ") + text + QStringLiteral(", ") + listText(processArgs));
        SentryUtils::captureException(SentryUtils::exceptionOf(e));
    }
    // A guard of its own: without the image cache only the remote background stays off.
    const auto cacheError = NetworkImageCache::init(PathUtils::networkImageCacheDir());
    // Reached after a caught exception too, since the catch falls through to here; no error means
    // the cache is ready.
    SettingManager::getConfig().ui_screen.imageCacheReady = !cacheError;
    if (cacheError)
        Log::w(QStringLiteral("main.run image cache init exception: ") + *cacheError);
    co_return Outcome::runUi;
}

// Both are static and would otherwise carry over from one test to the next.
void AppStart::resetForTest()
{
    processArgs.clear();
    startFailure.reset();
}
