/*
 * Keeps running sums of bytes and servers: take measures a server and leaves the counting to
 * takeBytes.
 */
#include "import/import_size_budget.h"

#include "stores/store_file.h"
#include "stores/store_size_rule.h"

ImportSizeBudget::ImportSizeBudget() : cap_(StoreFile::maxStoreBytes())
{
}

bool ImportSizeBudget::take(const ProxyConfig& server)
{
    return takeBytes(StoreSizeRule::serverBytes(server));
}

bool ImportSizeBudget::takeBytes(qint64 bytes)
{
    // The server that passes the cap is counted too, so the refusal includes it.
    bytes_ += bytes;
    ++servers_;
    return !passed();
}

QString ImportSizeBudget::refusal() const
{
    return StoreSizeRule::refusal(servers_, bytes_);
}
