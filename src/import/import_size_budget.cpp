#include "import/import_size_budget.h"

#include "stores/store_file.h"
#include "stores/store_size_rule.h"

ImportSizeBudget::ImportSizeBudget() : cap_(StoreFile::maxStoreBytes())
{
}

bool ImportSizeBudget::take(const ProxyConfig& server)
{
    return take(measure(server));
}

bool ImportSizeBudget::take(qint64 serverBytes)
{
    bytes_ += serverBytes;
    ++servers_;
    return !passed();
}

qint64 ImportSizeBudget::measure(const ProxyConfig& server)
{
    return StoreSizeRule::serverBytes(server);
}

QString ImportSizeBudget::refusal() const
{
    return StoreSizeRule::refusal(servers_, bytes_);
}
