#include "import/import_size_budget.h"

#include "stores/server_config.h"
#include "stores/server_manager.h"
#include "stores/store_file.h"

ImportSizeBudget::ImportSizeBudget() : cap_(StoreFile::maxStoreBytes())
{
}

bool ImportSizeBudget::take(const ProxyConfig& server)
{
    bytes_ += ServerConfig::storedServerBytes(server);
    ++servers_;
    return !passed();
}

QString ImportSizeBudget::refusal() const
{
    return ServerManager::storeTooLargeText(servers_, bytes_);
}
