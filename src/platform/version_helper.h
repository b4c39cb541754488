#pragma once

#include <QtGlobal>

// The Windows version, read once per run from the operating system's version.
class VersionHelper {
public:
    quint32 majorVersion = 0;  // 0 when it cannot be read
    quint32 buildNumber = 0;
    // The system share sheet exists from this build on.
    bool shareSupported = false;

    static const VersionHelper& instance();

    static void resetForTest();
};
