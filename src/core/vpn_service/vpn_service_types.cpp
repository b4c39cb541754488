#include "core/vpn_service/vpn_service_types.h"

QString toText(VpnServiceState state)
{
    switch (state) {
        case VpnServiceState::invalid:
            return QStringLiteral("invalid");
        case VpnServiceState::disconnected:
            return QStringLiteral("disconnected");
        case VpnServiceState::connecting:
            return QStringLiteral("connecting");
        case VpnServiceState::connected:
            return QStringLiteral("connected");
        case VpnServiceState::reasserting:
            return QStringLiteral("reasserting");
        case VpnServiceState::disconnecting:
            return QStringLiteral("disconnecting");
    }
    return QStringLiteral("invalid");
}

QString toText(VpnServiceWaitType type)
{
    switch (type) {
        case VpnServiceWaitType::processExit:
            return QStringLiteral("VpnServiceWaitType.processExit");
        case VpnServiceWaitType::timeout:
            return QStringLiteral("VpnServiceWaitType.timeout");
        case VpnServiceWaitType::err:
            return QStringLiteral("VpnServiceWaitType.err");
        case VpnServiceWaitType::done:
            return QStringLiteral("VpnServiceWaitType.done");
    }
    return {};
}
