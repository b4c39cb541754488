/*
 * Passes a change to the host hook, memory and the registry in that order, while the two getters
 * read different places: `isAnnouncing` memory, `getAccessibilityEnabled` the registry.
 */
#include "platform/accessibility_utils.h"

#include "platform/device_identity.h"

namespace {

struct State {
    AccessibilityUtils::DisabledHook hook;
    bool enabled = false;
};

State& state()
{
    static State s;
    return s;
}

const QString kValueName = QStringLiteral("accessibility");

}  // namespace

void AccessibilityUtils::setAccessibilityDisabledHook(DisabledHook hook)
{
    state().hook = std::move(hook);
}

void AccessibilityUtils::setAccessibilityEnabled(bool enabled)
{
    // The hook takes "disabled", hence the negation.
    if (state().hook)
        state().hook(!enabled);
    state().enabled = enabled;
    AppRegistryUtils::setValue(kValueName, RegistryValueType::dword, qint32(enabled ? 1 : 0));
}

bool AccessibilityUtils::getAccessibilityEnabled()
{
    const auto value = AppRegistryUtils::getValue(kValueName, RegistryValueType::dword);
    // A missing value reads as off.
    return value && value->toInt() == 1;
}

bool AccessibilityUtils::isAnnouncing()
{
    return state().enabled;
}

void AccessibilityUtils::setAnnouncingForTest(bool on)
{
    state().enabled = on;
}

void AccessibilityUtils::resetForTest()
{
    // Also drops the hook; the registry value stays.
    state() = State{};
}
