#include "import/trans_exception_and_unsupport.h"

#include "foundation/yaml_tree.h"

#include <nlohmann/json.hpp>

#include "foundation/conversions.h"

namespace {

// Items are diagnostics: beyond this depth the rest of a value is written as an ellipsis, so hostile
// nesting cannot exhaust the stack while a problem is being reported.
constexpr int kMaxDepth = 64;

void appendJson(QString& out, const Json& value, int depth)
{
    if (value.is_object() || value.is_array()) {
        const bool map = value.is_object();
        out += map ? QLatin1Char('{') : QLatin1Char('[');
        if (depth >= kMaxDepth && !value.empty()) {
            out += QLatin1String("...");
        } else {
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first)
                    out += QLatin1String(", ");
                first = false;
                if (map)
                    out += QString::fromStdString(it.key()) + QLatin1String(": ");
                appendJson(out, it.value(), depth + 1);
            }
        }
        out += map ? QLatin1Char('}') : QLatin1Char(']');
        return;
    }
    out += ConvertUtils::textForm(value);
}

// YAML aliases let a short document name one node many times over, nested; the walk would write every
// use. The text stops growing at this length.
constexpr qsizetype kMaxYamlLength = 1 << 16;

void appendYaml(QString& out, const YamlNode& value, int depth)
{
    if (value.isMap() || value.isSequence()) {
        const bool map = value.isMap();
        out += map ? QLatin1Char('{') : QLatin1Char('[');
        if (depth >= kMaxDepth && value.size() > 0) {
            out += QLatin1String("...");
        } else {
            bool first = true;
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (out.size() > kMaxYamlLength) {
                    out += QLatin1String("...");
                    break;
                }
                if (!first)
                    out += QLatin1String(", ");
                first = false;
                if (map) {
                    appendYaml(out, value.keyAt(i), depth + 1);
                    out += QLatin1String(": ");
                    appendYaml(out, value.valueAt(i), depth + 1);
                } else {
                    appendYaml(out, value[i], depth + 1);
                }
            }
        }
        out += map ? QLatin1Char('}') : QLatin1Char(']');
        return;
    }
    out += ConvertUtils::textForm(value);
}

}  // namespace

QString TransUnsupport::toString() const
{
    return reason + QLatin1String("\n[") + item + QLatin1Char(']');
}

QString TransException::toString() const
{
    return message + QLatin1String(" [") + item + QLatin1Char(']');
}

namespace TransItemText {

QString ofJson(const Json& value)
{
    QString out;
    appendJson(out, value, 0);
    return out;
}

QString ofYaml(const YamlNode& value)
{
    QString out;
    appendYaml(out, value, 0);
    return out;
}

}  // namespace TransItemText
