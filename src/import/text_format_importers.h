#pragma once

#include "import/profile_importer.h"

// The Shadowsocks JSON lists and the WireGuard configuration files as formats of the import entry.
class SSJsonImporter : public ProfileImporter {
public:
    SubscriptionLinkType type() const override { return SubscriptionLinkType::ss; }
    QCoro::Task<ReturnResult<bool>> tryConvert(QString content, ProfileImportContext context) override;
    bool takesJson() const override { return true; }
    QCoro::Task<ReturnResult<bool>> tryConvertJson(Json& value, ProfileImportContext context) override;
};

class WireguardConfImporter : public ProfileImporter {
public:
    SubscriptionLinkType type() const override { return SubscriptionLinkType::wireguard; }
    QCoro::Task<ReturnResult<bool>> tryConvert(QString content, ProfileImportContext context) override;
};
