// The backup archive written from and restored into the profile directory.
#include "stores/auto_backups.h"
#include "stores/backup_and_sync_utils.h"
#include "stores/isp_config.h"
#include "stores/server_manager.h"
#include "stores/server_manager_state.h"
#include "stores/setting_manager.h"
#include "stores/store_file.h"
#include "stores/store_restore.h"

#include "foundation/app_flags.h"
#include "foundation/clock.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "foundation/zip_utils.h"
#include "i18n/locale_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

namespace {

// Keys that would make the program read a file of the archive maker's choice or open itself to the
// network: a restored archive does not get to set them.
bool resetUnsafeRestoredSettings(SettingConfig& config)
{
    const SettingConfig defaults;
    bool changed = false;
    auto reset = [&changed](auto& value, const auto& fallback) {
        if (value != fallback) {
            value = fallback;
            changed = true;
        }
    };
    reset(config.origin_sb_profile, defaults.origin_sb_profile);
    reset(config.dev.allow_remote_access_pprof, defaults.dev.allow_remote_access_pprof);
    reset(config.dev.allow_remote_access_htmlboard, defaults.dev.allow_remote_access_htmlboard);
    return changed;
}

// The restorable members the caller chose, as their canonical (lower-case) names.
QSet<QString> restorableNames(const QSet<QString>& chosen)
{
    QSet<QString> names;
    for (const QString& name :
         BackupAndSyncUtils::getFileNamesFromList(BackupAndSyncUtils::getZipFileNameList())) {
        if (chosen.contains(name.toLower()))
            names.insert(name.toLower());
    }
    return names;
}

// The unpacked members, each checked to be a whole store, under the names they will take.
std::optional<ReturnResultError> checkStaged(const QDir& staging, const QSet<QString>& names,
                                             QList<StoreRestore::Member>& stores)
{
    for (const QFileInfo& f : staging.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const QString canonical = f.fileName().toLower();
        if (!names.contains(canonical))
            continue;
        QByteArray content;
        std::optional<Json> json;
        std::optional<QString> fault = StoreFile::readBytes(f.filePath(), content);
        if (!fault)
            fault = StoreFile::parseJson(content, json);
        if (!fault && !json->is_object())
            fault = QStringLiteral("not a JSON object");
        if (fault)
            return makeError(QStringLiteral("restore failed: ") + f.fileName() + QStringLiteral(": ") +
                             *fault);
        stores.append({f.fileName(), canonical});
    }
    return std::nullopt;
}

// The stores and the settings as the program holds them, on disk.
QCoro::Task<> saveEveryStore()
{
    co_await ServerManager::saveServerConfig();
    co_await ServerManager::saveDiversionGroupConfig();
    co_await ServerManager::saveUse();
    co_await SettingManager::save();
}

}  // namespace

QCoro::Task<std::optional<ReturnResultError>> ServerManager::backupToZip(std::function<bool()> screenShown,
                                                                         QString path)
{
    // A fresh install has not written every store yet; the archive holds what the program holds.
    QCoro::Task<> saving = saveEveryStore();
    co_await std::move(saving);

    const QDir dir(PathUtils::profileDir());
    QStringList paths;
    for (const BackupZipMember& member : BackupAndSyncUtils::getZipFileNameList()) {
        if (!member.required)
            continue;
        const QString file = dir.filePath(member.fileName);
        if (!QFile::exists(file)) {
            if (screenShown && screenShown())
                co_return makeError(
                    LocaleSettings::instance().translations()->meta.fileNotExist({.p = file}));
            co_return makeError(file + QStringLiteral(" not exist"));
        }
        paths.append(file);
    }
    const std::optional<ReturnResultError> error = co_await ZipUtils::zip(paths, path);
    co_return error;
}

