/*
 * Parses outbound JSON text into a new options model, and can write that model straight back as
 * JSON.
 */
#pragma once

#include <nlohmann/json.hpp>

#include "core/outbound/singbox_outbound_options.h"

namespace outbound_test {

inline SingboxOutboundOptions read(const char* text)
{
    SingboxOutboundOptions o;
    o.fromJson(Json::parse(text));
    return o;
}

inline Json written(const char* text)
{
    return read(text).toJson();
}

}  // namespace outbound_test
