#pragma once

// A YAML tree written out as one text, kinds, meanings and scalars included, so two readings of a
// document can be compared whole.

#include <string>

#include "foundation/yaml_tree.h"

inline void yamlTreeText(const YamlNode& node, std::string& out, int depth = 0)
{
    // Aliases may name one node many times over; deep enough to tell documents apart is enough.
    if (depth > 64) {
        out += "...";
        return;
    }
    out += char('0' + int(node.kind()));
    out += char('0' + int(node.value()));
    if (node.isScalar()) {
        out.append(std::to_string(node.scalar().size()) + ':').append(node.scalar());
        if (node.value() == YamlNode::Value::integer)
            out += '=' + std::to_string(node.integer());
        else if (node.value() == YamlNode::Value::real)
            out += '=' + std::to_string(node.real());
        else if (node.value() == YamlNode::Value::boolean)
            out += node.flag() ? "=T" : "=F";
    }
    out += '(';
    for (const YamlNode& item : node.items())
        yamlTreeText(item, out, depth + 1);
    for (const YamlEntry& entry : node.entries()) {
        yamlTreeText(entry.first, out, depth + 1);
        yamlTreeText(entry.second, out, depth + 1);
    }
    out += ')';
}

inline std::string yamlTreeText(const YamlNode& node)
{
    std::string out;
    yamlTreeText(node, out);
    return out;
}
