#include "stores/proxy_config.h"

#include "foundation/json_record.h"
#include "foundation/json_whole_number.h"
#include "stores/compact_json.h"

#include <QHash>
#include <charconv>
#include <cstring>

// The own keys come first when written; "type" and "tag" only for a record without a raw map, whose
// keys (server and port among them) follow in their order.
struct ProxyConfigFields {
    using P = ProxyConfig;

    static void writeWithoutRaw(Json& out, const char* key, const P& r, const QString& value)
    {
        if (!r.raw_)
            out[key] = JsonRecord::fromText(value);
    }

    static const auto& fields()
    {
        using namespace JsonRecord;
        static const auto t = table<P>(
            field("groupid", &P::groupid_), field("attach", &P::attach_), field("latency", &P::latency_),
            field("outlet_ip", &P::outlet_ip_), field("outlet_region", &P::outlet_region_),
            custom<P>("type", readValue<&P::type_, Absent::clear>,
                      [](Json& out, const char* key, const P& r) { writeWithoutRaw(out, key, r, r.type_); }),
            custom<P>("tag", readValue<&P::tag_, Absent::clear>,
                      [](Json& out, const char* key, const P& r) { writeWithoutRaw(out, key, r, r.tag_); }),
            field("server", &P::server_, Write::never),
            // Outbounds converted by other programs may carry the port as 443.0, the same whole number.
            custom<P>(
                "server_port",
                [](const Json* v, const char* key, P& r) { r.server_port_ = v ? wholeInteger(*v, key) : 0; },
                nullptr));
        return t;
    }
};

namespace {

constexpr const char* kOwnKeys[5] = {"groupid", "attach", "latency", "outlet_ip", "outlet_region"};

// `printed` is what the compact writer prints for `text`. Plain ASCII, as a server's address nearly
// always is, is compared where it stands; anything else is printed to compare.
bool printsAs(std::string_view printed, const QString& text)
{
    const qsizetype n = text.size();
    if (printed.size() == size_t(n) + 2 && printed.front() == '"' && printed.back() == '"') {
        bool plain = true;
        for (qsizetype i = 0; i < n && plain; ++i) {
            const char16_t c = text.at(i).unicode();
            plain = c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\';
            if (plain && printed[size_t(i) + 1] != char(c))
                return false;
        }
        if (plain)
            return true;
    }
    std::string hint;
    CompactObject::appendText(hint, text);
    return printed == hint;
}

}  // namespace

std::atomic<quint64> ProxyConfig::tagGeneration_{0};

void ProxyConfig::fromJson(const Json& map)
{
    if (map.is_null())
        return;
    JsonRecord::object(map, "server");
    ProxyConfig read;
    JsonRecord::read(map, read, ProxyConfigFields::fields());
    read.index_ = index_;
    read.raw_ = std::make_shared<RawText>(RawText{CompactJson::encode(map)});
    if (read.tag_ != tag_)
        tagChanged();
    *this = std::move(read);
}

void ProxyConfig::fromJson(Json&& map)
{
    const Json taken = std::move(map);
    fromJson(taken);
}

namespace {

// The store text's size for `made`, whose raw map is the text `outbound` prints, counted as the
// form's count does: each entry moves whole into the store text, a text or a number as it stands,
// and an own key the object lacks adds an entry of its field.
qsizetype madeStoreTextSize(CompactObject& outbound, const ProxyConfig& made, int indent)
{
    const int inner = indent + 2;
    qsizetype size = 2 + indent;
    static constexpr std::string_view kOwn[5] = {"groupid", "attach", "latency", "outlet_ip",
                                                 "outlet_region"};
    bool hasOwn[5] = {};
    outbound.forEachEntry(
        [&](std::string_view key, std::string_view value, const CompactObject::Shape* shape) {
            // Most keys begin with another letter than the own keys do.
            const char first = key.empty() ? 0 : key.front();
            if (first == 'g' || first == 'a' || first == 'l' || first == 'o') {
                for (int i = 0; i < 5; ++i) {
                    if (key == kOwn[i]) {
                        hasOwn[i] = true;
                        break;
                    }
                }
            }
            // ",\n", the indent, the quoted key, ": " and the value as the indented writer prints it.
            size += 6 + inner + qsizetype(key.size());
            size += shape ? qsizetype(value.size() + shape->extra + size_t(inner) * shape->lines)
                          : CompactJson::indentedSize(value, inner);
        });
    const QString* own[5] = {&made.groupid(), &made.attach(), &made.latency(), &made.outlet_ip(),
                             &made.outlet_region()};
    for (int i = 0; i < 5; ++i)
        if (!hasOwn[i])
            size += 6 + inner + qsizetype(kOwn[i].size()) + CompactJson::stringSize(*own[i]);
    return size;
}

}  // namespace

