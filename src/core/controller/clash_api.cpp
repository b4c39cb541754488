#include "core/controller/clash_api.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <nlohmann/json.hpp>

#include "foundation/type_error.h"
#include "foundation/uri.h"
#include "platform/device_identity.h"

using namespace std::chrono_literals;

namespace {

constexpr int kSecretLength = 16;

std::optional<QString>& cachedSecret()
{
    static std::optional<QString> secret;
    return secret;
}

bool isWellFormedSecret(const QString& text)
{
    if (text.size() != kSecretLength)
        return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    return true;
}

QString newSecret()
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr quint32 kSize = sizeof(kAlphabet) - 1;
    // Bytes at or above the largest multiple of the alphabet size are drawn again, so every character
    // is equally likely.
    constexpr quint32 kLimit = 256 - 256 % kSize;
    QString secret;
    while (secret.size() < kSecretLength) {
        const quint32 byte = QRandomGenerator::system()->generate() & 0xFF;
        if (byte < kLimit)
            secret += QLatin1Char(kAlphabet[byte % kSize]);
    }
    return secret;
}

QString baseUrl(int port)
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port);
}

QString enc(const QString& text)
{
    return Uri::encodeComponent(text);
}

// ---- strict readers of controller replies: a value of another kind stops the reading ----

QString kindOf(const Json& value)
{
    return QString::fromLatin1(value.type_name());
}

const Json* member(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

void requireObject(const Json& value, const QString& key = {})
{
    if (!value.is_object())
        throw TypeError(key, QStringLiteral("object"), kindOf(value));
}

std::optional<QString> optText(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        throw TypeError(QString::fromLatin1(key), QStringLiteral("string"), kindOf(*v));
    return QString::fromStdString(v->get_ref<const std::string&>());
}

qint64 asInteger(const Json& v, const QString& key)
{
    if (!v.is_number_integer())
        throw TypeError(key, QStringLiteral("integer"), kindOf(v));
    return v.get<qint64>();
}

std::optional<qint64> optInteger(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    if (!v)
        return std::nullopt;
    return asInteger(*v, QString::fromLatin1(key));
}

QString requireText(const Json& object, const char* key)
{
    if (auto text = optText(object, key))
        return *text;
    throw TypeError(QString::fromLatin1(key), QStringLiteral("string"), QStringLiteral("null"));
}

// Decodes a reply body as JSON; the error names the position and kind of the fault only.
Json decodeBody(const QString& body)
{
    QString error;
    auto json = JsonUtils::parse(body, &error);
    if (!json)
        throw std::runtime_error(error.toStdString());
    return std::move(*json);
}

template <typename T, typename Parse>
ReturnResult<T> parseReply(const ReturnResult<QString>& reply, Parse parse)
{
    if (reply.error)
        return ReturnResult<T>::failure(reply.error->message);
    try {
        return parse(reply.data.value_or(QString()));
    } catch (const std::exception& e) {
        return ReturnResult<T>::failure(QString::fromUtf8(e.what()));
    }
}

QCoro::Task<ReturnResult<QString>> get(int port, QString pathAndQuery, std::chrono::milliseconds timeout)
{
    co_return co_await HttpUtils::httpGetRequest(baseUrl(port) + pathAndQuery, std::nullopt,
                                                 ClashApi::getHeaders(ClashApi::getSecret()), timeout);
}

std::optional<QString> decodeBase64Utf8(const QString& text)
{
    // Characters outside Latin-1 become "?", which no base64 alphabet holds.
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString out = decoder.decode(*decoded);
    if (decoder.hasError())
        return std::nullopt;
    return out;
}

}  // namespace

// ---- records ----------------------------------------------------------------------------------------

void CurrentServerForSelectorHistory::clear()
{
    delay = 0;
    err.clear();
}

void CurrentServerForUrltest::clear()
{
    now.clear();
    history.clear();
}

std::optional<QString> CurrentServerForUrltest::fromJson(const Json& json)
{
    if (json.is_null())
        return std::nullopt;
    try {
        requireObject(json);
        CurrentServerForUrltest read;
        read.now = optText(json, "now").value_or(QString());
        if (const Json* list = member(json, "history")) {
            if (!list->is_array())
                throw TypeError(QStringLiteral("history"), QStringLiteral("array"), kindOf(*list));
            if (!list->empty() && !list->front().is_null()) {
                const Json& first = list->front();
                requireObject(first, QStringLiteral("history"));
                read.history.delay = optInteger(first, "delay").value_or(0);
                read.history.err = optText(first, "err").value_or(QString());
            }
        }
        *this = read;
        return std::nullopt;
    } catch (const TypeError& e) {
        return e.text();
    }
}

Json DNSQueryRequest::toJson() const
{
    Json json = Json::object();
    Json list = Json::array();
    for (const SingboxDNSServerPtr& server : servers)
        if (server)
            list.push_back(server->toJson());
    json["servers"] = std::move(list);
    json["tag"] = tag;
    json["domain"] = domain;
    json["strategy"] = strategy;
    return json;
}

