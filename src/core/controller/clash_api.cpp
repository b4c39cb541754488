/*
 * Sends requests to the core's controller and turns the replies into results the program can use.
 * A call usually awaits get(), which adds the bearer headers, then either returns the reply text
 * as it came or hands it to parseReply() with a reader for that call. Readers signal a wrong shape
 * by throwing, and parseReply() turns the throw into a failed result, so JSON should be read
 * inside it. Field tables tell the records' fromJson and toJson which key belongs to which member.
 * The calls share the cached secret, which getSecret() fills on first use.
 */
#include "core/controller/clash_api.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <nlohmann/json.hpp>

#include "foundation/json_record.h"
#include "foundation/type_error.h"
#include "foundation/uri.h"
#include "platform/device_identity.h"

using namespace std::chrono_literals;

namespace {

// Both newSecret() and the check of the stored value use this length, so after a change a stored
// secret of the old length fails the check and is replaced.
constexpr int kSecretLength = 16;

// A static inside a function is built on first use, whatever the order in which other statics
// start. An empty optional means that no secret has been loaded or made yet, or that
// resetForTest() dropped it.
std::optional<QString>& cachedSecret()
{
    static std::optional<QString> secret;
    return secret;
}

// Compares ASCII ranges by hand because QChar's own letter and digit tests also accept characters
// outside ASCII. A text of 15 characters or one holding "-" is refused, and getSecret() then makes
// a new secret.
bool isWellFormedSecret(const QString& text)
{
    if (text.size() != kSecretLength)
        return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    return true;
}

// Picks characters by rejection sampling. With 62 characters, 256 % 62 is 8, so kLimit is 248,
// which is 4 * 62: byte 247 gives index 61, the "9", while bytes 248 to 255 are thrown away.
QString newSecret()
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // sizeof counts the closing NUL, so this is 63 - 1 = 62; without the subtraction a NUL could
    // land in the secret.
    constexpr quint32 kSize = sizeof(kAlphabet) - 1;
    // Bytes at or above the largest multiple of the alphabet size are drawn again, so every character
    // is equally likely.
    constexpr quint32 kLimit = 256 - 256 % kSize;
    QString secret;
    // Loops on the length reached and not on a number of draws, since a rejected byte adds
    // nothing.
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

// For text that goes into a path or query: a "/" in a tag must not start a new path segment, and
// an "&" in a URL must not start a new parameter.
QString enc(const QString& text)
{
    return Uri::encodeComponent(text);
}

// Decodes a reply body and reads it; a body that is no JSON fails with the position and kind of the
// fault only, a value of the wrong kind with its key path and kinds.
template <typename T, typename Read>
ReturnResult<T> parseReply(const ReturnResult<QString>& reply, Read read)
{
    // A transport failure keeps its message, and the reader does not run.
    if (reply.error)
        return ReturnResult<T>::failure(reply.error->message);
    QString decodeError;
    // A reply with neither error nor data is parsed as empty text, so the optional is not
    // dereferenced while empty.
    const std::optional<Json> json = JsonUtils::parse(reply.data.value_or(QString()), &decodeError);
    if (!json)
        return ReturnResult<T>::failure(decodeError);
    // Filled inside the guard only. If the reader throws, this stays empty and the fault returns
    // first, so the dereference at the end is reached only with a value in place.
    std::optional<ReturnResult<T>> result;
    if (const auto fault = JsonRecord::guard([&] { result = read(*json); }))
        return ReturnResult<T>::failure(*fault);
    return std::move(*result);
}

// An absent or null key gives nullopt. A value of another kind throws, so the caller has to run
// under parseReply() or another guard.
std::optional<QString> optionalText(const Json& map, const char* key)
{
    const Json* v = JsonRecord::find(map, key);
    return v ? std::optional<QString>(JsonRecord::text(*v, key)) : std::nullopt;
}

std::optional<qint64> optionalInteger(const Json& map, const char* key)
{
    const Json* v = JsonRecord::find(map, key);
    return v ? std::optional<qint64>(JsonRecord::integer(*v, key)) : std::nullopt;
}

// The path is taken by value because a coroutine keeps its own copy while suspended, whereas a
// reference to the caller's temporary could dangle. It must begin with "/", as baseUrl() ends with
// the port. The secret is asked for on each request, so the first one may read or fill the secure
// store.
QCoro::Task<ReturnResult<QString>> get(int port, QString pathAndQuery, std::chrono::milliseconds timeout)
{
    co_return co_await HttpUtils::localGetRequest(baseUrl(port) + pathAndQuery,
                                                  ClashApi::getHeaders(ClashApi::getSecret()), timeout);
}

// Gives nullopt both for bad base64 and for bytes that are not UTF-8, which lets the caller fall
// back to the text as received.
std::optional<QString> decodeBase64Utf8(const QString& text)
{
    // Characters outside Latin-1 become "?", which no base64 alphabet holds.
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // Stateless makes a character cut off at the end an error at once; otherwise the decoder would
    // keep the partial bytes for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // decode() returns a lazy object, and its conversion to QString does the work, so hasError()
    // may be asked only after this assignment.
    QString out = decoder.decode(*decoded);
    if (decoder.hasError())
        return std::nullopt;
    return out;
}

}  // namespace

