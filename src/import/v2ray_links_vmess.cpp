// VMess links. Most tools write the settings as base64 JSON after "vmess://"; others write a URL with
// user information, host, port, query and fragment, sometimes with the authority as base64 text. A
// JSON form that cannot be read falls back to the URL form.
#include <nlohmann/json.hpp>

#include <QVarLengthArray>
#include <stdexcept>

#include "foundation/json_record.h"
#include "import/v2ray_txt_utils.h"

namespace {

// One VMess link, named after the JSON keys.
struct V2RayVemss {
    QString ps;
    QString add;
    QString port;
    QString id;
    std::optional<QString> aid;
    std::optional<QString> scy;
    std::optional<QString> net;
    std::optional<QString> type;
    std::optional<QString> host;
    std::optional<QString> path;
    std::optional<bool> tls;
    std::optional<QString> sni;
    std::optional<QString> alpn;
    std::optional<QString> fp;
    std::optional<bool> tfo;

    // `source` answers `text(key)` (absent or a text, else it throws) and `numberText(key)` (a text
    // or an integer as its decimal text, else absent).
    template <typename Source>
    void fromJson(const Source& source);
    void fromUrl(const QString& line);

private:
    // Both forms end alike: the host falls back to the TLS name (then to `hostValue`), the path to "/",
    // and the type "http" or the network "http" pick HTTP or HTTP/2. True when one of those two did.
    bool settleDefaults(const std::optional<QString>& hostValue = {});
};

bool vmessIs(const std::optional<QString>& value, const char* word)
{
    return value && *value == QLatin1String(word);
}

bool vmessBlank(const std::optional<QString>& value)
{
    return !value || value->isEmpty();
}

// A text or null; any other kind is refused.
std::optional<QString> vmessJsonText(const Json& map, const char* key)
{
    const Json* value = JsonRecord::find(map, key);
    if (!value)
        return std::nullopt;
    return JsonRecord::text(*value, key);
}

// A text taken as it is, an integer as its decimal text; absent for anything else.
std::optional<QString> vmessJsonNumberText(const Json& map, const char* key)
{
    const auto it = map.find(key);
    if (it == map.end())
        return std::nullopt;
    if (it->is_string())
        return JsonUtils::fromStd(it->get_ref<const std::string&>());
    if (it->is_number_unsigned())
        return QString::number(it->get<quint64>());
    if (it->is_number_integer())
        return QString::number(it->get<qint64>());
    return std::nullopt;
}

// A parsed JSON map as a source of `V2RayVemss::fromJson`.
struct VmessJsonSource {
    const Json& map;
    std::optional<QString> text(const char* key) const { return vmessJsonText(map, key); }
    std::optional<QString> numberText(const char* key) const { return vmessJsonNumberText(map, key); }
};

// The keys `V2RayVemss::fromJson` reads as texts: a number under one of them is a failure, which the
// general reader words.
constexpr const char* kVmessTextKeys[] = {"ps",   "add", "id",  "scy",  "net", "type", "host",
                                          "path", "tls", "sni", "alpn", "fp",  "tfo"};

// The JSON form as nearly every link writes it: one object of texts without escapes and of plain
// whole numbers, read where it stands instead of built into a general JSON value (which took most of
// a VMess link's reading). Anything else — an escape, a nested value, null or true, a key twice, a
// number under a text key, a sign, a fraction, text outside the object — gives nothing, and the
// general reader reads it, so the record and any failure are the general reader's own.
class VmessFlatSource {
public:
    static std::optional<VmessFlatSource> read(QStringView text)
    {
        if (!text.isValidUtf16())
            return std::nullopt;
        VmessFlatSource out;
        Cursor at{text.begin(), text.end()};
        at.blank();
        if (!at.take(u'{'))
            return std::nullopt;
        at.blank();
        if (!at.take(u'}')) {
            do {
                if (!out.readEntry(at))
                    return std::nullopt;
                at.blank();
            } while (at.take(u',') && at.blank());
            if (!at.take(u'}'))
                return std::nullopt;
        }
        at.blank();
        if (!at.atEnd())
            return std::nullopt;
        return out;
    }

