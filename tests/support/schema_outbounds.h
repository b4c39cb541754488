#pragma once

// Outbounds made from the core's own schema: a generator that walks the schema's outbound definitions
// and makes random maps it accepts (leaving out the value kinds the outbound model is known to refuse),
// and the comparison of what the model wrote back with what it read.

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/outbound/outbound_known_keys.h"
#include "core/outbound/singbox_outbound_options.h"
#include "support/test_paths.h"

namespace test {

inline std::optional<Json> readJsonFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return Json::parse(file.readAll().toStdString(), nullptr, false);
}

// A kind of value the model's readers refuse or drop although the schema allows it, from the
// "reads" entries of tools/schema/known_deviations.json (each says why the model keeps its form).
struct RefusedRead {
    QRegularExpression path;  // a JSON pointer inside one outbound
    QStringList kinds;        // schema type words
};

inline std::vector<RefusedRead> refusedReads()
{
    std::vector<RefusedRead> out;
    const auto list = readJsonFile(test::sourceDir() + QStringLiteral("/tools/schema/known_deviations.json"));
    if (!list || !list->is_array())
        return out;
    for (const Json& e : *list) {
        if (!e.contains("reads"))
            continue;
        RefusedRead r{QRegularExpression(QString::fromStdString(e.at("reads").get<std::string>())), {}};
        for (const Json& k : e.at("kinds"))
            r.kinds << QString::fromStdString(k.get<std::string>());
        out.push_back(std::move(r));
    }
    return out;
}

// Walks a JSON schema (the parts the outbound definitions use) and makes a random value it accepts.
class SchemaGenerator {
public:
    SchemaGenerator(const Json& schema, std::vector<RefusedRead> refused, quint64 seed)
        : refused_(std::move(refused)), rng_(seed)
    {
        for (auto it = schema.at("$defs").begin(); it != schema.at("$defs").end(); ++it)
            defs_.emplace("#/$defs/" + it.key(), &it.value());
    }

    const Json& resolve(const Json& node) const
    {
        const Json* n = &node;
        while (n->is_object() && n->contains("$ref"))
            n = defs_.at(n->at("$ref").get<std::string>());
        return *n;
    }

    Json generate(const Json& node, const std::string& path, int depth = 0)
    {
        const Json& n = resolve(node);
        if (!n.is_object())
            return nullptr;
        for (const char* union_ : {"anyOf", "oneOf"}) {
            if (!n.contains(union_))
                continue;
            std::vector<const Json*> branches;
            for (const Json& b : n.at(union_))
                if (allowed(b, path))
                    branches.push_back(&b);
            if (branches.empty())
                return nullptr;
            return generate(*branches[pick(branches.size())], path, depth);
        }
        if (n.contains("const"))
            return n.at("const");
        if (n.contains("enum"))
            return n.at("enum").at(pick(n.at("enum").size()));
        const std::string type = kindOf(n);
        if (type == "string")
            return text(n);
        if (type == "integer")
            return integer(n);
        if (type == "number")
            return chance(2) ? Json(int(pick(100))) : Json(double(pick(1000)) / 8);
        if (type == "boolean")
            return chance(2);
        if (type == "array")
            return array(n, path, depth);
        if (type == "object")
            return object(n, path, depth);
        // A schema without a type takes anything: a text is as good as any.
        return word();
    }

