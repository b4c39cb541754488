/*
 * Fetches the list of released versions, keeps the first fitting newer one as the stored offer and
 * downloads its installer into the cache folder under a digest check. `init` loads the stored
 * record and installs the triggers, which reach `_check` through `startUpdateCheck`; that fetches
 * when the interval is over and otherwise goes straight on to `download`. `checkReplace` hands out
 * the file after hashing it once more. They share one `UpdateState` and one `RemoteCheck`, and as
 * other tasks may run during each co_await, the busy flags are tested again after a wait.
 */
#include "online/auto_update_manager.h"

#include "i18n/translations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "core/vpn_service.h"
#include "foundation/app_platform.h"
#include "foundation/app_version.h"
#include "foundation/clock.h"
#include "foundation/crypto_utils.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/file_utils.h"
#include "foundation/json_record.h"
#include "foundation/json_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "foundation/service_query.h"
#include "i18n/translations.h"
#include "online/remote_check.h"
#include "online/remote_config_updater.h"
#include "platform/device_identity.h"
#include "platform/package_installer.h"
#include "platform/url_launcher_utils.h"
#include "stores/remote_config.h"
#include "stores/setting_manager.h"

namespace {

// A few version fields; the next check writes them anew.
constexpr qint64 kMaxUpdateStateBytes = 4LL * 1024 * 1024;

using namespace JsonRecord;

// Limits the request for the version list; the installer download does not use it.
constexpr std::chrono::seconds kUpdateListTimeout{10};
// A list request carries the extra query parameters only when the last fetch is longer ago than
// this.
constexpr std::chrono::hours kSignEvery{12};
constexpr std::chrono::seconds kStaleInstallerDelay{10};

// The order matters when a stored value has the wrong kind: a bad "version" leaves `latest_check`
// and `new_version` as read, while `url` and `sha256` keep their defaults.
const auto kCheckVersionFields = table<AutoUpdateCheckVersion>(
    field("latest_check", &AutoUpdateCheckVersion::latest_check, Write::set, Absent::defaults),
    field("new_version", &AutoUpdateCheckVersion::new_version, Write::set, Absent::defaults),
    field("version", &AutoUpdateCheckVersion::version, Write::set, Absent::defaults),
    field("url", &AutoUpdateCheckVersion::url, Write::set, Absent::defaults),
    field("sha256", &AutoUpdateCheckVersion::sha256, Write::set, Absent::defaults));

// The state of the running process. Only `versionCheck` is written to disk; the rest starts afresh
// with each run.
struct UpdateState {
    AutoUpdateCheckVersion versionCheck;
    // Held across the waits of a download, so that a second call returns instead of writing the
    // same file.
    bool downloading = false;
    // When the last list fetch ended, failed ones included. Empty until the first one, which is
    // therefore signed.
    std::optional<qint64> lastFetchUs;
    bool allowPlainHttp = false;
    // Set by `init`, cleared by `uninit`: the timer's and the triggers' checks run only in between.
    bool running = false;
};

// Built on first use. Coroutines keep references to it across their waits, so it must stay at one
// address; `resetForTest` assigns to it in place for the same reason.
UpdateState& updateState()
{
    static UpdateState s;
    return s;
}

RemoteCheck& updateCheck()
{
    static RemoteCheck check(AutoUpdateManager::kInterval);
    return check;
}

// `uninit` leaves the installed triggers in place, and this test is what makes them idle
// afterwards. A QCoro task starts at once and goes on after its handle is dropped, so nobody has
// to hold the check.
void startUpdateCheck()
{
    if (updateState().running)
        AutoUpdateManager::_check();
}

// The version names a file in the cache folder: plain version characters only, no path.
bool isSafeVersion(const QString& version)
{
    // One to 64 characters, matched as a whole, the first a letter or digit: "1.7.2+5" passes and
    // "../x" fails. "1..2" fits the pattern and is turned down by the separate test for two dots.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Za-z][0-9A-Za-z._+-]{0,63}")));
    return pattern.match(version).hasMatch() && !version.contains(QStringLiteral(".."));
}

// The suffixes installers are kept under: the package types, and ".exe", the form earlier versions
// kept every download in.
QStringList installerSuffixes()
{
    return PackageInstaller::suffixes() << QStringLiteral(".exe");
}

bool isNewer(const QString& version)
{
    // With 1.2.0 running, 1.3.0 compares below zero and is newer; an equal version gives 0 and is
    // not.
    return VersionCompareUtils::compareVersion(AppUtils::getBuildinVersion(), version) < 0;
}

bool allowedInstallerUrl(const QUrl& url)
{
    // An address without a host, such as "https:setup", is refused whatever its scheme.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") ||
           (updateState().allowPlainHttp && scheme == QLatin1String("http"));
}

// The event carries no data: listeners read the manager's state as it stands when they are called,
// which may be in the middle of a download.
void fireCheckLater()
{
    RemoteCheck::later(std::chrono::milliseconds(300), [] { AutoUpdateManager::onEventCheck().fire(); });
}

// True when the file carries the digest (case ignored).
QCoro::Task<bool> hasDigest(QString path, QString sha256)
{
    // The arguments are taken by value because the coroutine outlives the call expression. A file
    // that yields no digest and an empty expected digest both count as a mismatch.
    const std::optional<QString> digest = co_await CryptoUtils::getFileSha256(path);
    co_return digest && !sha256.isEmpty() && digest->compare(sha256, Qt::CaseInsensitive) == 0;
}

}  // namespace