// ---- records ----------------------------------------------------------------------------------------

namespace {

using JsonRecord::field;

const auto kHistory = JsonRecord::table<CurrentServerForSelectorHistory>(
    field("delay", &CurrentServerForSelectorHistory::delay),
    field("err", &CurrentServerForSelectorHistory::err));

// Only the newest entry of the delay history counts; an empty history or a null first entry leaves it
// cleared.
void readNewestHistory(const Json* v, const char* key, CurrentServerForUrltest& state)
{
    // Cleared before any test, so a record that is filled again does not keep the older entry when
    // the new history is absent or empty.
    state.history.clear();
    if (!v)
        return;
    const Json& list = JsonRecord::array(*v, key);
    // The empty test has to come first, since front() on an empty array is undefined.
    if (list.empty() || list.front().is_null())
        return;
    const Json& newest = JsonRecord::object(list.front(), key);
    // nested() supplies the outer key, so a fault inside the entry is reported with its full key
    // path.
    JsonRecord::nested(key, [&] { state.history.fromJson(newest); });
}

// The last argument of custom() is the writer. It is null because this record is read from replies
// and has no toJson.
const auto kCurrentUrltestFields = JsonRecord::table<CurrentServerForUrltest>(
    field("now", &CurrentServerForUrltest::now),
    JsonRecord::custom<CurrentServerForUrltest>("history", readNewestHistory, nullptr));

// Null pointers are skipped, not written as null. With no server left the key is still written,
// with an empty array.
void writeServers(Json& out, const char* key, const DNSQueryRequest& request)
{
    Json list = Json::array();
    for (const SingboxDNSServerPtr& server : request.servers)
        if (server)
            list.push_back(server->toJson());
    out[key] = std::move(list);
}

// Here "servers" has a writer but no reader, so this table serves toJson() alone.
const auto kDnsQueryRequest = JsonRecord::table<DNSQueryRequest>(
    JsonRecord::custom<DNSQueryRequest>("servers", nullptr, writeServers),
    field("tag", &DNSQueryRequest::tag), field("domain", &DNSQueryRequest::domain),
    field("strategy", &DNSQueryRequest::strategy));

// A value under "addr" that is no list adds nothing; a list must hold texts only.
void readAddresses(const Json* v, const char* key, DNSQueryResponse& response)
{
    // Plain assignment is enough, because fromJson reads into a fresh record and does the
    // appending itself. ["a"] gives one entry, a bare "a" gives none, and [1] throws.
    response.addr = v && v->is_array() ? JsonRecord::strictTexts(*v, key) : QStringList();
}

const auto kDnsQueryResponse = JsonRecord::table<DNSQueryResponse>(
    field("err", &DNSQueryResponse::err), field("latency", &DNSQueryResponse::latency),
    JsonRecord::custom<DNSQueryResponse>("addr", readAddresses, nullptr));

}  // namespace

void CurrentServerForSelectorHistory::clear()
{
    delay = 0;
    err.clear();
}

void CurrentServerForSelectorHistory::fromJson(const Json& map)
{
    JsonRecord::read(map, *this, kHistory);
}

void CurrentServerForUrltest::clear()
{
    now.clear();
    history.clear();
}

void CurrentServerForUrltest::fromJson(const Json& json)
{
    if (json.is_null())
        return;
    // The empty key stands for the reply itself, which has no name of its own.
    JsonRecord::read(JsonRecord::object(json, ""), *this, kCurrentUrltestFields);
}

Json DNSQueryRequest::toJson() const
{
    return JsonRecord::write(*this, kDnsQueryRequest);
}

void DNSQueryResponse::fromJson(const Json& json)
{
    if (json.is_null())
        return;
    // Nothing changes unless the whole reply reads; addresses add to those already held.
    DNSQueryResponse read;
    JsonRecord::read(JsonRecord::object(json, ""), read, kDnsQueryResponse);
    // From here on nothing can fail on the reply's shape. A record holding addresses [a] that
    // reads [b] ends with [a, b], while "err" and "latency" are replaced, and become nullopt when
    // the reply lacks them.
    err = read.err;
    latency = read.latency;
    addr += read.addr;
}

// ---- secret and headers ---------------------------------------------------------------------------

