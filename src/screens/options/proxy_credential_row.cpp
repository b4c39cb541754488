#include "screens/options/proxy_credential_row.h"

#include "foundation/app_flags.h"
#include "stores/setting_manager.h"

GroupItemOptions ProxyCredentialRow::make(const QString& name, QString SettingConfigItemProxy::*field,
                                          bool secret)
{
    auto row = std::make_shared<GroupItemTextFieldOptions>();
    row->name = name;
    row->text = SettingManager::getConfig().proxy.*field;
    row->textWidthPercent = 0.6;
    row->obscureText = secret;
    // Both start empty on a new install: without the input frame the row shows no field at all.
    row->framed = true;
    row->onChanged = GroupCallbacks::now<QString>([field](const QString& text) {
        SettingManager::getConfig().proxy.*field = text.trimmed();
        AppFlags::settingsDirty = true;
    });
    return {.textFieldOptions = row};
}