// ---- records

void AutoUpdateCheckVersion::fromJson(const Json& map)
{
    JsonRecord::read(map, *this, kCheckVersionFields);
}

JSON_RECORD_WRITE(AutoUpdateCheckVersion, kCheckVersionFields)

void AutoUpdateCheckVersion::clearOffer()
{
    // With `latest_check` kept, the gate in `_check` still counts from the last fetch, so
    // withdrawing an offer does not bring on a new request.
    new_version = false;
    version.clear();
    url.clear();
    sha256.clear();
}

QString AutoUpdateCheckVersion::getDownloadPath() const
{
    // The type comes from the address and the name from the version alone, so `download` and
    // `checkReplace` arrive at the same file without a stored path.
    const std::optional<PackageInstaller::Kind> kind = PackageInstaller::kindOf(url);
    if (!isSafeVersion(version) || !kind)
        return QString();
    return QDir(PathUtils::cacheDir()).filePath(version + PackageInstaller::suffix(*kind));
}

// ---- fetching the list

QCoro::Task<ReturnResult<QList<AutoupdateItem>>> AutoupdateUtils::getAutoupdate(bool sign, bool onlyProxy)
{
    using Result = ReturnResult<QList<AutoupdateItem>>;
    QString url = RemoteConfig::autoupdateUrl();
    if (sign) {
        const QString query = co_await AppUrlUtils::getQueryParamsForUrl(QStringLiteral("1"));
        // When the parameters cannot be joined to the address, the request goes out without them.
        if (std::optional<QString> signedUrl = UrlLauncherUtils::reorganizationUrl(url, query))
            url = *signedUrl;
    }
    // `onlyProxy` limits the request to the proxy port; otherwise the preferred ports are tried.
    HttpPortList ports{VPNService::getPortProxy()};
    if (!onlyProxy)
        ports = co_await VPNService::getPortsByPrefer(false);
    const ReturnResult<QString> reply = co_await RemoteCheck::getThroughPorts(url, ports, kUpdateListTimeout);
    if (reply.error)
        co_return Result::failure(reply.error->message);
    QString fault;
    // A fault in the list is logged but is no failure: the caller gets whatever items were read,
    // perhaps none.
    QList<AutoupdateItem> items = RemoteLists::readAutoupdate(reply.data.value_or(QString()), &fault);
    if (!fault.isEmpty())
        Log::i(QStringLiteral("AutoupdateUtils getAutoupdate exception ") + fault);
    co_return Result::success(std::move(items));
}

// ---- downloads

QCoro::Task<ReturnResult<HttpHeaders>> DownloadUtils::download(QString url, QString path,
                                                               std::optional<QString> sha256)
{
    const HttpPortList ports = co_await VPNService::getPortsByPrefer(true);
    ReturnResult<HttpHeaders> result = ReturnResult<HttpHeaders>::failure(QStringLiteral("no port"));
    // An empty port list still gives one try, without a port.
    for (const std::optional<int>& port : ports.isEmpty() ? HttpPortList{std::nullopt} : ports) {
        result = co_await downloadWithPort(url, path, port, sha256);
        // A 404 is the server's answer and would be the same through another port. Other errors, a
        // digest mismatch among them, move on to the next port, and the last result is returned.
        if (!result.error || result.error->message.contains(QStringLiteral("404")))
            break;
    }
    co_return result;
}