std::shared_ptr<ProxyConfig> ProxyConfig::ofMadeText(CompactObject& outbound, const QString& groupid,
                                                     const QString& type, const QString& tag,
                                                     const QString& attach, const QString& serverHint,
                                                     qsizetype* storeTextSize, int indent)
{
    CompactObject::appendText(outbound.plainValue("groupid"), groupid);
    QByteArray compact = outbound.text();
    auto server = std::make_shared<ProxyConfig>();
    // A text that is no valid UTF-16 reads back as its replacement: only the general reading gives that.
    if (!QStringView(type).isValidUtf16() || !QStringView(tag).isValidUtf16() ||
        !QStringView(attach).isValidUtf16() || !QStringView(groupid).isValidUtf16()) {
        server->fromJson(CompactJson::decode(compact));
        if (storeTextSize)
            *storeTextSize = ProxyConfig::storeTextSize(server->storeForm(), indent);
        return server;
    }
    if (const std::string_view value = outbound.valueOf("server"); !value.empty()) {
        if (printsAs(value, serverHint))
            server->server_ = serverHint;
        else if (value != "null")
            server->server_ = JsonRecord::text(Json::parse(value), "server");
    }
    if (const std::string_view value = outbound.valueOf("server_port"); !value.empty() && value != "null") {
        // A port is printed as plain digits; any other number is read as the general reading does.
        qint64 port = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
        if (error == std::errc() && end == value.data() + value.size() && value.front() != '-')
            server->server_port_ = port;
        else
            server->server_port_ = JsonRecord::wholeInteger(Json::parse(value), "server_port");
    }
    server->type_ = type;
    server->tag_ = tag;
    server->groupid_ = groupid;
    server->attach_ = attach;
    server->raw_ = std::make_shared<RawText>(RawText{std::move(compact)});
    if (storeTextSize)
        *storeTextSize = madeStoreTextSize(outbound, *server, indent);
    return server;
}

std::shared_ptr<const Json> ProxyConfig::raw() const
{
    if (!raw_)
        return nullptr;
    return std::make_shared<const Json>(CompactJson::decode(raw_->text));
}

Json ProxyConfig::rawMap() const
{
    if (!raw_)
        return nullptr;
    return CompactJson::decode(raw_->text);
}

Json ProxyConfig::rawValue(const char* key) const
{
    if (!raw_)
        return nullptr;
    return CompactJson::valueOf(raw_->text, key);
}

Json ProxyConfig::toJson() const
{
    Json out = JsonRecord::write(*this, ProxyConfigFields::fields());
    if (!raw_)
        return out;
    // An ordered map keeps a replaced key at its first position, so the own keys stay in front.
    const Json raw = CompactJson::decode(raw_->text);
    for (auto it = raw.begin(); it != raw.end(); ++it)
        out[it.key()] = it.value();
    return out;
}

ProxyConfig::StoreForm ProxyConfig::storeForm() const
{
    StoreForm form{{groupid_, attach_, latency_, outlet_ip_, outlet_region_}, type_, tag_, {}};
    if (raw_)
        form.raw = raw_->text;
    return form;
}

