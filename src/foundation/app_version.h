#pragma once

#include <QDateTime>
#include <QString>

// The version texts of this build.
class AppUtils {
public:
    // Four numbers; every comparison with remote versions and the package version uses it.
    static QString getBuildinVersion();
    // The built-in version with its last number plus one.
    static QString getNextBuildinVersion();
    // The first three numbers, "+", the fourth.
    static QString getReleaseVersion();
    // The version the package was built with (its version and build number).
    static QString getPackgetVersion();
    // The project version the build was configured with.
    static const char* packageVersionText();
    // The local date and time of the build.
    static QDateTime buildDateTime();
};

class VersionCompareUtils {
public:
    // -1, 0 or 1. Versions with the same number of parts compare part by part as integers (a part that
    // is not an integer compares as text); otherwise, or when all parts are equal, the plain texts
    // decide. Never throws.
    static int compareVersion(const QString& a, const QString& b);
};
