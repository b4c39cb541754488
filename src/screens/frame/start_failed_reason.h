#pragma once

#include <QString>
#include <optional>

// Why the program cannot run; the launch-failed screen explains each.
enum class StartFailedReason {
    exception,
    invalidProcess,
    invalidProfile,
    invalidVersion,
    systemVersionLow,
    invalidInstallPath,
};

// The reason of a failed start and the detail line shown under it (the exception's text, the system
// version; empty for the rest).
struct StartFailure {
    StartFailedReason reason = StartFailedReason::exception;
    QString detail;

    bool operator==(const StartFailure&) const = default;
};