    std::optional<QString> text(const char* key) const
    {
        if (const Entry* e = find(key))
            return e->value.toString();
        return std::nullopt;
    }
    std::optional<QString> numberText(const char* key) const { return text(key); }

private:
    struct Entry {
        QStringView key;
        QStringView value;
        bool number = false;
    };

    // Where the reading stands in the text.
    struct Cursor {
        const QChar* p;
        const QChar* end;

        bool atEnd() const { return p == end; }
        // Passes the blanks JSON allows between its tokens; always true, so a loop's condition may
        // take it.
        bool blank()
        {
            while (p < end && (*p == u' ' || *p == u'\t' || *p == u'\n' || *p == u'\r'))
                ++p;
            return true;
        }
        bool take(char16_t c)
        {
            if (p == end || *p != c)
                return false;
            ++p;
            return true;
        }
        // A text without escapes or control characters, quotes left off.
        std::optional<QStringView> quoted()
        {
            if (p == end || *p != u'"')
                return std::nullopt;
            const QChar* const begin = ++p;
            for (; p < end; ++p) {
                if (*p == u'"')
                    return QStringView(begin, p++);
                if (*p == u'\\' || p->unicode() < 0x20)
                    return std::nullopt;
            }
            return std::nullopt;
        }
        bool atDigit() const { return p < end && *p >= u'0' && *p <= u'9'; }
        // Digits as the general reader prints the number back: no leading zero, well within the
        // unsigned range, no fraction or exponent after them.
        std::optional<QStringView> plainNumber()
        {
            const QChar* const begin = p;
            if (*p == u'0')
                ++p;
            else
                while (atDigit())
                    ++p;
            if (p - begin > 18 || (p < end && (*p == u'.' || *p == u'e' || *p == u'E')))
                return std::nullopt;
            return QStringView(begin, p);
        }
    };

    static bool isTextKey(QStringView key)
    {
        for (const char* textKey : kVmessTextKeys)
            if (key == QLatin1StringView(textKey))
                return true;
        return false;
    }

    // One `"key": value` pair, a text or a plain number, under a key not read before.
    bool readEntry(Cursor& at)
    {
        const std::optional<QStringView> key = at.quoted();
        if (!key)
            return false;
        at.blank();
        if (!at.take(u':'))
            return false;
        at.blank();
        Entry entry{*key, {}, false};
        if (const std::optional<QStringView> value = at.quoted()) {
            entry.value = *value;
        } else if (at.atDigit()) {
            const std::optional<QStringView> digits = at.plainNumber();
            if (!digits || isTextKey(*key))
                return false;
            entry.value = *digits;
            entry.number = true;
        } else {
            return false;
        }
        for (const Entry& e : entries_)
            if (e.key == *key)
                return false;
        entries_.append(entry);
        return true;
    }