std::optional<QString> DNSQueryResponse::fromJson(const Json& json)
{
    if (json.is_null())
        return std::nullopt;
    try {
        requireObject(json);
        const auto readErr = optText(json, "err");
        const auto readLatency = optInteger(json, "latency");
        QStringList readAddr;
        if (const Json* list = member(json, "addr"); list && list->is_array()) {
            for (const Json& item : *list) {
                if (!item.is_string())
                    throw TypeError(QStringLiteral("addr"), QStringLiteral("string"), kindOf(item));
                readAddr.append(QString::fromStdString(item.get_ref<const std::string&>()));
            }
        }
        err = readErr;
        latency = readLatency;
        addr += readAddr;
        return std::nullopt;
    } catch (const TypeError& e) {
        return e.text();
    }
}

// ---- secret and headers ---------------------------------------------------------------------------

QString ClashApi::getSecret()
{
    std::optional<QString>& cached = cachedSecret();
    if (cached)
        return *cached;
    const std::optional<QString> stored = SecureStorageUtils::read(kSecretKey);
    if (stored && isWellFormedSecret(*stored)) {
        cached = *stored;
        return *cached;
    }
    // When the store cannot keep it, the secret still holds for this run; the configuration and the
    // service settings are written again on every start.
    cached = newSecret();
    SecureStorageUtils::write(kSecretKey, *cached);
    return *cached;
}

HttpHeaders ClashApi::getHeaders(const QString& secret)
{
    HttpHeaders headers;
    headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + secret);
    headers.insert(QStringLiteral("content-type"), QStringLiteral("application/json; charset=UTF-8"));
    return headers;
}

void ClashApi::resetForTest()
{
    cachedSecret().reset();
}

QString ClashApi::getConnectionsUrl(int port)
{
    return QStringLiteral("ws://127.0.0.1:") + QString::number(port) +
           QStringLiteral("/connections/?token=") + enc(getSecret()) + QStringLiteral("&noConnections=") +
           QStringLiteral("false");
}

// ---- calls ----------------------------------------------------------------------------------------

QCoro::Task<ReturnResult<QString>> ClashApi::mainStack(int port)
{
    const auto reply = co_await get(port, QStringLiteral("/zelvin/mainStack"), 1s);
    co_return parseReply<QString>(reply, [](const QString& body) {
        const Json json = decodeBody(body);
        const Json* result = json.is_object() ? member(json, "result") : nullptr;
        return ReturnResult<QString>::success(
            !result               ? QString()
            : result->is_string() ? QString::fromStdString(result->get_ref<const std::string&>())
                                  : QString::fromStdString(result->dump()));
    });
}

QCoro::Task<ReturnResult<QString>> ClashApi::getDelay(int port, QString tag, int timeoutSeconds, QString url)
{
    const auto reply =
        co_await get(port,
                     QStringLiteral("/proxies/") + enc(tag) + QStringLiteral("/delay?timeout=") +
                         QString::number(timeoutSeconds) + QStringLiteral("&url=") + enc(url),
                     std::chrono::seconds(timeoutSeconds + 1));
    co_return parseReply<QString>(reply, [](const QString& body) {
        const Json json = decodeBody(body);
        requireObject(json);
        const auto delay = optInteger(json, "delay");
        if (delay && *delay != 0)
            return ReturnResult<QString>::success(QString::number(*delay));
        return ReturnResult<QString>::failure(requireText(json, "message"));
    });
}

QCoro::Task<ReturnResult<HttpRequestResponse>> ClashApi::getHttpRequestByProxy(int port, QString tag)
{
    const auto reply = co_await get(port,
                                    QStringLiteral("/proxies/") + enc(tag) +
                                        QStringLiteral("/httprequest?timeout=5000&url=") + enc(kIpEchoUrl),
                                    5s);
    co_return parseReply<HttpRequestResponse>(reply, [](const QString& body) {
        const Json json = decodeBody(body);
        requireObject(json);
        optInteger(json, "status_code");
        HttpRequestResponse response;
        if (const Json* header = member(json, "header")) {
            requireObject(*header, QStringLiteral("header"));
            for (auto it = header->begin(); it != header->end(); ++it) {
                const QString name = QString::fromStdString(it.key());
                if (!it->is_array())
                    throw TypeError(name, QStringLiteral("array"), kindOf(*it));
                QStringList values;
                for (const Json& v : *it) {
                    if (!v.is_string())
                        throw TypeError(name, QStringLiteral("string"), kindOf(v));
                    values.append(QString::fromStdString(v.get_ref<const std::string&>()));
                }
                response.headers.append({name, values});
            }
        }
        const QString received = optText(json, "body").value_or(QString());
        response.body = received.isEmpty() ? QString() : decodeBase64Utf8(received).value_or(received);
        return ReturnResult<HttpRequestResponse>::success(std::move(response));
    });
}

QCoro::Task<ReturnResult<CurrentServerForUrltest>> ClashApi::getCurrentServerForUrltest(QString tag, int port)
{
    const auto reply = co_await get(port, QStringLiteral("/group/") + enc(tag), 30s);
    co_return parseReply<CurrentServerForUrltest>(reply, [](const QString& body) {
        CurrentServerForUrltest state;
        if (const auto error = state.fromJson(decodeBody(body)))
            return ReturnResult<CurrentServerForUrltest>::failure(*error);
        return ReturnResult<CurrentServerForUrltest>::success(state);
    });
}