QCoro::Task<std::optional<ReturnResultError>> ServerManager::reloadFromZip(QString path,
                                                                           std::optional<bool> tun,
                                                                           QSet<QString> names)
{
    const std::optional<ReturnResultError> invalid = co_await BackupAndSyncUtils::validZip(path);
    if (invalid)
        co_return invalid;
    const ReturnResult<QStringList> listed = co_await ZipUtils::list(path);
    if (listed.error)
        co_return listed.error;

    // Only the store files: whatever else the caller names, an archive does not write into the profile
    // directory.
    const QSet<QString> restore = restorableNames(names);
    if (!restore.isEmpty()) {
        // Every chosen member is unpacked and checked beside the stores first: a damaged member, a full
        // disk or a refused write then leaves every store as it was. The staging folder goes when the
        // step ends, whichever way.
        StoreRestore step;
        if (const auto failed = step.error())
            co_return makeError(*failed);
        const std::optional<ReturnResultError> unpacked =
            co_await ZipUtils::unzip(path, step.stagingPath(), restore);
        if (unpacked)
            co_return unpacked;
        QList<StoreRestore::Member> stores;
        if (const auto damaged = checkStaged(QDir(step.stagingPath()), restore, stores))
            co_return damaged;
        if (const auto failed = step.replace(stores))
            co_return makeError(*failed);
    }

    // Every store is read again, so one that could not be read before gets its chance; the loads hold
    // whichever still cannot be read.
    for (const QString& file : {PathUtils::subscribeFilePath(), PathUtils::diversionGroupFilePath(),
                                PathUtils::subscribeUseFilePath(), PathUtils::settingFilePath()})
        StoreFile::releaseHeld(file);
    state().serverConfig.clear();
    state().diversionGroupConfig.items.clear();
    state().diversionGroupConfig.rule_set_items.clear();
    state().use.clear();
    co_await loadServerConfig();
    co_await loadDiversionGroupConfig();
    co_await loadUse();

    co_await SettingManager::init(true);
    const QString settingsName = QFileInfo(PathUtils::settingFilePath()).fileName().toLower();
    if (restore.contains(settingsName) && resetUnsafeRestoredSettings(SettingManager::getConfig())) {
        Log::w(
            QStringLiteral("ServerManager.reloadFromZip reset the restored developer options "
                           "origin_sb_profile, allow_remote_access_pprof and allow_remote_access_htmlboard"));
        co_await SettingManager::save();
    }
    co_await RemoteISPConfigManager::_loadConfig();

    if (tun) {
        SettingManager::getConfig().tun.enable = *tun;
        SettingManager::save();
    }
    co_await state().reloadFromZip.fire();
    AppFlags::settingsDirty = true;
    AppFlags::serverDirty = true;
    co_return std::nullopt;
}

QCoro::Task<ReturnResult<QString>> ServerManager::keepBeforeRestore()
{
    QCoro::Task<> saving = saveEveryStore();
    co_await std::move(saving);

    const QDir dir(PathUtils::profileDir());
    QStringList paths;
    for (const BackupZipMember& member : BackupAndSyncUtils::getZipFileNameList()) {
        const QString file = dir.filePath(member.fileName);
        if (QFile::exists(file))
            paths.append(file);
    }
    const QString path = AutoBackups::pathBeforeRestore(Clock::currentDateTime());
    const std::optional<ReturnResultError> error = co_await ZipUtils::zip(paths, path);
    if (error) {
        FileUtils::deletePath(path);
        co_return ReturnResult<QString>::failure(
            QStringLiteral("cannot keep the stores before the restore: ") + error->message);
    }
    AutoBackups::prune(AutoBackups::kKept, path);
    co_return ReturnResult<QString>::success(path);
}

QCoro::Task<ServerManager::RestoreOutcome> ServerManager::restoreFromZip(QString path,
                                                                         std::optional<bool> tun,
                                                                         QSet<QString> names)
{
    RestoreOutcome outcome;
    // An archive that would be refused is refused before anything is written.
    outcome.error = co_await BackupAndSyncUtils::validZip(path);
    if (outcome.error)
        co_return outcome;
    const ReturnResult<QString> kept = co_await keepBeforeRestore();
    if (kept.error) {
        outcome.error = kept.error;
        co_return outcome;
    }
    outcome.error = co_await reloadFromZip(path, tun, names);
    if (outcome.error) {
        // Nothing was replaced: the kept archive would only repeat the stores as they are.
        FileUtils::deletePath(*kept.data);
        co_return outcome;
    }
    outcome.keptBackup = *kept.data;
    co_return outcome;
}
