#pragma once

#include "foundation/return_result.h"

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One member of the backup archive: a store file of the profile directory, by its file name.
struct BackupZipMember {
    QString fileName;
    bool required = false;
};

// The rules of the backup archive: which store files are members, how an archive is named and when a
// file counts as one.
class BackupAndSyncUtils {
public:
    // The profile store, the diversion store, the selection store and the settings (all required),
    // then the ISP configuration (optional, never written by a backup).
    static QList<BackupZipMember> getZipFileNameList();
    static QStringList getFileNamesFromList(const QList<BackupZipMember>& members);
    // "Zelvin_<version>_<platform>_<yyyy-MM-dd-HHmm>.backup.zip" for the current local time.
    static QString getZipFileName();
    // None when the archive holds at least one member named exactly as one of the store files.
    static QCoro::Task<std::optional<ReturnResultError>> validZip(QString path);
};
