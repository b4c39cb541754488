// The backup archive written from and restored into the profile directory.
#include "stores/backup_and_sync_utils.h"
#include "stores/isp_config.h"
#include "stores/server_manager.h"
#include "stores/server_manager_state.h"
#include "stores/setting_manager.h"

#include "foundation/app_flags.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "foundation/zip_utils.h"
#include "i18n/locale_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// A member extracted under another letter case takes its canonical name, replacing the old file.
std::optional<ReturnResultError> renameToCanonical(const QDir& dir, const QStringList& members,
                                                   const QSet<QString>& names)
{
    for (const QString& member : members) {
        const QString canonical = member.toLower();
        if (member == canonical || !names.contains(canonical))
            continue;
        const QString from = dir.filePath(member);
        const QString to = dir.filePath(canonical);
        if (!QFile::exists(from))
            continue;
        // Through a third name: where letter case does not tell files apart, `from` and `to` are one file.
        const QString step = to + QStringLiteral(".restoring");
        QFile::remove(step);
        if (!QFile::rename(from, step))
            return makeError(QStringLiteral("restore failed: cannot write ") + to);
        QFile::remove(to);
        if (!QFile::rename(step, to))
            return makeError(QStringLiteral("restore failed: cannot write ") + to);
    }
    return std::nullopt;
}

}  // namespace

QCoro::Task<std::optional<ReturnResultError>> ServerManager::backupToZip(std::function<bool()> screenShown,
                                                                         QString path)
{
    // A fresh install has not written every store yet; the archive holds what the program holds.
    co_await saveServerConfig();
    co_await saveDiversionGroupConfig();
    co_await saveUse();
    co_await SettingManager::save();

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
    const QStringList members = listed.data.value_or(QStringList());

    // Only the store files: whatever else the caller names, an archive does not write into the profile
    // directory.
    const QSet<QString> restore = restorableNames(names);
    const QString profileDir = PathUtils::profileDir();
    if (!restore.isEmpty()) {
        const std::optional<ReturnResultError> unpacked = co_await ZipUtils::unzip(path, profileDir, restore);
        if (unpacked)
            co_return unpacked;
        if (const auto renamed = renameToCanonical(QDir(profileDir), members, restore))
            co_return renamed;
    }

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
