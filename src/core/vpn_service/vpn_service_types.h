#pragma once

#include <QMap>
#include <QString>
#include <functional>
#include <optional>

enum class VpnServiceState { invalid, disconnected, connecting, connected, reasserting, disconnecting };

enum class VpnServiceWaitType { processExit, timeout, err, done };

// The state's name ("connected").
QString toText(VpnServiceState state);
// The kind written as text, "VpnServiceWaitType." followed by its name.
QString toText(VpnServiceWaitType type);

struct VpnServiceResultError {
    QString err;
};

// The outcome of every start, stop and reload of the core service process.
struct VpnServiceWaitResult {
    VpnServiceWaitType type = VpnServiceWaitType::done;
    std::optional<VpnServiceResultError> err;
    std::optional<QString> exitCode;  // set when the core process ended

    static VpnServiceWaitResult done() { return {VpnServiceWaitType::done, std::nullopt, std::nullopt}; }
    static VpnServiceWaitResult timeout()
    {
        return {VpnServiceWaitType::timeout, std::nullopt, std::nullopt};
    }
    static VpnServiceWaitResult error(const QString& text)
    {
        return {VpnServiceWaitType::err, VpnServiceResultError{text}, std::nullopt};
    }
};

// The answer of one command sent to the core service.
struct HttpResponseResult {
    std::optional<VpnServiceResultError> err;
    std::optional<QString> body;
};

// Beside "exitCode", a core that ended by itself in TUN mode says so under this key ("true"): its
// policy rules are gone with it, so nothing reaches the proxy any more.
inline const QString kVpnServiceStateTunEnded = QStringLiteral("tunEnded");

using VpnServiceStateMap = QMap<QString, QString>;
using VpnServiceStateCallback = std::function<void(VpnServiceState, const VpnServiceStateMap&)>;
