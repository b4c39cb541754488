/*
 * Shows a single accessibility switch whose state lives in enabled_ until the forward control is
 * used. Toggling changes only that member and redraws the row; onForward() passes the value to
 * AccessibilityUtils and closes the page, and dispose() then commits the settings.
 */
#include "screens/settings/accessibility_screen.h"

#include <QVBoxLayout>

#include "i18n/translations.h"
#include "platform/accessibility_utils.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/setting_rows.h"
#include "stores/setting_manager.h"

AccessibilityScreen::AccessibilityScreen(QString nextText) : nextText_(std::move(nextText))
{
    setObjectName(QStringLiteral("AccessibilityScreen"));
}

void AccessibilityScreen::setupUi()
{
    QVBoxLayout* body = setupFrame(false, true, false);
    groups_ = addOptionCards(body, QStringLiteral("accessibilityOptions"));
}

void AccessibilityScreen::render()
{
    const auto texts = context().texts();
    renderFrame(texts->SettingsScreen.accessibility(), nextText_);
    auto row = std::make_shared<GroupItemSwitchOptions>();
    row->name = texts->SettingsScreen.accessibility();
    row->switchValue = enabled_;
    // Changed inside setState(), so that the next render() builds the row with the new value.
    row->onSwitch = GroupCallbacks::now<bool>([this](bool on) { setState([this, on] { enabled_ = on; }); });
    groups_->setGroups({GroupItem{.options = {GroupItemOptions{.switchOptions = row}}}});
}

void AccessibilityScreen::onForward()
{
    // The choice must be handed over before the page closes, because dispose() commits but does
    // not read enabled_.
    AccessibilityUtils::setAccessibilityEnabled(enabled_);
    closePage();
}

void AccessibilityScreen::dispose()
{
    SettingChange::commit(SettingEffect::nothing);
}
