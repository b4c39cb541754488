/*
 * Sorts out what a pasted text, link or downloaded body really is and hands it to the importer
 * that can read it. The link step only takes a text apart: it yields a link, ready content, a
 * declared type or an error, and downloads nothing. The content step tries the importer of the
 * declared type first and falls back to detection, which decodes JSON once and then chooses
 * between the text formats and the JSON ones. Importers come from one process-wide table. The
 * format that matches is written back into the caller's profile.
 */
#include <QHash>
#include <nlohmann/json.hpp>

#include "foundation/json_utils.h"
#include "foundation/uri.h"
#include "import/auto_conf.h"
#include "import/base64_text_utils.h"
#include "import/clash_yaml_import.h"
#include "import/singbox_json.h"
#include "import/text_format_importers.h"
#include "import/v2ray_txt_utils.h"

namespace {

using ImportAnswer = std::optional<ReturnResultError>;

// The formats tried, in this order, on a content that is not JSON. (A named array: a braced list
// would be a temporary, which a coroutine does not keep alive across its suspensions.)
constexpr SubscriptionLinkType kAutoConfTextFormats[] = {
    SubscriptionLinkType::wireguard, SubscriptionLinkType::v2ray, SubscriptionLinkType::clash};

// Importers by format, with the link type cast to int as the key. A key that is absent means the
// format is skipped in detection.
struct AutoConfImporterTable {
    QHash<int, std::shared_ptr<ProfileImporter>> byType;
    // Stays true after a built-in importer is removed, so a format taken out on purpose is not put
    // back by the next access.
    bool builtinsAdded = false;
};

AutoConfImporterTable& autoConfImporters()
{
    static AutoConfImporterTable table;
    // The built-ins go in on first access, before any caller can insert or remove, so a registered
    // importer replaces the built-in one and not the other way round.
    if (!table.builtinsAdded) {
        table.builtinsAdded = true;
        table.byType.insert(int(SubscriptionLinkType::singbox), std::make_shared<SingboxJsonImporter>());
        table.byType.insert(int(SubscriptionLinkType::ss), std::make_shared<SSJsonImporter>());
        table.byType.insert(int(SubscriptionLinkType::wireguard), std::make_shared<WireguardConfImporter>());
        table.byType.insert(int(SubscriptionLinkType::clash), std::make_shared<ClashYamlImporter>());
        table.byType.insert(int(SubscriptionLinkType::v2ray), std::make_shared<V2RayTxtImporter>());
    }
    return table;
}

bool autoConfStartsWithAny(const QString& text, std::initializer_list<const char*> prefixes)
{
    for (const char* prefix : prefixes) {
        if (text.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

// The "url" query value of a link that wraps a profile address, decoded once more. Errors carry the
// position and kind of the fault, never the link: links hold access tokens.
AutoConfLinkForm autoConfWrappedLink(const QString& text, SubscriptionLinkType type)
{
    AutoConfLinkForm form;
    form.type = type;
    UriParseError parseError;
    // Only link is filled on success. Content stays empty, so tryConvertRemote downloads a web
    // address and parses any other value as the content itself.
    const std::optional<Uri> uri = Uri::parse(text, &parseError);
    if (!uri) {
        form.error = ReturnResultError{QStringLiteral("Invalid Url ") + parseError.text()};
        return form;
    }
    const std::optional<QString> value = uri->queryValue(QStringLiteral("url"));
    if (!value) {
        form.error = ReturnResultError{QStringLiteral("Invalid Url queryparam: 'url' not found")};
        return form;
    }
    const std::optional<QString> decoded = Uri::decode(*value);
    if (!decoded) {
        form.error = ReturnResultError{
            QStringLiteral("Uri.decodeFull exception: malformed percent escape or text that is not UTF-8")};
        return form;
    }
    form.link = *decoded;
    return form;
}

// Recognises a refusal such as {"ret": 0, "msg": "expired"}. An empty message does not count,
// because the message is the whole error text shown to the user.
bool autoConfIsServerReply(const Json& value)
{
    if (!value.is_object())
        return false;
    const auto ret = value.find("ret");
    const auto msg = value.find("msg");
    return ret != value.end() && ret->is_number_integer() && msg != value.end() && msg->is_string() &&
           !msg->get_ref<const std::string&>().empty();
}

bool autoConfLooksLikeHtml(const QString& content)
{
    // The cut comes before the trim, so leading white space uses up part of the 64 characters; a
    // tag that starts later than that is not seen.
    const QString head = content.left(64).trimmed();
    return head.startsWith(QLatin1String("<!doctype html"), Qt::CaseInsensitive) ||
           head.startsWith(QLatin1String("<html"), Qt::CaseInsensitive);
}

// Hand-kept SIP008 documents and core configurations carry "//" and "/* */" comments, which the core
// itself reads past.
std::optional<Json> autoConfJsonWithComments(const QString& content)
{
    // A comment cannot exist without a slash, so plain text without one is spared a second parse.
    if (!content.contains(u'/'))
        return std::nullopt;
    const QByteArray bytes = content.toUtf8();
    try {
        // The last two arguments let parse errors throw and make the parser skip comments; the
        // throw is turned into "not JSON" below.
        return Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, true, true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct AutoConfJsonDecode {
    std::optional<Json> value;  // absent or null: not JSON
};

}  // namespace

const QStringList& AutoConfUtils::schemeWords()
{
    static const QStringList words{
        QStringLiteral("ss"),       QStringLiteral("ssr"),       QStringLiteral("socks"),
        QStringLiteral("socks5"),   QStringLiteral("vmess"),     QStringLiteral("vless"),
        QStringLiteral("trojan"),   QStringLiteral("trojan-go"), QStringLiteral("hy"),
        QStringLiteral("hysteria"), QStringLiteral("hy2"),       QStringLiteral("hysteria2"),
        QStringLiteral("wg"),       QStringLiteral("wireguard"), QStringLiteral("ulink"),
    };
    return words;
}

// The text must already be trimmed, since every form is told by its very first characters. A type
// is set only when the form declares one; otherwise the profile keeps the type it had.
AutoConfLinkForm AutoConfUtils::linkForm(const QString& s)
{
    AutoConfLinkForm form;
    if (s.startsWith(QLatin1String("shadowrocket://"))) {
        form.error = ReturnResultError{QStringLiteral("shadowrocket: not support")};
        return form;
    }
    if (s.startsWith(QLatin1String("sn://"))) {
        form.error = ReturnResultError{QStringLiteral("sn: not support")};
        return form;
    }
    if (s.startsWith(QLatin1String("sub://"))) {
        constexpr qsizetype kPrefix = 6;
        QString payload = s.mid(kPrefix);
        const qsizetype hash = s.indexOf('#');
        if (hash >= 0) {
            if (s.mid(hash + 1).toLower() == QLatin1String("clash"))
                form.type = SubscriptionLinkType::clash;
            // A "#" right after the prefix belongs to the payload.
            if (hash > kPrefix)
                payload = s.mid(kPrefix, hash - kPrefix);
        }
        // The decoded text may be an address or a list of share links; tryConvertRemote tells them
        // apart by the http prefix.
        if (const std::optional<QString> decoded = Base64TextUtils::decode(payload)) {
            form.link = *decoded;
            return form;
        }
        // A payload that is not Base64 is taken as share links when a scheme word occurs anywhere
        // in it, and this replaces a type set by the tag. If the payload is itself a web address,
        // the download later overwrites the content set here.
        for (const QString& word : schemeWords()) {
            if (payload.contains(word)) {
                form.type = SubscriptionLinkType::v2ray;
                form.content = payload;
                break;
            }
        }
        form.link = payload;
        return form;
    }
    if (autoConfStartsWithAny(s, {"clash://", "stash://"}))
        return autoConfWrappedLink(s, SubscriptionLinkType::clash);
    if (autoConfStartsWithAny(s, {"sing-box://", "singbox://", "zelvin://"}))
        return autoConfWrappedLink(s, SubscriptionLinkType::singbox);
    form.link = s;
    for (const QString& word : schemeWords()) {
        // The word is a scheme only with "://" after it: "ssh://" is not a Shadowsocks link.
        if (s.startsWith(word) && s.mid(word.size(), 3) == QLatin1String("://")) {
            form.type = SubscriptionLinkType::v2ray;
            form.content = s;
            break;
        }
    }
    return form;
}

std::optional<QString> AutoConfUtils::getFromGithubContent(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto payload = value.find("payload");
    if (payload == value.end() || !payload->is_object())
        return std::nullopt;
    const auto blob = payload->find("blob");
    if (blob == payload->end() || !blob->is_object())
        return std::nullopt;
    const auto lines = blob->find("rawLines");
    if (lines == blob->end() || !lines->is_array())
        return std::nullopt;
    QStringList parts;
    // An entry that is not a string becomes an empty line, so the lines after it keep their
    // positions. An empty array gives an empty text, not an absent one, which the caller has to
    // check for.
    for (const Json& line : *lines)
        parts.append(line.is_string() ? JsonUtils::fromStd(line.get_ref<const std::string&>()) : QString());
    return parts.join('\n');
}

// A null importer removes the format, which detection then passes over.
void AutoConfUtils::setImporter(SubscriptionLinkType type, std::shared_ptr<ProfileImporter> importer)
{
    if (importer)
        autoConfImporters().byType.insert(int(type), std::move(importer));
    else
        autoConfImporters().byType.remove(int(type));
}

std::shared_ptr<ProfileImporter> AutoConfUtils::importer(SubscriptionLinkType type)
{
    // Null when the format has no importer. The caller's shared copy keeps the importer alive
    // across a co_await even if the table changes meanwhile.
    return autoConfImporters().byType.value(int(type));
}

void AutoConfUtils::resetImportersForTest()
{
    // The fresh table has its flag down, so the next access fills in the built-ins again.
    autoConfImporters() = AutoConfImporterTable{};
}

QCoro::Task<ImportAnswer> AutoConfUtils::_tryconvertFromContent(QString content, ProfileImportContext context)
{
    if (content.isEmpty())
        co_return makeError(QStringLiteral("content is empty"));
    // Copied before any importer runs, because the profile's type is overwritten during detection
    // while this value must still name the format to leave out.
    const SubscriptionLinkType declared = context.profile.type;
    if (declared == SubscriptionLinkType::unknown)
        co_return co_await _tryconvertFromContentExcept(content, context, std::nullopt);

    ReturnResult<bool> answer;
    if (const std::shared_ptr<ProfileImporter> first = importer(declared))
        answer = co_await first->tryConvert(content, context);
    else
        answer.error = ReturnResultError{QStringLiteral("no importer for the type ") + toText(declared)};
    // Only an error from an importer that did not recognise the format leads to detection. A
    // recognised but faulty document keeps its own, more precise error.
    if (answer.error && !answer.formatMatched)
        co_return co_await _tryconvertFromContentExcept(content, context, declared);
    co_return answer.error;
}

QCoro::Task<ImportAnswer> AutoConfUtils::_tryconvertFromContentExcept(
    QString content, ProfileImportContext context, std::optional<SubscriptionLinkType> except)
{
    const auto allowed = [&](SubscriptionLinkType type) { return !except || *except != type; };

    // Named, not a temporary of the awaited expression: GCC 12 destroys those twice.
    const auto decodeJson = [content] {
        // The strict parse goes first, and the comment-tolerant one runs only when it fails. The
        // lambda holds its own copy of the content, so the work does not depend on this frame's
        // variable, which is reassigned later.
        AutoConfJsonDecode out;
        out.value = JsonUtils::parse(content);
        if (!out.value)
            out.value = autoConfJsonWithComments(content);
        return out;
    };
    AutoConfJsonDecode decoded = co_await ProfileImportWork::run(content.size(), decodeJson);
    // A reference into the coroutine frame, so replacing the value below also changes what is
    // freed at the end.
    std::optional<Json>& value = decoded.value;
    // Whatever road the import ends by, the decoded tree is freed off this thread.
    struct FreeAside {
        std::optional<Json>& value;
        qsizetype size;
        ~FreeAside()
        {
            if (value)
                ProfileImportWork::freeAside(std::move(*value), size);
        }
    };
    // Declared after the decoded value and so destroyed before it, while the tree can still be
    // moved out.
    const FreeAside freeAside{value, content.size()};
    // A bare "null" parses but describes nothing, so it is treated as text like any other content
    // that is not JSON.
    if (value && value->is_null())
        value.reset();

    // Checked before any importer, so a refusal is reported as the server's own words and not as a
    // format error.
    if (value && autoConfIsServerReply(*value))
        co_return makeError(QStringLiteral("server response: ") +
                            JsonUtils::fromStd((*value)["msg"].get_ref<const std::string&>()));

    if (value) {
        // The page text is a joined copy, so the tree it came from can be overwritten. If the file
        // inside is JSON it takes the wrapper's place; if not, its text does, and the text formats
        // below never see the wrapper.
        if (const std::optional<QString> page = getFromGithubContent(*value); page && !page->isEmpty()) {
            value = JsonUtils::parse(*page);
            if (value && value->is_null())
                value.reset();
            if (!value)
                content = *page;
        }
    }

    if (!value) {
        for (SubscriptionLinkType type : kAutoConfTextFormats) {
            if (!allowed(type))
                continue;
            const std::shared_ptr<ProfileImporter> attempt = importer(type);
            if (!attempt)
                continue;
            // Each attempt collects its problems separately. Those of a format that did not match
            // are dropped, and only the matching one's reach the caller.
            TransExceptionAndUnsupport own;
            ProfileImportContext attemptContext{context.profile,     context.ruleSetItems,
                                                context.diversion,   own,
                                                context.userEntered, context.sourceName};
            const ReturnResult<bool> answer = co_await attempt->tryConvert(content, attemptContext);
            if (!answer.formatMatched)
                continue;
            // A match ends the search even when it carries an error, and the type is recorded in
            // both cases.
            context.problems = std::move(own);
            context.profile.type = type;
            co_return answer.error;
        }
        // A login or error page sent with status 200 is no profile; saying so beats an empty profile.
        if (autoConfLooksLikeHtml(content))
            co_return makeError(QStringLiteral("server response: an HTML page instead of a profile"));
        // Text that no format recognises ends without an error, with no type recorded here.
        co_return std::nullopt;
    }

    // Tried before the servers list below, so an object that the sing-box importer recognises is
    // never read as a Shadowsocks document.
    if (allowed(SubscriptionLinkType::singbox) && value->is_object()) {
        if (const std::shared_ptr<ProfileImporter> singbox = importer(SubscriptionLinkType::singbox)) {
            const ReturnResult<bool> answer = co_await singbox->tryConvertJson(*value, context);
            if (answer.formatMatched) {
                context.profile.type = SubscriptionLinkType::singbox;
                co_return answer.error;
            }
        }
    }

    const std::shared_ptr<ProfileImporter> ss =
        allowed(SubscriptionLinkType::ss) ? importer(SubscriptionLinkType::ss) : nullptr;
    if (ss && value->is_array()) {
        // Drops what an earlier attempt noted, so the report covers this format alone.
        context.problems.clear();
        const ReturnResult<bool> answer = co_await ss->tryConvertJson(*value, context);
        // An array the importer refuses is not reported with that importer's error: it falls
        // through to the general one at the end, and the type is left as it was.
        if (!answer.error) {
            context.profile.type = SubscriptionLinkType::ss;
            co_return std::nullopt;
        }
    } else if (ss && value->is_object() && value->contains("servers") && (*value)["servers"].is_array()) {
        context.problems.clear();
        // Only the inner array is passed on, so {"servers": [...]} is read just like a bare list.
        // Here the importer's answer is final, error included.
        const ReturnResult<bool> answer = co_await ss->tryConvertJson((*value)["servers"], context);
        context.profile.type = SubscriptionLinkType::ss;
        co_return answer.error;
    }

    // Comes after the importers, unlike the "ret" check. Any "code" that is not null counts,
    // whatever its type, so {"code": "E1", "msg": "no plan"} gives "server response: no plan".
    if (value->is_object()) {
        const auto code = value->find("code");
        const auto msg = value->find("msg");
        if (code != value->end() && !code->is_null() && msg != value->end() && msg->is_string())
            co_return makeError(QStringLiteral("server response: ") +
                                JsonUtils::fromStd(msg->get_ref<const std::string&>()));
    }
    co_return makeError(QStringLiteral("json unknown format"));
}
