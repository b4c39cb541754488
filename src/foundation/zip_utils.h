#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "foundation/return_result.h"

// Standard zip archives: backups written from disk, restores extracted into a folder, and named texts
// packed in memory for error reports. Member names are UTF-8 with "/" between folder levels. Every
// failure comes back as a value holding the underlying message; nothing is logged here.
class ZipUtils {
public:
    // Names and texts in the order they are packed; two keys may share a base name.
    using NamedTexts = QList<std::pair<QString, QString>>;

    // A member that unpacks to more than this is refused: archives of backups hold a few store files,
    // and anything far larger is a damaged or hostile archive that would fill the disk.
    static constexpr qint64 kMaxMemberBytes = 256LL * 1024 * 1024;

    // Replaces the archive at `archivePath` with one holding each file by its base name and the files
    // below each non-empty folder by the folder's base name and their relative path. Missing paths and
    // empty folders are skipped. The archive is owner-only and appears whole or not at all: a failure
    // leaves no new archive behind and the one there before as it was.
    static QCoro::Task<std::optional<ReturnResultError>> zip(QStringList paths, QString archivePath);

    // Extracts the members whose lower-cased names are in `names` (all when empty) below `targetDir`.
    // Members whose names are absolute or lead outside the folder are skipped. An archive holding two
    // members whose names differ only in letter case, or a member above the size cap, is refused
    // before anything is written. Members written before another failure stay.
    static QCoro::Task<std::optional<ReturnResultError>> unzip(QString archivePath, QString targetDir,
                                                               QSet<QString> names = {});

    // The names of the file members (folder members left out), in the archive's order.
    static QCoro::Task<ReturnResult<QStringList>> list(QString archivePath);

    // Each text becomes a member named by the base name of its key, holding the text's UTF-8 bytes.
    static QCoro::Task<ReturnResult<QByteArray>> zipContentToBytes(NamedTexts contents);

    // The same, without the event loop, for callers already inside a task.
    static ReturnResult<QByteArray> packTexts(const NamedTexts& contents);

    // The relative path a member name stands for below the target folder, with "/" between levels;
    // absent when the name is absolute, names a drive, or leads outside the folder. "\" counts as a
    // folder separator, as it does where archives are commonly made.
    static std::optional<QString> safeMemberPath(const QString& memberName);

    static void setMemberSizeCapForTest(qint64 bytes);
    static void resetForTest();
};