    // A generated object always holds its required keys and, for each optional one, may hold it.
    Json object(const Json& n, const std::string& path, int depth)
    {
        Json out = Json::object();
        const Json required = n.value("required", Json::array());
        const auto isRequired = [&](const std::string& key) {
            return std::find(required.begin(), required.end(), key) != required.end();
        };
        if (n.contains("properties")) {
            std::vector<std::string> keys;
            for (auto it = n.at("properties").begin(); it != n.at("properties").end(); ++it)
                keys.push_back(it.key());
            // Key order must not matter to the model; stored maps come in every order.
            std::shuffle(keys.begin(), keys.end(), rng_);
            for (const std::string& key : keys) {
                const Json& prop = n.at("properties").at(key);
                const std::string at = path + "/" + key;
                if (!isRequired(key) && (depth > 4 || !chance(2) || !allowed(prop, at)))
                    continue;
                Json v = generate(prop, at, depth + 1);
                if (!v.is_null())
                    out[key] = std::move(v);
            }
        } else if (n.contains("additionalProperties") && n.at("additionalProperties") != false) {
            const size_t count = pick(4);
            for (size_t i = 0; i < count; ++i) {
                const std::string key = "K" + word().get<std::string>();
                const Json& valueSchema =
                    n.at("additionalProperties").is_object() ? n.at("additionalProperties") : Json::object();
                Json v = generate(valueSchema, path + "/" + key, depth + 1);
                if (!v.is_null())
                    out[key] = std::move(v);
            }
        }
        return out;
    }

private:
    static std::string kindOf(const Json& n)
    {
        if (!n.contains("type"))
            return n.contains("properties") ? "object" : "";
        const Json& t = n.at("type");
        return t.is_array() ? t.at(0).get<std::string>() : t.get<std::string>();
    }

    // False when every value the node may give is a kind the model refuses at `path`.
    bool allowed(const Json& node, const std::string& path) const
    {
        const Json& n = resolve(node);
        for (const char* union_ : {"anyOf", "oneOf"})
            if (n.contains(union_))
                return std::any_of(n.at(union_).begin(), n.at(union_).end(),
                                   [&](const Json& b) { return allowed(b, path); });
        std::string kind = kindOf(n);
        if (kind.empty() && (n.contains("const") || n.contains("enum")))
            kind = (n.contains("const") ? n.at("const") : n.at("enum").at(0)).is_string() ? "string" : "";
        const std::string probe = path + " " + kind;
        if (const auto cached = allowedCache_.find(probe); cached != allowedCache_.end())
            return cached->second;
        const QString p = QString::fromStdString(path);
        bool ok = true;
        for (const RefusedRead& r : refused_)
            if (r.path.match(p).hasMatch() && r.kinds.contains(QString::fromStdString(kind)))
                ok = false;
        allowedCache_.emplace(probe, ok);
        return ok;
    }

    size_t pick(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng_) : 0; }
    bool chance(size_t oneIn) { return pick(oneIn) == 0; }

    Json word()
    {
        static const char* words[] = {"a",         "example.com", "h2",      "10.0.0.2/32", "/p",
                                      "user name", "ünï",         "1-2",     "30s",         "x y z",
                                      "0",         "-----BEGIN",  "TLS_AES", "1000:2000"};
        return words[pick(std::size(words))];
    }

    Json text(const Json& n)
    {
        if (n.contains("pattern")) {
            // The only pattern outbounds use is the UUID's.
            static const char* uuids[] = {"b831381d-6324-4d53-ad4f-8cda48b30811",
                                          "00000000-0000-0000-0000-000000000000",
                                          "6BA7B810-9DAD-41D1-80B4-00C04FD430C8"};
            return uuids[pick(std::size(uuids))];
        }
        // The empty text matters: many keys are written only when they are not empty.
        Json t = chance(8) ? Json("") : word();
        const size_t maxLength = n.value("maxLength", size_t(64));
        std::string s = t.get<std::string>();
        if (s.size() <= maxLength)
            return t;
        // Cut at a character boundary: a cut UTF-8 sequence is no text at all.
        size_t cut = maxLength;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
            --cut;
        return Json(s.substr(0, cut));
    }

    Json integer(const Json& n)
    {
        const double lo = std::max(n.value("minimum", -1.0e9), -100000.0);
        const double hi = std::min(n.value("maximum", 1.0e9), 70000.0);
        const qint64 v = std::uniform_int_distribution<qint64>(qint64(lo), qint64(hi))(rng_);
        // Whole numbers written with a zero fraction are integers too, to the schema and to us.
        return chance(10) ? Json(double(v)) : Json(v);
    }

    Json array(const Json& n, const std::string& path, int depth)
    {
        const size_t lo = n.value("minItems", size_t(0)), hi = n.value("maxItems", size_t(3));
        const size_t count = lo + pick(hi - lo + 1);
        Json out = Json::array();
        for (size_t i = 0; i < count; ++i) {
            Json v = generate(n.value("items", Json::object()), path + "/" + std::to_string(i), depth + 1);
            if (!v.is_null())
                out.push_back(std::move(v));
        }
        return out;
    }

    std::unordered_map<std::string, const Json*> defs_;
    std::vector<RefusedRead> refused_;
    mutable std::unordered_map<std::string, bool> allowedCache_;
    std::mt19937_64 rng_;
};

