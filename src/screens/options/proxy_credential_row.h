#pragma once

#include <QString>

#include "settings_kit/group_item.h"
#include "settings_kit/setting_rows.h"

// The rows the proxy credential pages share.
struct ProxyCredentialRow {
    // A text field over one credential of the "proxy" section, staged for the opener to save as the
    // field keeps it (trimmed). A `secret` shows its text hidden.
    static GroupItemOptions make(const QString& name, const SettingField<QString>& field, bool secret);
};
