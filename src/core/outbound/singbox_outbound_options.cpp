/*
 * Reads and writes one outbound as a flat map in which root, dialer and protocol keys lie side by
 * side. Reading takes the root first, since its "type" picks the protocol slot; writing goes root,
 * dialer, slot, with later parts winning on shared keys. toJsonOver lays the result over the
 * stored map to keep unknown keys, and firstValueOutOfRange searches the same written form for
 * values to refuse.
 */
#include "core/outbound/singbox_outbound_options.h"

#include <array>
#include <nlohmann/json.hpp>
#include <regex>

#include "foundation/enum_table.h"
#include "foundation/json_whole_number.h"
#include "foundation/type_error.h"

#include "core/outbound/outbound_fields.h"

using namespace OutboundFields;

namespace {

using Type = SingboxOutboundType;
// Kept in the order of the enumeration, which getNames promises to its callers.
constexpr auto kTypeNames = enumTable<Type>({
    {Type::shadowsocks, "shadowsocks"},
    {Type::shadowsocksr, "shadowsocksr"},
    {Type::shadowtls, "shadowtls"},
    {Type::vmess, "vmess"},
    {Type::vless, "vless"},
    {Type::trojan, "trojan"},
    {Type::socks, "socks"},
    {Type::http, "http"},
    {Type::hysteria, "hysteria"},
    {Type::hysteria2, "hysteria2"},
    {Type::wireguard, "wireguard"},
    {Type::tuic, "tuic"},
    {Type::tor, "tor"},
    {Type::ssh, "ssh"},
    {Type::anytls, "anytls"},
    {Type::mieru, "mieru"},
    {Type::naive, "naive"},
});

using Outbound = SingboxOutboundOptions;

const auto kOutbound = JsonRecord::table<Outbound>(
    JsonRecord::field("server", &Outbound::server), JsonRecord::field("server_port", &Outbound::serverPort),
    JsonRecord::field("tag", &Outbound::tag), JsonRecord::field("type", &Outbound::type),
    JsonRecord::field("attach", &Outbound::attach));

// The protocol slot of each type, in the order the slots are written.
const auto kSlots = std::tuple(
    selected(Type::socks, &Outbound::socks), selected(Type::http, &Outbound::http),
    selected(Type::shadowsocks, &Outbound::shadowsocks),
    selected(Type::shadowsocksr, &Outbound::shadowsocksr), selected(Type::shadowtls, &Outbound::shadowtls),
    selected(Type::hysteria, &Outbound::hysteria), selected(Type::hysteria2, &Outbound::hysteria2),
    selected(Type::trojan, &Outbound::trojan), selected(Type::vless, &Outbound::vless),
    selected(Type::vmess, &Outbound::vmess), selected(Type::wireguard, &Outbound::wireguard),
    selected(Type::tuic, &Outbound::tuic), selected(Type::tor, &Outbound::tor),
    selected(Type::ssh, &Outbound::ssh), selected(Type::anytls, &Outbound::anytls),
    selected(Type::mieru, &Outbound::mieru), selected(Type::naive, &Outbound::naive));

}  // namespace

QString toText(SingboxOutboundType type)
{
    return kTypeNames.toText(type);
}

SingboxOutboundType fromText(const QString& text, SingboxOutboundType fallback)
{
    return kTypeNames.fromText(text, fallback);
}

std::optional<SingboxOutboundType> SingboxOutboundTypes::fromText(const QString& text)
{
    return kTypeNames.find(text);
}

QStringList SingboxOutboundTypes::getNames()
{
    return kTypeNames.texts();
}

void SingboxOutboundOptions::fromJson(const Json& mapOrNull)
{
    if (mapOrNull.is_null())
        return;
    JsonRecord::object(mapOrNull, "");
    // Every integer key and list of the records also takes its whole numbers written as 443.0.
    const Json map = JsonRecord::withWholeIntegers(mapOrNull);
    // Must run before the slot is chosen, because it fills `type`. An unknown type such as "VMess"
    // (the match is exact) is no error: root and dialer are read and no slot is filled.
    JsonRecord::read(map, *this, kOutbound);
    dialer = SingboxOutboundDialerOptions::fromJsonStatic(map);
    if (const auto kind = SingboxOutboundTypes::fromText(type))
        fillSelected(map, *this, *kind, kSlots);
}