QCoro::Task<std::optional<ReturnResultError>> ClashApi::updateUrltestCheck(int port)
{
    const auto reply = co_await get(port, QStringLiteral("/group/urltest_out/delayUpdateCheck"), 30s);
    co_return reply.error;
}

QCoro::Task<ReturnResult<QString>> ClashApi::getGroupDelayHistory(int port)
{
    co_return co_await get(port, QStringLiteral("/group/delayhistory"), 30s);
}

QCoro::Task<ReturnResult<QString>> ClashApi::resetNetwork(int port)
{
    // The HTTP layer's DELETE waits 1 s and takes 200 and 204 as success.
    co_return co_await HttpUtils::httpDeleteRequest(baseUrl(port) + QStringLiteral("/connections"),
                                                    getHeaders(getSecret()));
}

QCoro::Task<ReturnResult<QString>> ClashApi::resetOutboundConnections(int port)
{
    co_return co_await get(port, QStringLiteral("/zelvin/resetOutboundConnections"), 1s);
}

QCoro::Task<ReturnResult<QString>> ClashApi::outboundQuery(int port, QString domain, QString ip)
{
    co_return co_await get(
        port,
        QStringLiteral("/zelvin/outboundQuery?domain=") + enc(domain) + QStringLiteral("&ip=") + enc(ip), 3s);
}

QCoro::Task<ReturnResult<QString>> ClashApi::dnsQueryWithDefaultRouter(int port, QString domain,
                                                                       QString strategy)
{
    co_return co_await get(port,
                           QStringLiteral("/zelvin/dnsQueryWithDefaultRouter?domain=") + enc(domain) +
                               QStringLiteral("&strategy=") + enc(strategy),
                           10s);
}

QCoro::Task<ReturnResult<QString>> ClashApi::dnsQuery(int port, DNSQueryRequest request)
{
    co_return co_await HttpUtils::httpPostRequest(baseUrl(port) + QStringLiteral("/zelvin/dnsQuery"),
                                                  std::nullopt, getHeaders(getSecret()),
                                                  JsonUtils::dumpText(request.toJson()), 10s);
}

QCoro::Task<ReturnResult<QList<QPair<QString, qint64>>>> ClashApi::getRemoteRulesetsCount(int port)
{
    using Counts = QList<QPair<QString, qint64>>;
    const auto reply = co_await get(port, QStringLiteral("/zelvin/remoteRuleSetRulesCount"), 3s);
    co_return parseReply<Counts>(reply, [](const QString& body) {
        const Json json = decodeBody(body);
        requireObject(json);
        const Json* result = member(json, "result");
        if (!result)
            return ReturnResult<Counts>::failure(QStringLiteral("result is not found"));
        requireObject(*result, QStringLiteral("result"));
        Counts counts;
        for (auto it = result->begin(); it != result->end(); ++it) {
            const QString name = QString::fromStdString(it.key());
            counts.append({name, asInteger(*it, name)});
        }
        return ReturnResult<Counts>::success(std::move(counts));
    });
}

QCoro::Task<ReturnResult<RemoteRulesetsStates>> ClashApi::getRemoteRulesetsStates(int port)
{
    const auto reply = co_await get(port, QStringLiteral("/zelvin/remoteRuleSetStates"), 3s);
    co_return parseReply<RemoteRulesetsStates>(reply, [](const QString& body) {
        const Json json = decodeBody(body);
        requireObject(json);
        const Json* cached = member(json, "cached");
        const Json* failed = member(json, "failed");
        if (!cached || !failed)
            return ReturnResult<RemoteRulesetsStates>::failure(
                QStringLiteral("cached and failed is not found"));
        requireObject(*cached, QStringLiteral("cached"));
        requireObject(*failed, QStringLiteral("failed"));
        RemoteRulesetsStates states;
        int index = 0;
        for (auto it = cached->begin(); it != cached->end(); ++it, ++index) {
            const QString name = QString::fromStdString(it.key());
            if (!it->is_string())
                throw TypeError(name, QStringLiteral("string"), kindOf(*it));
            const QDateTime when = QDateTime::fromString(
                QString::fromStdString(it->get_ref<const std::string&>()), Qt::ISODateWithMs);
            if (!when.isValid())
                throw std::runtime_error(
                    QStringLiteral("FormatException: invalid date-time in entry %1 of \"cached\"")
                        .arg(index)
                        .toStdString());
            states.cached.append({name, when});
        }
        for (auto it = failed->begin(); it != failed->end(); ++it) {
            const QString name = QString::fromStdString(it.key());
            if (!it->is_string())
                throw TypeError(name, QStringLiteral("string"), kindOf(*it));
            states.failed.append({name, QString::fromStdString(it->get_ref<const std::string&>())});
        }
        return ReturnResult<RemoteRulesetsStates>::success(std::move(states));
    });
}