QCoro::Task<ReturnResult<HttpHeaders>> DownloadUtils::downloadWithPort(QString url, QString path,
                                                                       std::optional<int> port,
                                                                       std::optional<QString> sha256)
{
    using Result = ReturnResult<HttpHeaders>;
    // Next to the target, so the final rename stays within one folder.
    const QString tmp = path + QStringLiteral(".tmp");
    // A remainder of an interrupted download must be gone before the new body is written.
    if (!FileUtils::deletePath(tmp))
        co_return Result::failure(QStringLiteral("delete ") + tmp + QStringLiteral(" failed"));
    Result result = co_await HttpUtils::httpDownload(QUrl(url), tmp, port);
    if (result.error) {
        FileUtils::deletePath(tmp);
        co_return result;
    }
    // Without an error this returns a success that has no file behind it; a caller that needs the
    // file has to look for it, as the manager's `download` does.
    if (!QFileInfo::exists(tmp))
        co_return result;
    if (sha256) {
        const bool matches = co_await hasDigest(tmp, *sha256);
        if (!matches) {
            FileUtils::deletePath(tmp);
            co_return Result::failure(QStringLiteral("sha256 mismatch"));
        }
    }
    // `QFile::rename` does not overwrite, so an existing target has to go first. By now the new
    // file has passed its check, if a digest was given.
    FileUtils::deletePath(path);
    if (!QFile::rename(tmp, path)) {
        const QString text = QStringLiteral("rename ") + tmp + QStringLiteral(" failed");
        Log::w(QStringLiteral("DownloadUtils.download exception ") + url + QStringLiteral(" ") + text +
               QStringLiteral(" "));
        FileUtils::deletePath(tmp);
        co_return Result::failure(text);
    }
    co_return result;
}

// ---- the manager

QCoro::Task<> AutoUpdateManager::init()
{
    // Set before the first wait, so `started` is already true while the record loads.
    started_ = true;
    UpdateState& s = updateState();
    co_await load();
    // The stored version is installed or overtaken: with 1.3.0 stored and 1.3.0 running the
    // comparison gives 0, and the offer is used up.
    if (VersionCompareUtils::compareVersion(AppUtils::getBuildinVersion(), s.versionCheck.version) >= 0) {
        // A cleared record has an empty version, which fails this test, so no path made of a bare
        // suffix is collected.
        if (isSafeVersion(s.versionCheck.version)) {
            // Whatever package type it came as, and the form earlier versions kept it in.
            QStringList stale;
            for (const QString& suffix : installerSuffixes())
                stale << QDir(PathUtils::cacheDir()).filePath(s.versionCheck.version + suffix);
            // The paths are captured by value: when this runs, `init` has ended and the record no
            // longer holds the version.
            RemoteCheck::later(kStaleInstallerDelay, [stale] {
                for (const QString& path : stale)
                    FileUtils::deletePath(path);
            });
        }
        // Drops the check time along with the offer.
        s.versionCheck.clear();
        // Most starts find the record cleared already: the same bytes again would only cost a sync to
        // disk while the window is being made.
        if (!FileUtils::holdsJsonStore(PathUtils::autoUpdateFilePath(), s.versionCheck.toJson()))
            save();
    }
    // Only after `load`, which replaces the whole record and would overwrite what an earlier check
    // had stored.
    s.running = true;
    updateCheck().installTriggers(&startUpdateCheck, RemoteCheck::kPeriod);
    updateCheck().schedule(RemoteCheck::kTriggerDelay);
}

// A check or download under way is not cut short; it runs to its end.
QCoro::Task<> AutoUpdateManager::uninit()
{
    started_ = false;
    updateState().running = false;
    co_return;
}

QCoro::Task<> AutoUpdateManager::load()
{
    // Filled apart and moved in at the end, so a file that is missing, too large or no JSON object
    // resets the record to its defaults.
    AutoUpdateCheckVersion loaded;
    const QString path = PathUtils::autoUpdateFilePath();
    QByteArray bytes;
    if (QFile::exists(path) && !FileUtils::readCapped(path, kMaxUpdateStateBytes, bytes)) {
        if (const std::optional<Json> json = bytes.isEmpty() ? std::nullopt : JsonUtils::parse(bytes);
            json && json->is_object()) {
            // A value of the wrong kind ends the reading there; the keys before it stay.
            JsonRecord::guard([&] { loaded.fromJson(*json); });
        }
    }
    updateState().versionCheck = std::move(loaded);
    co_return;
}