inline bool switchedOff(const Json& v)
{
    return v.is_object() && !(v.contains("enabled") && v.at("enabled") == true);
}

inline bool blank(const Json& v)
{
    return (v.is_string() && v.get_ref<const std::string&>().empty()) ||
           ((v.is_array() || v.is_object()) && v.empty());
}

// Compares what the model wrote with what it read, key by key under `keys`; answers the first change.
inline std::optional<std::string> changeOf(const Json& in, const Json& out, const OutboundKnownKeys& keys,
                                           const std::string& path)
{
    for (auto it = in.begin(); it != in.end(); ++it) {
        const std::string at = path + "/" + it.key();
        const OutboundKnownKeys::Entry* known = keys.find(it.key());
        const auto w = out.find(it.key());
        if (!known) {
            if (w == out.end() || *w != *it)
                return "unknown key " + at + " lost or changed";
            continue;
        }
        if (w == out.end()) {
            // The writing rules leave out empty values and switched-off objects; nothing else.
            if (blank(*it) || switchedOff(*it))
                continue;
            return "known key " + at + " dropped: " + it->dump();
        }
        if (known->nested && it->is_object() && w->is_object()) {
            if (auto c = changeOf(*it, *w, *known->nested, at))
                return c;
            continue;
        }
        if (known->nested && it->is_array() && w->is_array() && it->size() == w->size()) {
            for (size_t i = 0; i < it->size(); ++i) {
                if (auto c = changeOf((*it)[i], (*w)[i], *known->nested, at + "/" + std::to_string(i)))
                    return c;
            }
            continue;
        }
        if (it.key() == "headers" && it->is_object() && w->is_object()) {
            // Header values are kept as lists of texts (listed in known_deviations.json), or as stored
            // while not edited.
            for (auto h = it->begin(); h != it->end(); ++h) {
                const Json expected = h->is_string() ? Json::array({*h}) : *h;
                if (!w->contains(h.key()) || (w->at(h.key()) != expected && w->at(h.key()) != *h))
                    return "header " + at + "/" + h.key() + " changed";
            }
            continue;
        }
        if (*w != *it || w->type() != it->type()) {
            // 443.0 and 443 are one whole number: the model writes the integer form.
            const bool sameWhole = w->is_number_integer() && it->is_number_float() && *w == *it;
            if (!sameWhole)
                return "known key " + at + " changed: " + it->dump() + " -> " + w->dump();
        }
    }
    return std::nullopt;
}

inline std::vector<std::string> outboundTypes(const Json& schema)
{
    std::vector<std::string> names;
    for (const Json& ref : schema.at("$defs").at("Outbound").at("anyOf")) {
        const std::string r = ref.at("$ref").get<std::string>();
        const Json& def = schema.at("$defs").at(r.substr(r.rfind('/') + 1));
        const std::string type = def.at("properties").at("type").value("const", std::string());
        if (SingboxOutboundTypes::fromText(QString::fromStdString(type)))
            names.push_back(type);
    }
    return names;
}

inline const Json& definitionOf(const Json& schema, const std::string& type)
{
    for (const Json& ref : schema.at("$defs").at("Outbound").at("anyOf")) {
        const std::string r = ref.at("$ref").get<std::string>();
        const Json& def = schema.at("$defs").at(r.substr(r.rfind('/') + 1));
        if (def.at("properties").at("type").value("const", std::string()) == type)
            return def;
    }
    static const Json none;
    return none;
}

}  // namespace test
