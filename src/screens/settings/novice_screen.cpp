#include "screens/settings/novice_screen.h"

#include <QVBoxLayout>

#include "foundation/app_flags.h"
#include "i18n/translations.h"
#include "settings_kit/group_item_creator.h"
#include "stores/setting_manager.h"

NoviceScreen::NoviceScreen()
{
    setObjectName(QStringLiteral("NoviceScreen"));
}

void NoviceScreen::setupUi()
{
    QVBoxLayout* body = setupFrame(false, true, false);
    groups_ = addOptionCards(body, QStringLiteral("noviceOptions"));
}

void NoviceScreen::initState()
{
    // Written by the next save of the settings; leaving without touching the switch keeps it on.
    SettingManager::getConfig().novice = true;
}

void NoviceScreen::render()
{
    const auto texts = context().texts();
    renderFrame(texts->meta.setting(), texts->meta.done());
    auto row = std::make_shared<GroupItemSwitchOptions>();
    row->name = texts->meta.novice();
    row->switchValue = SettingManager::getConfig().novice;
    row->onSwitch = GroupCallbacks::now<bool>([this](bool on) {
        SettingManager::getConfig().novice = on;
        SettingManager::save();
        AppFlags::settingsDirty = true;
        setState();
    });
    groups_->setGroups({GroupItem{.options = {GroupItemOptions{.switchOptions = row}}}});
}
