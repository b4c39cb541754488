/*
 * Turns a JSON list of Shadowsocks server objects into stored servers. Both entry points first
 * read the whole list into `SSJsonData` records, where one malformed item fails the list before
 * the group is touched. The kept records are then converted one at a time, and there a failing
 * record only adds a problem entry. Each record is recast as a Clash entry of type "ss", so the
 * Clash converter decides what the core can take and builds the outbound.
 */
#include "import/ss_json_utils.h"

#include "foundation/json_record.h"
#include "foundation/type_error.h"
#include "import/base64_text_utils.h"
#include "import/clash_to_singbox.h"
#include "import/clash_to_singbox_import.h"
#include "stores/server_config.h"

namespace {

std::optional<QString> ssJsonOptionalText(const Json& map, const char* key)
{
    const Json* value = JsonRecord::find(map, key);
    return value ? std::optional<QString>(JsonRecord::text(*value, key)) : std::nullopt;
}

// Publishers write the port as a number or as a text; a real or any other kind counts as no port.
void readSsJsonPort(const Json* value, const char* key, SSJsonData& data)
{
    // Zero stands for no port: a missing key or a real such as 443.0 leaves it, and `isUsable`
    // then turns the record down.
    data.serverPort = 0;
    if (!value)
        return;
    if (value->is_number_integer()) {
        data.serverPort = JsonRecord::integer(*value, key);
    } else if (value->is_string()) {
        bool parsed = false;
        // The text must be a whole decimal number: "8388" gives 8388, while "" or "83a" raises and
        // so loses the list, unlike a port of the wrong kind, which loses only its own record.
        data.serverPort = JsonRecord::text(*value, key).toLongLong(&parsed, 10);
        if (!parsed)
            throw TypeError(QString::fromLatin1(key), QStringLiteral("integer"), QStringLiteral("string"));
    }
}

void writeSsJsonPort(Json& out, const char* key, const SSJsonData& data)
{
    out[key] = data.serverPort;
}

// The problem item names a missing plugin as null, so every item shows the same keys.
void writeSsJsonPlugin(Json& out, const char* key, const SSJsonData& data)
{
    out[key] = data.plugin ? JsonRecord::fromText(*data.plugin) : Json();
}

// One table drives both `fromJson` and `toJson`, so a field added here is read and also shown in
// problem items. `plugin_opts` is read apart from it and therefore stays out of those items.
const auto kSsJsonData = JsonRecord::table<SSJsonData>(
    JsonRecord::field("remarks", &SSJsonData::remarks), JsonRecord::field("udp", &SSJsonData::udp),
    JsonRecord::field("server", &SSJsonData::server),
    JsonRecord::custom<SSJsonData>("server_port", &readSsJsonPort, &writeSsJsonPort),
    JsonRecord::field("method", &SSJsonData::method), JsonRecord::field("password", &SSJsonData::password),
    JsonRecord::custom<SSJsonData>("plugin",
                                   &JsonRecord::readValue<&SSJsonData::plugin, JsonRecord::Absent::clear>,
                                   &writeSsJsonPlugin));

// The plugin's own options, read only for the plugin that names them. A wrong kind fails the object.
void fillSsJsonPluginOptions(const SSJsonData& data, ClashYamlOutboundShadowsocksOptions& ss)
{
    // Runs during conversion, after the whole list has been read, so a wrong kind in the options
    // costs this one server and not the list. Options without a plugin name are ignored.
    if (!data.plugin || !data.pluginOpts)
        return;
    const Json& opts = *data.pluginOpts;
    const QString& plugin = *data.plugin;
    JsonRecord::nested("plugin_opts", [&] {
        if (plugin == QLatin1String("obfs") || plugin == QLatin1String("obfs-local")) {
            ClashYamlPluginObfsOptions obfs;
            obfs.mode = ssJsonOptionalText(opts, "mode");
            obfs.host = ssJsonOptionalText(opts, "host");
            ss.pluginOptsObfs = obfs;
        } else if (plugin == QLatin1String("v2ray-plugin")) {
            ClashYamlPluginV2rayOptions v2ray;
            v2ray.mode = ssJsonOptionalText(opts, "mode");
            v2ray.host = ssJsonOptionalText(opts, "host");
            v2ray.path = ssJsonOptionalText(opts, "path");
            v2ray.mux = ssJsonOptionalText(opts, "mux");
            if (const Json* skip = JsonRecord::find(opts, "skip-cert-verify"))
                v2ray.skipCertVerify = JsonRecord::flag(*skip, "skip-cert-verify");
            // The value is not carried over; the call only checks its kind, so a fingerprint that
            // is not text fails the server like the other keys.
            ssJsonOptionalText(opts, "fingerprint");
            ss.pluginOptsV2ray = v2ray;
        } else if (plugin == QLatin1String("shadow-tls")) {
            ClashYamlPluginShadowTlsOptions shadowTls;
            shadowTls.password = ssJsonOptionalText(opts, "password");
            shadowTls.host = ssJsonOptionalText(opts, "host");
            if (const Json* version = JsonRecord::find(opts, "version"))
                shadowTls.version = JsonRecord::integer(*version, "version");
            ss.pluginOptsShadowTls = shadowTls;
        }
    });
}

ClashYamlOubboundOptions ssJsonEntry(const SSJsonData& data)
{
    ClashYamlOubboundOptions entry;
    entry.type = QStringLiteral("ss");
    entry.name = data.remarks.trimmed();
    entry.server = data.server;
    // The Clash entry holds its port as text, so a port published as "08388" was read as 8388 and
    // leaves here as "8388".
    entry.port = QString::number(data.serverPort);
    ClashYamlOutboundShadowsocksOptions& ss = entry.ss.emplace();
    ss.udp = data.udp;
    ss.cipher = data.method;
    ss.password = data.password;
    ss.plugin = data.plugin;
    fillSsJsonPluginOptions(data, ss);
    return entry;
}

// Every item read and the usable ones kept; a structural fault of any item loses the whole list.
std::optional<QString> readSsJsonList(const Json& list, QList<SSJsonData>& kept)
{
    if (!list.is_array())
        return TypeError::at(QString(), QStringLiteral("array"), list).text();
    return JsonRecord::guard([&] {
        for (size_t i = 0; i < list.size(); ++i) {
            // The temporary index text lives until the whole statement ends, so the pointer stays
            // valid throughout the nested read.
            JsonRecord::nested(std::to_string(i).c_str(), [&] {
                SSJsonData data;
                data.fromJson(list[i]);
                // A null item keeps the defaults and is dropped here without a problem entry,
                // while an item such as 5 is a fault that ends the read.
                if (data.isUsable())
                    kept.append(std::move(data));
            });
        }
    });
}

std::optional<ReturnResultError> convertSsJsonServers(const QList<SSJsonData>& kept,
                                                      ServerConfigGroupItem& group,
                                                      TransExceptionAndUnsupport& problems)
{
    TagGen tags = ClashToSingboxImport::tagGenOf(group);
    for (const SSJsonData& data : kept) {
        // Built ahead of the try block so that the handlers below can still name the record.
        const QString item = TransItemText::ofJson(data.toJson());
        try {
            ClashYamlOubboundOptions entry = ssJsonEntry(data);
            SingboxOutboundOptions outbound;
            if (auto error = ClashToSingbox::convertForImport(entry, outbound)) {
                problems.addUnsupport(item, error->message, entry.name);
                continue;
            }
            ClashToSingboxImport::appendServer(group, tags, outbound);
        } catch (const TypeError& e) {
            problems.addException(item, e.text(), data.remarks);
        } catch (const std::exception& e) {
            problems.addException(item, QString::fromUtf8(e.what()), data.remarks);
        }
    }
    group.filterServers();
    // This looks at the whole group, not at what the loop added: servers that were there before
    // and pass the filter are enough for success, even if every record failed.
    if (group.servers.isEmpty())
        return makeError(QStringLiteral("ss: No server available"));
    return std::nullopt;
}

}  // namespace

