#pragma once

#include <QString>

#include "settings_kit/group_item.h"
#include "stores/setting_config_items_net.h"

// The rows the proxy credential pages share.
struct ProxyCredentialRow {
    // A text field over one text of the "proxy" section; an edit is stored trimmed and sets
    // `settingsDirty`. A `secret` shows its text hidden.
    static GroupItemOptions make(const QString& name, QString SettingConfigItemProxy::*field, bool secret);
};
