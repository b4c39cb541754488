#include "screens/options/proxy_credential_row.h"

GroupItemOptions ProxyCredentialRow::make(const QString& name, const SettingField<QString>& field,
                                          bool secret)
{
    GroupItemOptions row = SettingRows::text(name, field);
    auto& o = *row.textFieldOptions;
    o.textWidthPercent = 0.6;
    o.obscureText = secret;
    // Both start empty on a new install: without the input frame the row shows no field at all.
    o.framed = true;
    return row;
}
