#pragma once

// What every importer that goes through the intermediate model does with a converted outbound.

#include <QString>

#include "core/outbound/singbox_outbound_options.h"
#include "import/tag_gen.h"

class ServerConfigGroupItem;

namespace ClashToSingboxImport {

// A tag generator that knows the tags of the profile's servers.
TagGen tagGenOf(const ServerConfigGroupItem& group);

// Gives the outbound a tag free in the profile and appends it as a server of the profile. Throws
// `TypeError` when the outbound's JSON cannot be read as a server record.
void appendServer(ServerConfigGroupItem& group, TagGen& tags, SingboxOutboundOptions& outbound);

}  // namespace ClashToSingboxImport