QCoro::Task<> AutoUpdateManager::save()
{
    // Callers are not told of a failed write; the record in memory stays in force.
    if (std::optional<QString> error =
            FileUtils::writeJsonStore(PathUtils::autoUpdateFilePath(), updateState().versionCheck.toJson()))
        ErrorReporterUtils::tryReportNoSpace(*error);
    co_return;
}

QCoro::Task<> AutoUpdateManager::_check()
{
    RemoteCheck& check = updateCheck();
    UpdateState& s = updateState();
    if (check.checking())
        co_return;
    // Read before the wait, so the choice of ports follows the setting as it was when the check
    // began.
    const bool onlyWhenConnected = SettingManager::getConfig().update_when_connected;
    const bool mayFetch = co_await RemoteCheck::mayFetchNow();
    if (!mayFetch)
        co_return;
    // Another check may have begun during the wait above.
    if (check.checking())
        co_return;
    // Within the interval only a pending installer is looked after: 3600 s after a good fetch
    // nothing is requested, but an offer whose download failed gets another try.
    if (!check.isDue(s.versionCheck.latest_check)) {
        co_await download();
        co_return;
    }
    // A stored channel that is not in the list is treated as stable.
    QString channel = SettingManager::getConfig().auto_update_channel;
    if (!updateChannels().contains(channel))
        channel = QStringLiteral("stable");
    // From here on each way out has to pass through `finish`, or later checks would find one still
    // running.
    s.versionCheck.latest_check = check.begin();

    const qint64 nowUs = Clock::now().usecSinceEpoch;
    // True for the first fetch of a run and after more than 12 hours: a fetch 13 hours ago gives a
    // signed request, one 2 hours ago a plain one.
    const bool sign =
        !s.lastFetchUs ||
        nowUs - *s.lastFetchUs > std::chrono::duration_cast<std::chrono::microseconds>(kSignEvery).count();
    const ReturnResult<QList<AutoupdateItem>> result =
        co_await AutoupdateUtils::getAutoupdate(sign, onlyWhenConnected);
    s.lastFetchUs = Clock::now().usecSinceEpoch;
    // The earlier offer survives a failed fetch.
    if (result.error || !result.data) {
        check.finish(RemoteCheck::Outcome::failed);
        save();
        co_return;
    }
    const QList<AutoupdateItem>& items = *result.data;
    if (!items.isEmpty()) {
        const QString installChannel = InstallReferrerUtils::getString();
        // A list with entries replaces the old offer even when none of them fits; an empty list
        // leaves it alone.
        s.versionCheck.clearOffer();
        for (const AutoupdateItem& item : items) {
            // Platform and both channels have to fit, and "*" stands for every install channel.
            if (item.platform != AppPlatform::kName || !item.version_channel.contains(channel) ||
                item.version.isEmpty() || item.url.isEmpty() ||
                !(item.channels.contains(QStringLiteral("*")) || item.channels.contains(installChannel)))
                continue;
            // The first fitting entry decides, newer or not, and later ones are not looked at. The
            // order of the list therefore counts.
            if (!isNewer(item.version))
                break;
            if (!isSafeVersion(item.version)) {
                Log::w(QStringLiteral("AutoUpdateManager._check refused an offer with an unusable version"));
                break;
            }
            s.versionCheck.new_version = true;
            s.versionCheck.version = item.version;
            s.versionCheck.url = item.url;
            s.versionCheck.sha256 = item.sha256;
            break;
        }
        // Announced before the download, so listeners learn of the offer without waiting for the
        // installer.
        fireCheckLater();
        save();
        // The flag stays set across the download, so no second check starts meanwhile.
        co_await download();
    }
    check.finish(RemoteCheck::Outcome::fetched);
}

