#pragma once

#include <QMetaType>
#include <QString>

#include "settings_kit/settings_kit_routes.h"
#include "ui/typed_route.h"

class RouteRegistry;

// What the local-network sync screen is opened with: its title and which side of the transfer it is.
struct LanSyncScreenArgs {
    QString title;
    bool receive = false;
};

// The routes of the backup, sync and online-service screens and their registration.
struct OnlineRoutes {
    // The backup and sync option page, as the home screen, the settings and the add-profile page open it.
    static inline const TypedRoute<> backupAndSync{SettingsKitRoutes::groupScreenPrefix +
                                                   QStringLiteral("backupAndSync")};
    // The option pages below it: import and export, the local-network sync and its two sides, and the
    // WebDAV settings.
    static inline const TypedRoute<> importAndExportPage{SettingsKitRoutes::groupScreenPrefix +
                                                         QStringLiteral("importAndExport")};
    static inline const TypedRoute<> lanSyncPage{SettingsKitRoutes::groupScreenPrefix +
                                                 QStringLiteral("BackupAndSyncLanSyncScreen")};
    static inline const TypedRoute<> lanSyncSendPage{SettingsKitRoutes::groupScreenPrefix +
                                                     QStringLiteral("send")};
    static inline const TypedRoute<> lanSyncReceivePage{SettingsKitRoutes::groupScreenPrefix +
                                                        QStringLiteral("receive")};
    static inline const TypedRoute<> webdavSettingsPage{SettingsKitRoutes::groupScreenPrefix +
                                                        QStringLiteral("webdav")};
    static inline const TypedRoute<> backupAndSyncWebdavScreen{QStringLiteral("BackupAndSyncWebdavScreen")};
    static inline const TypedRoute<> backupAndSyncAutoBackupScreen{
        QStringLiteral("BackupAndSyncAutoBackupScreen")};
    static inline const TypedRoute<LanSyncScreenArgs> backupAndSyncLanSyncScreen{
        QStringLiteral("BackupAndSyncLanSyncScreen")};

    static inline const TypedRoute<> versionUpdateScreen{QStringLiteral("VersionUpdateScreen")};
    static void registerRoutes(RouteRegistry& registry);
};

Q_DECLARE_METATYPE(LanSyncScreenArgs)
