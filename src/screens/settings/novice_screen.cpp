#include "screens/settings/novice_screen.h"

#include <QVBoxLayout>

#include "i18n/translations.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/setting_fields.h"
#include "stores/setting_manager.h"

namespace {

// The configuration builder leaves out what novices need not see.
const SettingField<bool>& kNoviceSetting = SettingFields::novice;

}  // namespace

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
    SettingRows::stage(SettingFields::firstRunNovice, true);
}

void NoviceScreen::render()
{
    const auto texts = context().texts();
    renderFrame(texts->meta.setting(), texts->meta.done());
    groups_->setGroups(
        {GroupItem{.options = {SettingRows::toggle(texts->meta.novice(), kNoviceSetting,
                                                   {.redraw = [this] { setState(); }, .saveNow = true})}}});
}