QCoro::Task<> AutoUpdateManager::download()
{
    UpdateState& s = updateState();
    // A reference to the live record: after each wait it may show another offer or none.
    const AutoUpdateCheckVersion& offer = s.versionCheck;
    // An offer without a digest is not downloaded, as its file could not be verified.
    if (!SettingManager::getConfig().auto_download_udpate_pkg || offer.version.isEmpty() ||
        offer.url.isEmpty() || offer.sha256.isEmpty() || s.downloading)
        co_return;
    const bool mayFetch = co_await RemoteCheck::mayFetchNow();
    if (!mayFetch)
        co_return;
    if (!isNewer(offer.version))
        co_return;
    const QString path = offer.getDownloadPath();
    // A file already there ends the matter without hashing; `checkReplace` does that before
    // handing it out.
    if (path.isEmpty() || QFileInfo::exists(path))
        co_return;
    // A package this system cannot install is left to the download page.
    if (const std::optional<PackageInstaller::Kind> kind = PackageInstaller::kindOf(offer.url);
        !kind || !PackageInstaller::canInstall(*kind))
        co_return;
    // Clears the cache folder of earlier installers so that they do not pile up. A name ending in
    // ".exe.tmp" does not match "*.exe" and stays.
    QStringList patterns;
    for (const QString& suffix : installerSuffixes())
        patterns << QLatin1Char('*') + suffix;
    const QFileInfoList old = QDir(PathUtils::cacheDir()).entryInfoList(patterns, QDir::Files);
    for (const QFileInfo& file : old)
        FileUtils::deletePath(file.absoluteFilePath());
    // Strict mode makes a malformed address invalid instead of repairing it.
    const QUrl url(offer.url, QUrl::StrictMode);
    if (!allowedInstallerUrl(url)) {
        Log::w(QStringLiteral("AutoUpdateManager.download refused an installer address that is not https"));
        co_return;
    }
    // Two calls can both pass the first test and wait above. Nothing waits between this test and
    // the assignment, so only one of them goes on.
    if (s.downloading)
        co_return;
    s.downloading = true;
    // Copied because the record can change while the download runs.
    const QString version = offer.version;
    const QString sha256 = offer.sha256;
    const ReturnResult<HttpHeaders> result = co_await DownloadUtils::download(url.toString(), path, sha256);
    // The package is gone from the server, so the offer is withdrawn, but only if the record still
    // names the version that was asked for.
    if (result.error && result.error->message.contains(QStringLiteral("404")) &&
        s.versionCheck.version == version) {
        s.versionCheck.clearOffer();
        save();
    }
    // Compared with the digest the record holds now, not the copy: if the offer changed meanwhile,
    // the file is removed. A cleared record has no digest to compare with.
    if (!s.versionCheck.version.isEmpty() && QFileInfo::exists(path)) {
        const bool matches = co_await hasDigest(path, s.versionCheck.sha256);
        if (!matches)
            FileUtils::deletePath(path);
    }
    s.downloading = false;
    fireCheckLater();
}

QCoro::Task<std::optional<QString>> AutoUpdateManager::checkReplace()
{
    // A copy, so version, path and digest belong to one offer even if the record changes during
    // the hashing.
    const AutoUpdateCheckVersion offer = updateState().versionCheck;
    if (offer.version.isEmpty() || !isNewer(offer.version))
        co_return std::nullopt;
    const QString path = offer.getDownloadPath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        co_return std::nullopt;
    // The file is run next: it must still be the installer that was verified.
    const bool matches = co_await hasDigest(path, offer.sha256);
    // Removing the file also lets `download` fetch it again, since an existing file would stop it
    // there.
    if (!matches) {
        FileUtils::deletePath(path);
        co_return std::nullopt;
    }
    co_return path;
}

const QStringList& AutoUpdateManager::updateChannels()
{
    // `_check` measures the stored setting against these names, so a channel missing here cannot
    // be followed.
    static const QStringList channels{QStringLiteral("beta"), QStringLiteral("stable")};
    return channels;
}

QString AutoUpdateManager::channelName(const Translations& texts, const QString& channel)
{
    if (channel == QLatin1String("stable"))
        return texts.VersionUpdateScreen.channelStable();
    if (channel == QLatin1String("beta"))
        return texts.VersionUpdateScreen.channelBeta();
    return channel;
}

void AutoUpdateManager::updateChannelChanged()
{
    // The old channel's offer disappears from memory at once, before the new list is there. The
    // check is called directly and so does not depend on `running`.
    updateState().versionCheck.clear();
    _check();
}

// Refers to the live record; a caller that needs it unchanged across a wait has to copy it.
const AutoUpdateCheckVersion& AutoUpdateManager::versionCheck()
{
    return updateState().versionCheck;
}

bool AutoUpdateManager::checking()
{
    return updateCheck().checking();
}

bool AutoUpdateManager::downloading()
{
    return updateState().downloading;
}

EventRegistry<>& AutoUpdateManager::onEventCheck()
{
    static EventRegistry<> registry;
    return registry;
}

void AutoUpdateManager::setAllowPlainHttpForTest(bool allow)
{
    updateState().allowPlainHttp = allow;
}

// Also drops the registered listeners and leaves `running` false, so a test has to subscribe and
// call `init` anew.
void AutoUpdateManager::resetForTest()
{
    started_ = false;
    updateState() = UpdateState();
    updateCheck().resetForTest();
    onEventCheck().clear();
}
