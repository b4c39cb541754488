/*
 * Turns a converted outbound into a server record and appends it to a profile under a tag that is
 * still free there. The tag generator starts from the tags of the servers already present and is
 * then passed along with each new server. The outbound is printed to JSON once and the record is
 * built from that text. The tag is settled last, right before the append, so records can be made
 * apart from the profile.
 */
#include "import/clash_to_singbox_import.h"

#include <nlohmann/json.hpp>

#include "stores/proxy_config.h"
#include "stores/server_config.h"
#include "stores/store_size_rule.h"

TagGen ClashToSingboxImport::tagGenOf(const ServerConfigGroupItem& group)
{
    QStringList used;
    used.reserve(group.servers.size());
    for (const ProxyConfigPtr& server : std::as_const(group.servers))
        used.append(server->tag());
    return TagGen(used);
}

void ClashToSingboxImport::appendServer(ServerConfigGroupItem& group, TagGen& tags,
                                        SingboxOutboundOptions& outbound)
{
    appendMade(group, tags, makeServer(group.groupid, outbound));
}

ProxyConfigPtr ClashToSingboxImport::makeServer(const QString& groupid, SingboxOutboundOptions& outbound,
                                                qint64* storeBytes)
{
    // "groupid" is printed with the outbound, where setting it afterwards would edit the text: a new
    // key goes last either way.
    const CompactObject::Spare printed;
    outbound.printJson(*printed);
    qsizetype textBytes = 0;
    ProxyConfigPtr server = ProxyConfig::ofMadeText(
        *printed, groupid, outbound.type, outbound.tag, outbound.attach, outbound.server,
        storeBytes ? &textBytes : nullptr, StoreSizeRule::serverIndent());
    if (storeBytes)
        *storeBytes = StoreSizeRule::serverBytesOfText(textBytes);
    return server;
}

void ClashToSingboxImport::appendMade(ServerConfigGroupItem& group, TagGen& tags,
                                      const ProxyConfigPtr& server)
{
    const QString tag = tags.gen(server->tag());
    // An unchanged tag skips the edit, so the record keeps the text it was made with.
    if (tag != server->tag())
        server->setTag(tag);
    group.servers.append(server);
}