    const Entry* find(const char* key) const
    {
        const QLatin1StringView wanted(key);
        for (const Entry& e : entries_)
            if (e.key.size() == wanted.size() && e.key.front() == QChar(wanted.front()) && e.key == wanted)
                return &e;
        return nullptr;
    }
    QVarLengthArray<Entry, 16> entries_;
};

template <typename Source>
void V2RayVemss::fromJson(const Source& source)
{
    if (auto text = source.numberText("port"))
        port = std::move(*text);
    if (auto text = source.numberText("aid"))
        aid = std::move(text);
    ps = source.text("ps").value_or(QString());
    if (!ps.isEmpty() && ps.contains(u'%'))
        ps = Uri::decode(ps).value_or(ps);
    add = source.text("add").value_or(QString());
    id = source.text("id").value_or(QString());
    scy = source.text("scy").value_or(QStringLiteral("auto"));
    net = source.text("net");
    type = source.text("type");
    host = source.text("host");
    path = source.text("path");
    tls = ConvertUtils::boolParse(source.text("tls"), QStringLiteral("tls"));
    sni = source.text("sni");
    alpn = source.text("alpn");
    fp = source.text("fp");
    tfo = ConvertUtils::boolParse(source.text("tfo"));
    settleDefaults();
}

bool V2RayVemss::settleDefaults(const std::optional<QString>& hostValue)
{
    if (vmessBlank(host) && !vmessBlank(sni))
        host = sni;
    if (vmessBlank(host) && !vmessBlank(hostValue))
        host = hostValue;
    if (vmessBlank(path))
        path = QStringLiteral("/");
    if (vmessIs(type, "http")) {
        net = QStringLiteral("http");
        return true;
    }
    if (vmessIs(net, "http")) {
        net = QStringLiteral("h2");
        return true;
    }
    return false;
}

void V2RayVemss::fromUrl(const QString& line)
{
    const std::optional<Uri> uri = UriUtils::parseUrlFixIPV6(line);
    if (!uri)
        return;
    if (uri->portOrZero() != 0) {
        const std::optional<QString> server = Uri::decode(uri->host());
        if (!server)
            throw std::runtime_error("vmess: the host is not valid percent-encoded UTF-8");
        add = *server;
        port = V2RayTxtUtils::portDecimal(uri->portOrZero());
        id = uri->userInfo();
    } else if (const qsizetype at = line.toLower().indexOf(uri->host()); at >= 0) {
        // "vmess://" + base64("cipher:uuid@server:port") + "?query"
        const std::optional<QString> decoded = V2RayTxtUtils::base64Text(line.mid(at, uri->host().size()));
        if (!decoded)
            return;
        const QStringList parts = decoded->split(u'@');
        if (parts.size() != 2)
            return;
        const QStringList address = parts.at(1).split(u':');
        if (address.size() != 2)
            return;
        add = address.at(0).trimmed();
        port = address.at(1).trimmed();
        const QStringList user = parts.at(0).split(u':');
        if (user.size() == 1) {
            id = user.at(0);
        } else if (user.size() == 2) {
            scy = user.at(0).trimmed();
            id = user.at(1).trimmed();
        } else {
            return;
        }
    }

    const V2RayQuery query(uri);
    aid = query.value(QStringLiteral("alterId"));
    tfo = V2RayTxtUtils::flag(query.raw(QStringLiteral("tfo")));
    tls = V2RayTxtUtils::flag(query.raw(QStringLiteral("tls")), QStringLiteral("tls"));
    const auto security = query.value(QStringLiteral("security"));
    if (!tls && security)
        tls = *security == QLatin1String("tls");
    const auto hostValue = query.value(QStringLiteral("host"));
    path = query.value(QStringLiteral("path"));
    sni = query.value(QStringLiteral("sni"));
    fp = query.value(QStringLiteral("fp"));
    type = query.value(QStringLiteral("type"));
    const auto headerType = query.value(QStringLiteral("headerType"));
    if (query.raw(QStringLiteral("remark")))
        ps = query.value(QStringLiteral("remark")).value_or(QString());
    else
        ps = query.value(QStringLiteral("remarks")).value_or(QString());
    const auto obfs = query.value(QStringLiteral("obfs"));
    const auto obfsParam = query.value(QStringLiteral("obfsParam"));
    if (!net && vmessIs(obfs, "websocket")) {
        net = QStringLiteral("ws");
        if (obfsParam)
            host = obfsParam;
    }
    if (!settleDefaults(hostValue)) {
        if (vmessIs(type, "tcp") && vmessIs(headerType, "http"))
            net = QStringLiteral("http");
        else if (vmessIs(type, "ws"))
            net = QStringLiteral("ws");
        else if (vmessIs(type, "xhttp"))
            net = QStringLiteral("xhttp");
    }
    if (!uri->fragment().isEmpty()) {
        if (const auto name = Uri::decode(uri->fragment()))
            ps = name->trimmed();
    }
    if (ps.isEmpty())
        ps = uri->host() + u':' + QString::number(uri->portOrZero());
}

// The JSON form; answers the failure's text, or nothing when the object was read whole.
std::optional<QString> vmessReadJson(V2RayVemss& record, const QString& rest)
{
    const std::optional<QString> text = V2RayTxtUtils::base64Text(rest);
    if (!text)
        return QStringLiteral("invalid vmess link: not base64");
    if (const std::optional<VmessFlatSource> flat = VmessFlatSource::read(*text)) {
        record.fromJson(*flat);
        return std::nullopt;
    }
    QString parseError;
    const std::optional<Json> value = JsonUtils::parse(*text, &parseError);
    if (!value)
        return QStringLiteral("invalid vmess link: not JSON");
    if (!value->is_null() && !value->is_object())
        return QStringLiteral("invalid vmess link: ") +
               TypeError::at(QStringLiteral("vmess"), QStringLiteral("object"), *value).text();
    try {
        if (!value->is_null())
            record.fromJson(VmessJsonSource{*value});
    } catch (const TypeError& e) {
        return QStringLiteral("invalid vmess link: ") + e.text();
    }
    return std::nullopt;
}

void vmessHostStep(std::optional<TextMap>& headers, ClashYamlOutboundVmessOptions& vmess,
                   const std::optional<QString>& host)
{
    if (vmessBlank(host))
        return;
    headers = TextMap{{QStringLiteral("Host"), *host}};
    if (!vmess.servername)
        vmess.servername = host;
}

}  // namespace

