#pragma once

// How the model's option classes are made from a map, for their .cpp files.

#include "foundation/yaml_tree.h"

#include <optional>

#include "import/yaml_field_reader.h"

namespace ClashYamlStatic {

// A nested option object: none for a missing or null map, a fault for a value that is no map.
template <typename T>
std::optional<T> nested(const YamlNode& map)
{
    if (!map.isDefined() || map.isNull())
        return std::nullopt;
    if (!map.isMap())
        YamlFieldReader::fail("", "object", map);
    T out;
    out.fromYaml(map);
    return out;
}

// A protocol option object: always made, from the proxy's own map.
template <typename T>
T protocol(const YamlNode& map)
{
    T out;
    out.fromYaml(map);
    return out;
}

}  // namespace ClashYamlStatic

// The `fromYamlStatic` of an option class, in its .cpp file.
#define CLASH_YAML_NESTED_STATIC(Class)                             \
    std::optional<Class> Class::fromYamlStatic(const YamlNode& map) \
    {                                                               \
        return ClashYamlStatic::nested<Class>(map);                 \
    }
#define CLASH_YAML_PROTOCOL_STATIC(Class)             \
    Class Class::fromYamlStatic(const YamlNode& map)  \
    {                                                 \
        return ClashYamlStatic::protocol<Class>(map); \
    }
