// Shadowsocks links, in the URI form with a user part and a "plugin" parameter and in the older form
// whose body is base64, and ShadowsocksR links (base64 of six colon-separated fields).

#include <QHash>

#include "import/v2ray_links_reading.h"
#include "import/v2ray_txt_utils.h"

namespace {

namespace LinkRead = V2RayLinkReading;

const QString kSsUndecodable = QStringLiteral("base64 decode exception: the link's body is not base64 text");

// "name;key=value;flag": the plugin name and its parameters. A parameter without value is present.
void v2raySsPlugin(const std::optional<QString>& text, ClashYamlOutboundShadowsocksOptions& ss)
{
    // Without a plugin text the plugin name and its options all stay unset. An empty text still
    // splits into one empty piece, so first() below has something to return.
    if (!text)
        return;
    const QStringList pieces = text->split(QLatin1Char(';'));
    ss.plugin = pieces.first();
    QHash<QString, std::optional<QString>> params;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString& piece = pieces.at(i);
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        // A bare "tls" becomes a key without value, and a piece that starts with "=" is kept whole
        // as a key. A repeated key replaces the earlier one, so the last wins.
        if (eq <= 0)
            params.insert(piece, std::nullopt);
        else
            params.insert(piece.left(eq), piece.mid(eq + 1));
    }
    // Gives nullopt both for a missing key and for a key without value; where the difference
    // matters, ask params.contains.
    const auto value = [&](const char* key) -> std::optional<QString> {
        return params.value(QString::fromLatin1(key), std::nullopt);
    };
    // The first key wins when it has a value; a missing or bare one falls through to the second.
    const auto valueOr = [&](const char* key, const char* other) {
        return value(key) ? value(key) : value(other);
    };

    // A reference into ss.plugin, so the plugin must not be reassigned while the branches below
    // compare it.
    const QString& name = *ss.plugin;
    // The name stays in ss.plugin as written, whichever spelling matched. For a name outside these
    // branches only the name is kept and the parameters are dropped.
    if (name == QLatin1String("obfs") || name == QLatin1String("obfs-local") ||
        name == QLatin1String("simple-obfs")) {
        ClashYamlPluginObfsOptions obfs;
        // Both spellings of the keys work: "obfs-local;obfs=http;obfs-host=a.example" gives mode
        // "http" and host "a.example".
        obfs.mode = valueOr("mode", "obfs");
        obfs.host = valueOr("host", "obfs-host");
        ss.pluginOptsObfs = obfs;
    } else if (name == QLatin1String("v2ray-plugin")) {
        ClashYamlPluginV2rayOptions v2ray;
        // Presence alone counts, because a bare "tls" piece has no value to test.
        v2ray.tls = params.contains(QStringLiteral("tls"));
        v2ray.mode = value("mode");
        v2ray.host = value("host");
        v2ray.path = value("path");
        v2ray.peer = value("peer");
        v2ray.mux = value("mux");
        v2ray.skipCertVerify = V2RayTxtUtils::flag(valueOr("skip-cert-verify", "allowInsecure"));
        ss.pluginOptsV2ray = v2ray;
    } else if (name == QLatin1String("shadow-tls")) {
        ClashYamlPluginShadowTlsOptions shadowTls;
        shadowTls.password = value("password");
        shadowTls.host = value("host");
        shadowTls.version = V2RayTxtUtils::wholeNumber(value("version"));
        ss.pluginOptsShadowTls = shadowTls;
    }
}

// Cipher and password from a "cipher:password" text, or from the base64 of one. A text that is not
// base64 is taken as the password. The cipher never holds ":", the password may.
void v2raySsCredentials(const QString& text, ClashYamlOutboundShadowsocksOptions& ss)
{
    // Splitting at the first colon keeps later ones in the password: "aes-256-gcm:a:b" gives
    // cipher "aes-256-gcm" and password "a:b".
    const qsizetype plain = LinkRead::firstSeparator(text, QStringLiteral(":"));
    if (plain > 0) {
        ss.cipher = text.left(plain);
        ss.password = text.mid(plain + 1);
        return;
    }
    const auto decoded = V2RayTxtUtils::base64Text(text);
    if (!decoded) {
        ss.password = text;
        return;
    }
    const qsizetype colon = LinkRead::firstSeparator(*decoded, QStringLiteral(":"));
    // Base64 whose text has no usable colon leaves both cipher and password unset.
    if (colon > 0) {
        ss.cipher = decoded->left(colon);
        ss.password = decoded->mid(colon + 1);
    }
}

