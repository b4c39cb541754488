/*
 * Reads one proxy map into the entry that describes a server, and the short error reply of a
 * subscription server. `fromYaml` takes the fields common to all proxies first, then looks the
 * type up in a table whose row names the reader for that protocol; the reader builds the options
 * and stores them in the matching slot. The error reply goes through a field table of its own,
 * shared by reading and writing.
 */
#include "import/clash_yaml_oubbound_options.h"

#include <type_traits>

#include "foundation/emoji_utils.h"
#include "foundation/json_record.h"
#include "foundation/uri.h"
#include "import/clash_yaml_static.h"
#include "import/yaml_field_reader.h"

namespace {

QString decodedWhenEscaped(const QString& text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    return Uri::decode(text).value_or(text);
}

// Reads the protocol options of the slot's type from the proxy's map.
template <auto Slot>
void readSlot(ClashYamlOubboundOptions& entry, const YamlNode& map)
{
    // `Slot` is a pointer to member, so the slot's own type tells which options class to build and
    // a table row needs only the member's name.
    auto& slot = entry.*Slot;
    slot = std::remove_reference_t<decltype(slot)>::value_type::fromYamlStatic(map);
}

// Checks the keys of a type that keeps no options.
void readSnell(ClashYamlOubboundOptions&, const YamlNode& map)
{
    ClashYamlOutboundSnellOptions::fromYamlStatic(map);
}

struct ProtocolType {
    const char* type;
    const char* alias;  // a second spelling, renamed to `type`
    void (*read)(ClashYamlOubboundOptions&, const YamlNode&);
};

// In the order types are compared; exactly, case included.
constexpr ProtocolType kProtocols[] = {
    {"ss", nullptr, &readSlot<&ClashYamlOubboundOptions::ss>},
    {"ssr", nullptr, &readSlot<&ClashYamlOubboundOptions::ssr>},
    {"vmess", nullptr, &readSlot<&ClashYamlOubboundOptions::vmess>},
    {"vless", nullptr, &readSlot<&ClashYamlOubboundOptions::vless>},
    {"trojan", nullptr, &readSlot<&ClashYamlOubboundOptions::trojan>},
    {"socks", "socks5", &readSlot<&ClashYamlOubboundOptions::socks>},
    {"http", nullptr, &readSlot<&ClashYamlOubboundOptions::http>},
    {"hysteria", "hy", &readSlot<&ClashYamlOubboundOptions::hysteria>},
    {"hysteria2", "hy2", &readSlot<&ClashYamlOubboundOptions::hysteria2>},
    {"wireguard", "wg", &readSlot<&ClashYamlOubboundOptions::wireguard>},
    {"tuic", nullptr, &readSlot<&ClashYamlOubboundOptions::tuic>},
    {"ssh", nullptr, &readSlot<&ClashYamlOubboundOptions::ssh>},
    {"anytls", nullptr, &readSlot<&ClashYamlOubboundOptions::anytls>},
    {"mieru", nullptr, &readSlot<&ClashYamlOubboundOptions::mieru>},
    {"snell", nullptr, &readSnell},
    {"naive", nullptr, &readSlot<&ClashYamlOubboundOptions::naive>},
};

}  // namespace

// The trim comes before the decoding, so spaces written as "%20" at the ends survive here;
// `fromYaml` trims those off and decodes once more. A name "a%2520b" thus becomes "a%20b" here and
// "a b" there.
QString ClashYamlOubboundOptions::emojiName(const QString& name)
{
    return decodedWhenEscaped(EmojiUtils::emojify(name).trimmed());
}

void ClashYamlOubboundOptions::fromYaml(const YamlNode& map)
{
    if (!map.isDefined() || map.isNull())
        return;
    if (!map.isMap())
        YamlFieldReader::fail("", "object", map);
    const YamlFieldReader r(map);

    // A name escaped twice over (a percent-encoded link name pasted into YAML) is decoded twice.
    name = decodedWhenEscaped(emojiName(r.textOrEmpty("name")).trimmed());
    type = r.text("type").value_or(QString());

    // A list of servers counts as its first item: [a, b] gives "a", and "b" is not checked. An
    // empty list, or a value that is neither text nor list, leaves `server` as it was.
    const YamlNode serverValue = r.find("server");
    if (serverValue.isText()) {
        server = QString::fromUtf8(serverValue.scalar());
    } else if (serverValue.isSequence() && serverValue.size() > 0) {
        const YamlNode first = serverValue[0];
        if (!first.isText())
            YamlFieldReader::fail("server", "string", first);
        server = QString::fromUtf8(first.scalar());
    }
    port = r.textOrEmpty("port");

    for (const ProtocolType& p : kProtocols) {
        if (type == QLatin1String(p.type) || (p.alias && type == QLatin1String(p.alias))) {
            // The alias is replaced before the options are read, so later code meets one spelling:
            // "hy2" leaves here as "hysteria2". A type in no row keeps its text and fills no slot.
            type = QString::fromLatin1(p.type);
            p.read(*this, map);
            break;
        }
    }
}

namespace {

using JsonRecord::custom;

const auto kErrorFields = JsonRecord::table<ClashYamlError>(
    custom<ClashYamlError>("ret", &JsonRecord::readValue<&ClashYamlError::ret, JsonRecord::Absent::clear>,
                           &JsonRecord::writeOrNull<&ClashYamlError::ret>),
    custom<ClashYamlError>("msg", &JsonRecord::readValue<&ClashYamlError::msg, JsonRecord::Absent::clear>,
                           &JsonRecord::writeOrNull<&ClashYamlError::msg>));

}  // namespace

void ClashYamlError::fromJson(const Json& mapOrNull)
{
    if (mapOrNull.is_null())
        return;
    JsonRecord::object(mapOrNull, "");
    JsonRecord::read(mapOrNull, *this, kErrorFields);
}

JSON_RECORD_WRITE(ClashYamlError, kErrorFields)
