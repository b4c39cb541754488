/*
 * Describes the record's JSON through one field table and copies a record member by member.
 */
#include "stores/singbox_route_rule_set_options.h"

#include "foundation/json_record.h"

namespace {

using Options = SingboxRouteRuleSetOptions;
using namespace JsonRecord;

// A null reader makes a key write-only.
const auto kFields = table<Options>(
    field("tag", &Options::tag), field("type", &Options::type), field("format", &Options::format),
    field("url", &Options::url), custom<Options>("path", nullptr, writeValue<&Options::path>),
    custom<Options>("download_detour", nullptr, writeValue<&Options::download_detour>),
    custom<Options>("update_interval", nullptr, writeValue<&Options::update_interval>));

}  // namespace

JSON_RECORD_MEMBERS(SingboxRouteRuleSetOptions, kFields)

SingboxRouteRuleSetOptions SingboxRouteRuleSetOptions::clone() const
{
    // The copy's path stays unset. A member added to the struct must be added here by hand too, or
    // clones lose it.
    SingboxRouteRuleSetOptions copy;
    copy.type = type;
    copy.tag = tag;
    copy.format = format;
    copy.url = url;
    copy.download_detour = download_detour;
    copy.update_interval = update_interval;
    return copy;
}
