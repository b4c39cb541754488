#include "import/clash_to_singbox_import.h"

#include <nlohmann/json.hpp>

#include "stores/proxy_config.h"
#include "stores/server_config.h"

TagGen ClashToSingboxImport::tagGenOf(const ServerConfigGroupItem& group)
{
    QStringList used;
    used.reserve(group.servers.size());
    for (const ProxyConfigPtr& server : group.servers)
        used.append(server->tag());
    return TagGen(used);
}

void ClashToSingboxImport::appendServer(ServerConfigGroupItem& group, TagGen& tags,
                                        SingboxOutboundOptions& outbound)
{
    outbound.tag = tags.gen(outbound.tag);
    auto server = std::make_shared<ProxyConfig>();
    Json map = outbound.toJson();
    server->fromJson(std::move(map));
    server->setGroupid(group.groupid);
    group.servers.append(server);
}
