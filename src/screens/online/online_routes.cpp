/*
 * Ties route names to factories that build a new screen each time they are called, so nothing is
 * constructed at registration.
 */
#include "screens/online/online_routes.h"

#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "screens/online/backup_and_sync_auto_backup_screen.h"
#include "screens/online/backup_and_sync_lan_sync_screen.h"
#include "screens/online/backup_and_sync_webdav_screen.h"
#include "screens/online/backup_group_helper.h"
#include "settings_kit/group_screen.h"
#include "ui/route_registry.h"

void OnlineRoutes::registerRoutes(RouteRegistry& registry)
{
    registry.add(backupAndSync, [] {
        // The title is looked up inside the factory, so it follows the language in force when the
        // page opens, not the one at registration.
        return new GroupScreen(LocaleSettings::instance().translations()->meta.backupAndSync(),
                               &BackupGroupHelper::backupAndSyncGroups);
    });
    registry.add(backupAndSyncAutoBackupScreen, [] { return new BackupAndSyncAutoBackupScreen; });
    registry.add(backupAndSyncWebdavScreen, [] { return new BackupAndSyncWebdavScreen; });
    registry.add(backupAndSyncLanSyncScreen, [](const LanSyncScreenArgs& args) {
        return new BackupAndSyncLanSyncScreen(args.title, args.receive);
    });
}