void SSJsonData::fromJson(const Json& mapOrNull)
{
    if (mapOrNull.is_null())
        return;
    const Json& map = JsonRecord::object(mapOrNull, "");
    JsonRecord::read(map, *this, kSsJsonData);
    // A missing key leaves `pluginOpts` as it was, so each item needs a fresh record, as
    // `readSsJsonList` gives it.
    if (const Json* value = JsonRecord::find(map, "plugin_opts"))
        pluginOpts = std::make_shared<const Json>(JsonRecord::object(*value, "plugin_opts"));
}

Json SSJsonData::toJson() const
{
    return JsonRecord::write(*this, kSsJsonData);
}

bool SSJsonData::isUsable() const
{
    return !server.isEmpty() && serverPort != 0 && !method.isEmpty();
}

ReturnResult<bool> SSJsonUtils::tryConvert(const QString& content, ServerConfigGroupItem& group,
                                           TransExceptionAndUnsupport& problems)
{
    // Text that does not decode as base64 is parsed as it stands.
    const QString text = Base64TextUtils::decode(content).value_or(content);
    QString parseError;
    const std::optional<Json> list = JsonUtils::parse(text, &parseError);
    QList<SSJsonData> kept;
    // Assumes the parse failed; a decoded list replaces this with its own outcome, which is empty
    // when every item was read.
    std::optional<QString> fault = parseError.isEmpty() ? QStringLiteral("not JSON") : parseError;
    if (list)
        fault = readSsJsonList(*list, kept);
    if (fault) {
        auto result = ReturnResult<bool>::failure(*fault);
        result.formatMatched = false;
        return result;
    }
    ReturnResult<bool> result;
    result.error = convertSsJsonServers(kept, group, problems);
    // An empty list `[]` reads without fault, yet with an empty group it ends in "No server
    // available" and so counts as not matched.
    result.formatMatched = !result.error;
    if (!result.error)
        result.data = true;
    return result;
}

std::optional<ReturnResultError> SSJsonUtils::tryConvertJson(const Json& list, ServerConfigGroupItem& group,
                                                             TransExceptionAndUnsupport& problems)
{
    QList<SSJsonData> kept;
    if (auto fault = readSsJsonList(list, kept))
        return makeError(*fault);
    return convertSsJsonServers(kept, group, problems);
}
