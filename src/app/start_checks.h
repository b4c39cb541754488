#pragma once

#include <QString>
#include <optional>

#include "screens/frame/start_failed_reason.h"

// What the start checks look at, gathered by the start sequence in its order.
struct StartCheckFacts {
    QString profileDir;
    QString cacheDir;
    QString packageVersion;
    QString builtinVersion;
    QString exePath;
    // The file name the executable must have (compared lower-cased).
    QString expectedExeName;
    QString tempDir;
    // 0 when it cannot be read.
    quint32 windowsMajorVersion = 0;
};

class StartChecks {
public:
    // The first check that fails, in the order the program runs them; none when the start may go on.
    static std::optional<StartFailure> check(const StartCheckFacts& facts);
    // Whether `path` is `dir` or lies below it (whole path components, not a text prefix).
    static bool isInside(const QString& path, const QString& dir);
    // The scratch folder of an archive tool, right below `tempDir`, that holds the executable; empty
    // when the executable lies anywhere else.
    static QString archiveFolderOf(const QString& exePath, const QString& tempDir);
};