QString ClashApi::getSecret()
{
    // Looks in memory first, then in the secure store, and makes a new secret last. This must stay
    // a reference, because the assignments below fill the shared cache through it.
    std::optional<QString>& cached = cachedSecret();
    if (cached)
        return *cached;
    const std::optional<QString> stored = SecureStorageUtils::read(kSecretKey);
    // A stored text of the wrong form is treated like a missing one and is overwritten below.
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

// The secret comes in as an argument, so building the headers touches neither the cache nor the
// store.
HttpHeaders ClashApi::getHeaders(const QString& secret)
{
    HttpHeaders headers;
    headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + secret);
    headers.insert(QStringLiteral("content-type"), QStringLiteral("application/json; charset=UTF-8"));
    return headers;
}

// The next getSecret() goes back to the secure store and makes a new secret only if nothing well
// formed is there.
void ClashApi::resetForTest()
{
    cachedSecret().reset();
}

QString ClashApi::getConnectionsUrl(int port)
{
    // The caller gets an address only, with no place for an Authorization header, so the secret
    // travels in the query. Handle the returned text like the secret itself.
    return QStringLiteral("ws://127.0.0.1:") + QString::number(port) +
           QStringLiteral("/connections/?token=") + enc(getSecret()) + QStringLiteral("&noConnections=") +
           QStringLiteral("false");
}

// ---- calls ----------------------------------------------------------------------------------------

QCoro::Task<ReturnResult<QString>> ClashApi::mainStack(int port)
{
    const auto reply = co_await get(port, QStringLiteral("/zelvin/mainStack"), 1s);
    co_return parseReply<QString>(reply, [](const Json& json) {
        // {"result":"x"} gives x without quotes, {"result":{"a":1}} gives the JSON text {"a":1},
        // and an absent or null result gives an empty text, still as a success.
        const Json* result = JsonRecord::find(json, "result");
        return ReturnResult<QString>::success(
            !result               ? QString()
            : result->is_string() ? QString::fromStdString(result->get_ref<const std::string&>())
                                  : QString::fromStdString(result->dump()));
    });
}

QCoro::Task<ReturnResult<QString>> ClashApi::getDelay(int port, QString tag, int timeoutSeconds, QString url)
{
    // The HTTP wait is one second longer than timeoutSeconds, so 5 waits up to 6 s.
    const auto reply =
        co_await get(port,
                     QStringLiteral("/proxies/") + enc(tag) + QStringLiteral("/delay?timeout=") +
                         QString::number(timeoutSeconds) + QStringLiteral("&url=") + enc(url),
                     std::chrono::seconds(timeoutSeconds + 1));
    co_return parseReply<QString>(reply, [](const Json& json) {
        // Called for its check alone: a root that is no map throws here, before any key is looked
        // up.
        JsonRecord::object(json, "");
        const auto delay = optionalInteger(json, "delay");
        // A delay of 0 counts as no measurement. {"delay":42} succeeds with "42", while
        // {"delay":0,"message":"m"} fails with "m".
        if (delay && *delay != 0)
            return ReturnResult<QString>::success(QString::number(*delay));
        const Json* message = JsonRecord::find(json, "message");
        // fail() throws when there is no message either, and the dereference below relies on that.
        if (!message)
            JsonRecord::fail("message", "string", Json());
        return ReturnResult<QString>::failure(JsonRecord::text(*message, "message"));
    });
}

QCoro::Task<ReturnResult<HttpRequestResponse>> ClashApi::getHttpRequestByProxy(int port, QString tag)
{
    const auto reply = co_await get(port,
                                    QStringLiteral("/proxies/") + enc(tag) +
                                        QStringLiteral("/httprequest?timeout=5000&url=") + enc(kIpEchoUrl),
                                    5s);
    co_return parseReply<HttpRequestResponse>(reply, [](const Json& json) {
        JsonRecord::object(json, "");
        // The status code is not kept, but one of the wrong kind still fails the whole reply.
        optionalInteger(json, "status_code");
        HttpRequestResponse response;
        if (const Json* header = JsonRecord::find(json, "header")) {
            for (const auto& [name, values] : JsonRecord::object(*header, "header").items())
                response.headers.append(
                    {QString::fromStdString(name), JsonRecord::strictTexts(values, name.c_str())});
        }
        const QString received = optionalText(json, "body").value_or(QString());
        // Text that does not decode is kept as received: "aGk=" becomes "hi", while "hi!" stays as
        // it is.
        response.body = received.isEmpty() ? QString() : decodeBase64Utf8(received).value_or(received);
        return ReturnResult<HttpRequestResponse>::success(std::move(response));
    });
}

QCoro::Task<ReturnResult<CurrentServerForUrltest>> ClashApi::getCurrentServerForUrltest(QString tag, int port)
{
    const auto reply = co_await get(port, QStringLiteral("/group/") + enc(tag), 30s);
    co_return parseReply<CurrentServerForUrltest>(reply, [](const Json& json) {
        CurrentServerForUrltest state;
        // A decoded null leaves the fresh record alone, so it counts as a success with empty
        // fields.
        state.fromJson(json);
        return ReturnResult<CurrentServerForUrltest>::success(state);
    });
}

