/*
 * Turns the two enums into text through constant tables that pair each value with its name, so a
 * value added to an enum needs a row here too.
 */
#include "core/vpn_service/vpn_service_types.h"

#include "foundation/enum_table.h"

namespace {

constexpr auto kStates = enumTable<VpnServiceState>({
    {VpnServiceState::invalid, "invalid"},
    {VpnServiceState::disconnected, "disconnected"},
    {VpnServiceState::connecting, "connecting"},
    {VpnServiceState::connected, "connected"},
    {VpnServiceState::reasserting, "reasserting"},
    {VpnServiceState::disconnecting, "disconnecting"},
});

// These texts carry the enum's name, unlike the states: done gives "VpnServiceWaitType.done", but
// connected gives just "connected".
constexpr auto kWaitTypes = enumTable<VpnServiceWaitType>({
    {VpnServiceWaitType::processExit, "VpnServiceWaitType.processExit"},
    {VpnServiceWaitType::timeout, "VpnServiceWaitType.timeout"},
    {VpnServiceWaitType::err, "VpnServiceWaitType.err"},
    {VpnServiceWaitType::done, "VpnServiceWaitType.done"},
});

}  // namespace

QString toText(VpnServiceState state)
{
    return kStates.toText(state);
}

QString toText(VpnServiceWaitType type)
{
    return kWaitTypes.toText(type);
}
