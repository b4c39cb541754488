#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

// The archives the program writes on its own after a profile was added or removed: one a day in the
// backup folder of the profile directory, the newest ones kept.
struct AutoBackups {
    static constexpr int kKept = 5;

    // The day's archive, "yyyy-MM-dd.zip" in the backup folder (created when missing): a second backup
    // on the same day replaces the first.
    static QString pathFor(const QDate& day);
    // The archive of the stores as they were before a restore at `at` (local time):
    // "yyyy-MM-dd-HHmmss-before-restore.zip" in the backup folder, with "-2", "-3" … before ".zip" when
    // one of that name is there already.
    static QString pathBeforeRestore(const QDateTime& at);
    // True when the backup folder holds at least one ".zip" file.
    static bool any();
    // Deletes the dated archives ("yyyy-MM-dd.zip") beyond the newest `keep`, and so the archives made
    // before restores; files named otherwise are the user's and stay. Newest is by when a file was
    // written, not by its name: names are local times, which a clock set back or a time-zone change
    // puts out of order. `made`, the archive the caller has just written, is never deleted.
    static void prune(int keep = kKept, const QString& made = {});
};