QCoro::Task<std::optional<ReturnResultError>> ClashApi::updateUrltestCheck(int port)
{
    const auto reply = co_await get(port, QStringLiteral("/group/urltest_out/delayUpdateCheck"), 30s);
    // The body is not read; an empty optional means the request succeeded.
    co_return reply.error;
}

QCoro::Task<ReturnResult<QString>> ClashApi::getGroupDelayHistory(int port)
{
    co_return co_await get(port, QStringLiteral("/group/delayhistory"), 30s);
}

// Sends DELETE for the whole collection, with no connection id, which in the Clash API closes all
// connections.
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

// Both parameters are sent even when empty, so the core sees the key with no value.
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

// The reply comes back as text. A caller that feeds it to DNSQueryResponse::fromJson has to decode
// it and catch TypeError itself, because parseReply() is not on this path.
QCoro::Task<ReturnResult<QString>> ClashApi::dnsQuery(int port, DNSQueryRequest request)
{
    co_return co_await HttpUtils::httpPostRequest(baseUrl(port) + QStringLiteral("/zelvin/dnsQuery"),
                                                  std::nullopt, getHeaders(getSecret()),
                                                  JsonUtils::dumpText(request.toJson()), 10s);
}

// The body goes out exactly as given, so it must already be valid JSON.
QCoro::Task<ReturnResult<QString>> ClashApi::addOutbounds(int port, QString body)
{
    co_return co_await HttpUtils::httpPostRequest(baseUrl(port) + QStringLiteral("/zelvin/addOutbounds"),
                                                  std::nullopt, getHeaders(getSecret()), body, 30s);
}

QCoro::Task<ReturnResult<QList<QPair<QString, qint64>>>> ClashApi::getRemoteRulesetsCount(int port)
{
    using Counts = QList<QPair<QString, qint64>>;
    const auto reply = co_await get(port, QStringLiteral("/zelvin/remoteRuleSetRulesCount"), 3s);
    co_return parseReply<Counts>(reply, [](const Json& json) {
        JsonRecord::object(json, "");
        const Json* result = JsonRecord::find(json, "result");
        // Reported as a failure, so the caller can tell a missing result from a map without
        // entries, which succeeds with an empty list.
        if (!result)
            return ReturnResult<Counts>::failure(QStringLiteral("result is not found"));
        Counts counts;
        // One count that is no integer throws, and the counts gathered so far are lost with it.
        for (const auto& [name, count] : JsonRecord::object(*result, "result").items())
            counts.append({QString::fromStdString(name), JsonRecord::integer(count, name.c_str())});
        return ReturnResult<Counts>::success(std::move(counts));
    });
}

QCoro::Task<ReturnResult<RemoteRulesetsStates>> ClashApi::getRemoteRulesetsStates(int port)
{
    const auto reply = co_await get(port, QStringLiteral("/zelvin/remoteRuleSetStates"), 3s);
    co_return parseReply<RemoteRulesetsStates>(reply, [](const Json& json) {
        JsonRecord::object(json, "");
        const Json* cached = JsonRecord::find(json, "cached");
        const Json* failed = JsonRecord::find(json, "failed");
        // Both keys are required even when there is nothing to list: two empty maps succeed, one
        // key alone fails.
        if (!cached || !failed)
            return ReturnResult<RemoteRulesetsStates>::failure(
                QStringLiteral("cached and failed is not found"));
        // Both kinds are checked before either map is walked, so a wrong "failed" is reported
        // ahead of a bad date in "cached".
        JsonRecord::object(*cached, "cached");
        JsonRecord::object(*failed, "failed");
        RemoteRulesetsStates states;
        int index = 0;
        for (const auto& [name, stamp] : cached->items()) {
            const QDateTime when =
                QDateTime::fromString(JsonRecord::text(stamp, name.c_str()), Qt::ISODateWithMs);
            // fromString() does not throw on bad text but returns an invalid date, so it has to be
            // tested here. The message names the entry by its position from 0: a bad second entry
            // is entry 1.
            if (!when.isValid())
                return ReturnResult<RemoteRulesetsStates>::failure(
                    QStringLiteral("FormatException: invalid date-time in entry %1 of \"cached\"")
                        .arg(index));
            states.cached.append({QString::fromStdString(name), when});
            ++index;
        }
        for (const auto& [name, why] : failed->items())
            states.failed.append({QString::fromStdString(name), JsonRecord::text(why, name.c_str())});
        return ReturnResult<RemoteRulesetsStates>::success(std::move(states));
    });
}