namespace {

// `out` is the text or a measure of it.
template <typename Out>
void writeStoreText(Out& out, const ProxyConfig::StoreForm& form, int indent)
{
    // The same keys, values and order as `toJson()` gives, printed the way the store writer prints it.
    const int inner = indent + 2;
    bool first = true;
    auto start = [&] {
        out.append(first ? "{\n" : ",\n");
        first = false;
        out.append(inner, ' ');
    };
    auto entry = [&](std::string_view key, std::string_view value) {
        start();
        out.append(key.data(), qsizetype(key.size()));
        out.append(": ", 2);
        CompactJson::appendIndented(out, value, inner);
    };
    // An own key printed by name: its value is a text, which the indented writer prints as it is.
    auto ownEntry = [&](const char* key) {
        start();
        out.append('"');
        out.append(key);
        out.append("\": ", 3);
    };
    auto fieldEntry = [&](const char* key, const QString& value) {
        ownEntry(key);
        CompactJson::appendString(out, value);
    };
    if (form.raw.isEmpty()) {
        for (int i = 0; i < 5; ++i)
            fieldEntry(kOwnKeys[i], form.own[i]);
        fieldEntry("type", form.type);
        fieldEntry("tag", form.tag);
    } else {
        const std::string_view raw(form.raw.constData(), size_t(form.raw.size()));
        std::string_view rawOwn[5];
        bool hasOwn[5] = {};
        CompactJson::forEachEntry(raw, [&](const CompactJson::Entry& e) {
            for (int i = 0; i < 5; ++i) {
                const std::string_view name(kOwnKeys[i]);
                if (e.key.size() == name.size() + 2 && e.key.substr(1, name.size()) == name) {
                    rawOwn[i] = e.value;
                    hasOwn[i] = true;
                }
            }
        });
        for (int i = 0; i < 5; ++i) {
            if (hasOwn[i]) {
                ownEntry(kOwnKeys[i]);
                CompactJson::appendIndented(out, rawOwn[i], inner);
            } else {
                fieldEntry(kOwnKeys[i], form.own[i]);
            }
        }
        CompactJson::forEachEntry(raw, [&](const CompactJson::Entry& e) {
            for (int i = 0; i < 5; ++i)
                if (hasOwn[i] && e.value.data() == rawOwn[i].data())
                    return;
            entry(e.key, e.value);
        });
    }
    out.append('\n');
    out.append(indent, ' ');
    out.append('}');
}

}  // namespace

void ProxyConfig::appendStoreText(QByteArray& out, const StoreForm& form, int indent)
{
    writeStoreText(out, form, indent);
}

qsizetype ProxyConfig::storeTextSize(const StoreForm& form, int indent)
{
    // Counted rather than printed: the import's size rule measures every server it makes. The raw map
    // printed at `indent` takes what its entries take in the store text, where the own keys merely move
    // to the front; an own key the map lacks adds an entry of its field.
    const int inner = indent + 2;
    const auto fieldEntrySize = [inner](const char* key, const QString& value) {
        return 6 + inner + qsizetype(std::strlen(key)) + CompactJson::stringSize(value);
    };
    if (form.raw.isEmpty()) {
        qsizetype size = 2 + indent;
        for (int i = 0; i < 5; ++i)
            size += fieldEntrySize(kOwnKeys[i], form.own[i]);
        return size + fieldEntrySize("type", form.type) + fieldEntrySize("tag", form.tag);
    }
    bool hasOwn[5] = {};
    const auto noteOwn = [](void* context, std::string_view key) {
        for (int i = 0; i < 5; ++i) {
            const std::string_view name(kOwnKeys[i]);
            if (key.size() == name.size() + 2 && key.substr(1, name.size()) == name)
                static_cast<bool*>(context)[i] = true;
        }
    };
    const std::string_view raw(form.raw.constData(), size_t(form.raw.size()));
    qsizetype size = raw.size() > 2 ? CompactJson::indentedSize(raw, indent, noteOwn, hasOwn) : 2 + indent;
    for (int i = 0; i < 5; ++i)
        if (!hasOwn[i])
            size += fieldEntrySize(kOwnKeys[i], form.own[i]);
    return size;
}