// Takes server and port from the URI, then looks for the credentials in three places in turn: the
// user part as text, the user part as base64, and the whole rest of the link as base64. It returns
// false only when a user part without colon is not base64.
bool v2raySsUriForm(const V2RayLink& link, const Uri& uri, ClashYamlOubboundOptions& entry,
                    ClashYamlOutboundShadowsocksOptions& ss, TransExceptionAndUnsupport& problems)
{
    entry.server = uri.host();
    entry.port = QString::number(uri.portOrZero());
    v2raySsPlugin(V2RayTxtUtils::queryValue(link.uri, QStringLiteral("plugin")), ss);
    // The user part is percent-encoded as a whole: a 2022 key's "+" and "/" arrive as "%2B" and "%2F",
    // and base64 padding as "%3D".
    QString user = Uri::decode(uri.userInfo(), false).value_or(uri.userInfo());
    // A colon means the credentials are plain text. Otherwise they must be base64: "YWVzOnB3"
    // decodes to "aes:pw", which gives cipher "aes" and password "pw".
    if (!user.contains(QLatin1Char(':'))) {
        const auto decoded = V2RayTxtUtils::base64Text(user);
        if (!decoded)
            return LinkRead::failWithException(link, problems, kSsUndecodable);
        user = *decoded;
    }
    const qsizetype colon = LinkRead::firstSeparator(user, QStringLiteral(":"));
    if (colon > 0) {
        ss.cipher = user.left(colon);
        ss.password = user.mid(colon + 1);
        return true;
    }
    // No cipher in the user part: the whole rest may be base64 of "cipher:password".
    const auto whole = V2RayTxtUtils::base64Text(link.rest);
    if (!whole) {
        ss.password = link.rest;
        return true;
    }
    const qsizetype split = LinkRead::firstSeparator(*whole, QStringLiteral(":"));
    if (split > 0) {
        ss.cipher = whole->left(split);
        ss.password = whole->mid(split + 1);
    }
    return true;
}

bool v2raySsOlderForm(const V2RayLink& link, const Uri& uri, ClashYamlOubboundOptions& entry,
                      ClashYamlOutboundShadowsocksOptions& ss, TransExceptionAndUnsupport& problems)
{
    QString body = link.rest;
    if (const qsizetype hash = LinkRead::lastSeparator(body, QStringLiteral("#")); hash > 0) {
        // A name that _parseSS already took from the URI's fragment stays; the "#" part is cut
        // from the body either way, or it would end up in the base64 text or the port.
        if (entry.name.isEmpty())
            entry.name = LinkRead::decodedName(body.mid(hash + 1));
        body.truncate(hash);
    }
    // A host without a port suggests that the URI parser took the base64 body for a host. With an
    // empty host the body stays as it is, and decoding waits for the colon test further down.
    if (uri.portOrZero() == 0 && !uri.host().isEmpty()) {
        const auto decoded = V2RayTxtUtils::base64Text(body);
        if (!decoded)
            return LinkRead::failWithException(link, problems, kSsUndecodable);
        body = *decoded;
    }
    if (LinkRead::lastSeparator(body, QStringLiteral("plugin=")) > 0)
        v2raySsPlugin(V2RayTxtUtils::queryValue(link.uri, QStringLiteral("plugin")), ss);
    // The query has to go before the port is read, or "h.example:8388/?x=1" would give the port
    // "8388/?x=1". A bare "?" is tried only when the body holds no "/?", so that the slash is cut
    // along with it.
    if (const qsizetype query = LinkRead::lastSeparator(body, QStringLiteral("/?")); query > 0)
        body.truncate(query);
    else if (!body.contains(QLatin1String("/?")))
        if (const qsizetype mark = LinkRead::lastSeparator(body, QStringLiteral("?")); mark > 0)
            body.truncate(mark);

    qsizetype colon = LinkRead::lastSeparator(body, QStringLiteral(":"));
    // No colon means no port in plain sight, so the body is tried as base64 and the colon is
    // looked for again in the decoded text.
    if (colon < 0) {
        const auto decoded = V2RayTxtUtils::base64Text(body);
        if (!decoded)
            return LinkRead::failWithException(link, problems, kSsUndecodable);
        body = *decoded;
        colon = LinkRead::lastSeparator(body, QStringLiteral(":"));
    }
    if (colon > 0) {
        entry.port = body.mid(colon + 1);
        body.truncate(colon);
    }
    // Without "@" the server stays unset and the whole remaining body is read as credentials.
    if (const qsizetype at = LinkRead::lastSeparator(body, QStringLiteral("@")); at > 0) {
        entry.server = body.mid(at + 1);
        body.truncate(at);
    }
    v2raySsCredentials(body, ss);
    return true;
}

