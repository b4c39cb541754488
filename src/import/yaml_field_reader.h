#pragma once

// The reading rules of the intermediate proxy model: one map of a Clash YAML profile read key by key.
// A value of a kind its rule refuses throws `TypeError` naming the key and the kinds, never the value
// (proxy maps hold passwords). Nothing here catches it: the importer that reads a whole entry drops
// that entry and records the fault. For .cpp files only: it pulls in the full JSON header.

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/outbound/outbound_record.h"
#include "foundation/conversions.h"
#include "foundation/type_error.h"
#include "foundation/yaml_tree.h"

class YamlFieldReader {
public:
    // A map that is missing, null or no map at all reads every key as absent. The reader refers to the
    // node it is given, which must outlive it.
    explicit YamlFieldReader(const YamlNode& map) : map_(map.isMap() ? &map : &noMap()) {}
    explicit YamlFieldReader(YamlNode&&) = delete;

    // The value under `key`, or under `alias` while `key` is absent; null counts as absent. `used`
    // receives the key that held the value.
    YamlNode find(const YamlKey& key, const YamlKey& alias = YamlKey::none(),
                  const char** used = nullptr) const;
    bool has(const YamlKey& key) const { return find(key).isDefined(); }

    // text: a text or nothing; a bare scalar that resolves to a number counts as the text written.
    std::optional<QString> text(const YamlKey& key, const YamlKey& alias = YamlKey::none()) const;
    // text or empty: any scalar in its text form (443 gives "443"), the empty text when absent; a list
    // or a map fails.
    QString textOrEmpty(const YamlKey& key) const;
    // text when present: any scalar in its text form, absent when absent; a list or a map fails.
    std::optional<QString> textWhenPresent(const YamlKey& key, const YamlKey& alias = YamlKey::none()) const;
    // flag: never fails; a text is true for "1" and "true" (any case, and "tls" with `orTls`), any
    // other value for the integer 1 and true.
    std::optional<bool> flag(const YamlKey& key, const YamlKey& alias = YamlKey::none()) const;
    std::optional<bool> flagOrTls(const YamlKey& key) const;
    // strict flag: a boolean or nothing.
    std::optional<bool> strictFlag(const YamlKey& key, const YamlKey& alias = YamlKey::none()) const;
    // number: an integer, or a text read as one (absent when it spells none).
    std::optional<qint64> number(const YamlKey& key, const YamlKey& alias = YamlKey::none()) const;
    // strict number: an integer or nothing; digits in a text are refused.
    std::optional<qint64> strictNumber(const YamlKey& key, const YamlKey& alias = YamlKey::none()) const;
    // strict real: an integer or a real, kept as it was written.
    std::optional<JsonNumber> strictReal(const YamlKey& key, const YamlKey& alias = YamlKey::none()) const;
    // text list: a list, of which only the text items are kept.
    std::optional<QStringList> textList(const YamlKey& key) const;
    // text map: a map in text forms; a list value gives its first item.
    std::optional<TextMap> textMap(const YamlKey& key) const;

    // object: a map read into a new `T` by its `fromYaml`; a fault inside names "key.inner".
    template <typename T>
    std::optional<T> object(const YamlKey& key) const
    {
        const YamlNode value = find(key);
        if (!value.isDefined())
            return std::nullopt;
        if (!value.isMap())
            fail(key.name(), "object", value);
        T out;
        nested(key.name(), [&] { out.fromYaml(value); });
        return out;
    }

    // Runs a read of the value under `key`; a fault inside it names `key` in front of its own key.
    template <typename F>
    static void nested(const char* key, F&& read)
    {
        try {
            std::forward<F>(read)();
        } catch (const TypeError& e) {
            throw e.under(QString::fromUtf8(key));
        }
    }

    // The kind words of the faults, those of JSON values ("string", "integer", "number", "boolean",
    // "array", "object"), so every type error of the program reads alike.
    static QString kindOf(const YamlNode& value);
    [[noreturn]] static void fail(const char* key, const char* expected, const YamlNode& found);

private:
    // A value that is there and the key that held it.
    struct Present {
        YamlNode node;
        const char* key = nullptr;
        explicit operator bool() const { return node.isDefined(); }
    };
    Present present(const YamlKey& key, const YamlKey& alias = YamlKey::none()) const;
    static const YamlNode& noMap();

    const YamlNode* map_;
};
