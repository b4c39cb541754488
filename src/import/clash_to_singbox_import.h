#pragma once

// What every importer that goes through the intermediate model does with a converted outbound.

#include <QString>

#include "core/outbound/singbox_outbound_options.h"
#include "import/tag_gen.h"
#include "stores/proxy_config.h"

class ServerConfigGroupItem;

namespace ClashToSingboxImport {

// A tag generator that knows the tags of the profile's servers.
TagGen tagGenOf(const ServerConfigGroupItem& group);

// Gives the outbound a tag free in the profile and appends it as a server of the profile. Throws
// `TypeError` when the outbound's JSON cannot be read as a server record.
void appendServer(ServerConfigGroupItem& group, TagGen& tags, SingboxOutboundOptions& outbound);

// The two halves of `appendServer`, for imports that make their servers on several threads and add them
// in entry order. `makeServer` touches nothing shared: the server is of the group `groupid` and its tag
// is still the outbound's own; it throws as `appendServer` does. `appendMade` then gives it a tag free
// in the profile and appends it. With `storeBytes`, `makeServer` also sets it to what a save writes for
// the server as made (`StoreSizeRule::serverBytes`), counted while it is made.
ProxyConfigPtr makeServer(const QString& groupid, SingboxOutboundOptions& outbound,
                          qint64* storeBytes = nullptr);
void appendMade(ServerConfigGroupItem& group, TagGen& tags, const ProxyConfigPtr& server);

}  // namespace ClashToSingboxImport
