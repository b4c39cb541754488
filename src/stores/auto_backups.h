#pragma once

#include <QDate>
#include <QString>

// The archives the program writes on its own after a profile was added or removed: one a day in the
// backup folder of the profile directory, the newest ones kept.
struct AutoBackups {
    static constexpr int kKept = 5;

    // The day's archive, "yyyy-MM-dd.zip" in the backup folder (created when missing): a second backup
    // on the same day replaces the first.
    static QString pathFor(const QDate& day);
    // True when the backup folder holds at least one ".zip" file.
    static bool any();
    // Deletes the dated archives ("yyyy-MM-dd.zip") beyond the newest `keep`; files named otherwise are
    // the user's and stay.
    static void prune(int keep = kKept);
};