QCoro::Task<bool> V2RayTxtUtils::_parseVMess(V2RayLink link, ClashYamlOubboundOptions& entry,
                                             TransExceptionAndUnsupport& problems)
{
    if (!link.uri) {
        problems.addUnsupport(link.item, QStringLiteral("parse uri failed"));
        co_return false;
    }
    entry.type = link.scheme;
    ClashYamlOutboundVmessOptions& vmess = entry.vmess.emplace();
    V2RayVemss record;
    if (const std::optional<QString> jsonError = vmessReadJson(record, link.rest)) {
        record.fromUrl(link.item);
        if (record.port.isEmpty()) {
            problems.addUnsupport(link.item, *jsonError);
            co_return false;
        }
    }

    entry.name = record.ps.isEmpty() ? record.add + u':' + record.port : record.ps;
    entry.server = record.add;
    entry.port = record.port;
    vmess.uuid = record.id;
    vmess.alterId = wholeNumber(record.aid);
    vmess.cipher = record.scy;
    // "h2" is the HTTP/2 transport, which the core calls HTTP; HTTP upgrade is another transport.
    const bool h2 = vmessIs(record.net, "h2");
    if (h2)
        record.net = QStringLiteral("http");
    vmess.network = record.net;
    vmess.servername = record.sni;
    vmess.tls = record.tls;
    vmess.tfo = record.tfo;
    ClashYamlOutboundTlsOptions& tls = vmess.tlsOptions;
    tls.clientFingerprint = record.fp;
    tls.tlsTricks = parseTLSTricks(link.uri);
    if (record.alpn) {
        QStringList alpn;
        for (const QString& item : record.alpn->split(u','))
            if (!item.trimmed().isEmpty())
                alpn.append(item);
        tls.alpn = alpn;
    }

    const QString path = record.path.value_or(QString());
    if (h2) {
        ClashYamlHTTPOptions& http = vmess.httpOpts.emplace();
        http.path = path.isEmpty() ? QStringList() : QStringList{path};
        if (!vmessBlank(record.host))
            http.host = QStringList{*record.host};
    } else if (vmessIs(record.net, "http")) {
        ClashYamlHTTPOptions& http = vmess.httpOpts.emplace();
        http.path = path.isEmpty() ? QStringList() : QStringList{path};
        vmessHostStep(http.headers, vmess, record.host);
    } else if (vmessIs(record.net, "httpupgrade")) {
        ClashYamlHttpupgradeOptions& h2 = vmess.h2Opts.emplace();
        h2.path = record.path;
        if (!vmessBlank(record.host))
            h2.host = QStringList{*record.host};
    } else if (vmessIs(record.net, "xhttp")) {
        ClashYamlXHttpOptions& xhttp = vmess.xhttpOpts.emplace();
        xhttp.path = record.path;
        xhttp.host = record.host;
    } else if (vmessIs(record.net, "ws")) {
        ClashYamlWSOptions& ws = vmess.wsOpts.emplace();
        if (record.path)
            setWsPath(ws, *record.path, true);
        vmessHostStep(ws.headers, vmess, record.host);
    } else if (vmessIs(record.net, "grpc")) {
        vmess.grpcOpts.emplace().grpcServiceName = record.path;
    }
    co_return true;
}