// "server:port:protocol:cipher:obfs:base64(password)/?remarks=base64(name)&…"
const QString kSsrQuery = QStringLiteral("/?");

}  // namespace

QCoro::Task<bool> V2RayTxtUtils::_parseSS(V2RayLink link, ClashYamlOubboundOptions& entry,
                                          TransExceptionAndUnsupport& problems)
{
    if (!link.uri)
        co_return LinkRead::failWithUnsupport(link, problems, QStringLiteral("parse uri failed"));
    const Uri& uri = *link.uri;
    entry.type = QStringLiteral("ss");
    // The options are created before either form is read, so an entry can be partly filled when
    // the result is false.
    ClashYamlOutboundShadowsocksOptions& ss = entry.ss.emplace();
    // Must come before the older form runs, which fills in a name only when this one is empty.
    if (!uri.fragment().isEmpty())
        entry.name = nameFromFragment(uri);
    // A port written as 0 counts as no port, so such a link is read in the older form.
    const bool uriForm = uri.portOrZero() != 0 && !uri.host().isEmpty();
    const bool ok = uriForm ? v2raySsUriForm(link, uri, entry, ss, problems)
                            : v2raySsOlderForm(link, uri, entry, ss, problems);
    co_return ok;
}

QCoro::Task<bool> V2RayTxtUtils::_parseSSR(V2RayLink link, ClashYamlOubboundOptions& entry,
                                           TransExceptionAndUnsupport& problems)
{
    if (!link.uri)
        co_return LinkRead::failWithUnsupport(link, problems, QStringLiteral("parse uri failed"));
    entry.type = QStringLiteral("ssr");
    ClashYamlOutboundShadowsocksROptions& ssr = entry.ssr.emplace();
    // A rest that is not base64 is read as if it were already the plain field list.
    const QString text = base64Text(link.rest).value_or(link.rest);

    // The last "/?" splits the fields from the query; a lone "?" serves when there is none. Its
    // length is kept so that the query starts right after it.
    qsizetype separator = text.lastIndexOf(kSsrQuery);
    qsizetype separatorLength = kSsrQuery.size();
    if (separator < 0) {
        separator = text.lastIndexOf(QLatin1Char('?'));
        separatorLength = 1;
    }
    if (separator <= 0)
        co_return true;

    // Only "remarks" is used and the first one ends the search; other parameters are passed over.
    // The name is set before the fields are counted, so it is already in the entry when the count
    // turns the line down.
    for (const QString& piece : text.mid(separator + separatorLength).split(QLatin1Char('&'))) {
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        if (piece.left(eq) == QLatin1String("remarks")) {
            const QString value = piece.mid(eq + 1);
            entry.name = base64Text(value).value_or(value);
            break;
        }
    }

    const QStringList fields = text.left(separator).split(QLatin1Char(':'));
    // An extra colon in any field changes the count and turns the line down.
    // "h.example:8388:origin:aes-256-cfb:plain:cHc=" has six fields, and its last one decodes to
    // the password "pw".
    if (fields.size() != 6)
        co_return LinkRead::failWithUnsupport(link, problems, QStringLiteral("length != 6"));
    entry.server = fields.at(0);
    entry.port = fields.at(1);
    ssr.protocol = fields.at(2);
    ssr.cipher = fields.at(3);
    ssr.obfs = fields.at(4);
    ssr.password = base64Text(fields.at(5)).value_or(fields.at(5));
    co_return true;
}
