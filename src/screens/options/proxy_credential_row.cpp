#include "screens/options/proxy_credential_row.h"

#include "stores/setting_manager.h"

GroupItemOptions ProxyCredentialRow::make(const QString& name, const SettingField<QString>& field,
                                          bool secret)
{
    auto row = std::make_shared<GroupItemTextFieldOptions>();
    row->name = name;
    row->text = field.of(SettingManager::getConfig());
    row->textWidthPercent = 0.6;
    row->obscureText = secret;
    // Both start empty on a new install: without the input frame the row shows no field at all.
    row->framed = true;
    row->onChanged = GroupCallbacks::now<QString>(
        [field](const QString& text) { SettingChange::stage(field, text.trimmed()); });
    return {.textFieldOptions = row};
}