Json SingboxOutboundOptions::toJson()
{
    Json out = JsonRecord::write(*this, kOutbound);
    if (dialer)
        merge(out, dialer->toJson());
    // The slot's server and port replace the root's, as merge gives a present key the new value.
    // Copying them back into the record is why this method is not const; an absent one becomes ""
    // or 0.
    forEachSet(*this, kSlots, [&](const auto& slot) {
        merge(out, slot.toJson());
        server = slot.server.value_or(QString());
        serverPort = slot.serverPort.value_or(0);
    });
    // The core's tor outbound starts its own client and has no server: it refuses both keys.
    if (tor && type == toText(Type::tor)) {
        // Has to follow the merge, since the tor slot has server fields too and could put the keys
        // back.
        out.erase("server");
        out.erase("server_port");
    }
    return out;
}

void SingboxOutboundOptions::printJson(CompactObject& out)
{
    // Keep these steps in line with toJson: same parts, same order, same mirroring and the same
    // removal for tor.
    JsonRecord::print(out, *this, kOutbound);
    if (dialer)
        dialer->printJson(out);
    forEachSet(*this, kSlots, [&](const auto& slot) {
        slot.printJson(out);
        server = slot.server.value_or(QString());
        serverPort = slot.serverPort.value_or(0);
    });
    if (tor && type == toText(Type::tor)) {
        out.erase("server");
        out.erase("server_port");
    }
}

Json SingboxOutboundOptions::toJsonOver(const Json& stored)
{
    // What the model writes for the stored map itself tells a value the user switched off from one
    // that was stored switched off.
    std::optional<Json> untouched;
    // Reads into a separate record, so this one keeps its edits. Say "tls" is missing from the new
    // map: if `untouched` lacks it too, it was stored switched off and stays; if `untouched` has
    // it, the user switched it off and it goes. A stored map that cannot be read leaves
    // `untouched` unset, and the overlay works without that help.
    try {
        SingboxOutboundOptions read;
        read.fromJson(stored);
        untouched = read.toJson();
    } catch (const TypeError&) {
    }
    return OutboundKnownKeys::overlay(stored, toJson(), OutboundKnownKeys::outbound(),
                                      untouched ? &*untouched : nullptr);
}

const OutboundKnownKeys& OutboundKnownKeys::outbound()
{
    // Takes in the keys of every protocol, not just the current one, so that after a change of
    // type the old protocol's keys are dropped instead of being kept as unknown.
    static const OutboundKnownKeys keys =
        unionOf(knownKeys(kOutbound), dialerKeys(), streamProtocolKeys(), otherProtocolKeys());
    return keys;
}

namespace {

bool isNegativeDuration(const std::string& text)
{
    // Open at the end, so "-1h30m" matches by its "-1h". A unit is needed: "-5" alone does not
    // match.
    static const std::regex negative(R"(^-(\d+(\.\d*)?|\.\d+)(ns|us|µs|ms|s|m|h|d))");
    return std::regex_search(text, negative);
}

std::optional<QString> firstOutOfRange(const Json& value, const std::string& key)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            if (auto bad = firstOutOfRange(*it, it.key()))
                return bad;
    } else if (value.is_array()) {
        // Items are judged under the list's own key, so a -1 inside "reserved" is reported as
        // "reserved".
        for (const Json& item : value)
            if (auto bad = firstOutOfRange(item, key))
                return bad;
    } else if (value.is_number()) {
        // As a double, integers and reals share one test. For "server_port", 65535 passes and
        // 65536 is named; other keys have no upper limit here.
        const double number = value.get<double>();
        const bool port = key.size() >= 4 && key.compare(key.size() - 4, 4, "port") == 0;
        // A port of 0 is one not given, which the required fields answer for.
        if (number < 0 || (port && number > 65535))
            return QString::fromStdString(key);
    } else if (value.is_string() && isNegativeDuration(value.get<std::string>())) {
        return QString::fromStdString(key);
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> SingboxOutboundOptions::firstValueOutOfRange() const
{
    // toJson changes the record it is called on, hence the copy. Values that the writing rules
    // leave out are not checked.
    SingboxOutboundOptions copy = *this;
    return firstOutOfRange(copy.toJson(), {});
}

bool SingboxOutboundOptions::isValid() const
{
    return SingboxOutboundTypes::fromText(type).has_value();
}