std::shared_ptr<ProxyConfig> ProxyConfig::clone() const
{
    return std::make_shared<ProxyConfig>(*this);
}

bool ProxyConfig::isSame(const ProxyConfig& other) const
{
    return groupid_ == other.groupid_ && type_ == other.type_ && tag_ == other.tag_ &&
           server_ == other.server_ && server_port_ == other.server_port_;
}

quint64 ProxyConfig::hashCode() const
{
    quint64 h = 17;
    h = h * 37 + quint64(qHash(groupid_));
    h = h * 37 + quint64(qHash(type_));
    h = h * 37 + quint64(qHash(tag_));
    h = h * 37 + quint64(qHash(server_));
    h = h * 37 + quint64(server_port_);
    return h;
}

QString ProxyConfig::getShowType() const
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("shadowsocks"), QStringLiteral("ss")},
        {QStringLiteral("shadowsocksr"), QStringLiteral("ssr")},
        {QStringLiteral("shadowtls"), QStringLiteral("s-tls")},
        {QStringLiteral("wireguard"), QStringLiteral("wg")},
        {QStringLiteral("hysteria"), QStringLiteral("hy")},
        {QStringLiteral("hysteria2"), QStringLiteral("hy2")},
    };
    return labels.value(type_, type_);
}

void ProxyConfig::setRawKey(const char* key, const Json& value)
{
    if (raw_)
        CompactJson::set(raw_->text, key, value);
}

void ProxyConfig::setRawKey(const char* key, const QString& value)
{
    if (raw_)
        CompactJson::set(raw_->text, key, value);
}

void ProxyConfig::setType(const QString& value)
{
    type_ = value;
    setRawKey("type", value);
}

void ProxyConfig::setTag(const QString& value)
{
    if (value != tag_)
        tagChanged();
    tag_ = value;
    setRawKey("tag", value);
}

void ProxyConfig::setOptionalRawKey(const char* key, const Json& value, bool empty)
{
    if (raw_ && (!empty || CompactJson::contains(raw_->text, key)))
        CompactJson::set(raw_->text, key, value);
}

void ProxyConfig::setServer(const QString& value)
{
    server_ = value;
    setOptionalRawKey("server", value, value.isEmpty());
}

void ProxyConfig::setServerPort(qint64 value)
{
    server_port_ = value;
    setOptionalRawKey("server_port", value, value == 0);
}

void ProxyConfig::convertLoaded(const QString& type, const QString& groupid, const QString& tag)
{
    type_ = type;
    groupid_ = groupid;
    if (tag != tag_)
        tagChanged();
    tag_ = tag;
}

void ProxyConfig::shareTexts(QSet<QString>& seen)
{
    for (QString* text : {&type_, &latency_, &outlet_ip_, &outlet_region_, &attach_}) {
        if (text->isEmpty())
            continue;
        const auto known = seen.constFind(*text);
        if (known == seen.cend())
            seen.insert(*text);
        else
            *text = *known;
    }
}

void ProxyConfig::setGroupid(const QString& value)
{
    groupid_ = value;
    setRawKey("groupid", value);
}

void ProxyConfig::setAttach(const QString& value)
{
    attach_ = value;
    setRawKey("attach", value);
}

void ProxyConfig::setLatency(const QString& value)
{
    latency_ = value;
    setRawKey("latency", value);
}

void ProxyConfig::setOutletIp(const QString& value)
{
    outlet_ip_ = value;
    setRawKey("outlet_ip", value);
}

void ProxyConfig::setOutletRegion(const QString& value)
{
    outlet_region_ = value;
    setRawKey("outlet_region", value);
}

size_t qHash(const ProxyConfig& config, size_t seed)
{
    return size_t(config.hashCode()) ^ seed;
}
