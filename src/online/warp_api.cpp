#include "online/warp_api.h"

#include <openssl/evp.h>

#include <QDateTime>
#include <QLocale>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTimeZone>
#include <chrono>
#include <memory>

#include "foundation/app_platform.h"
#include "foundation/clock.h"
#include "foundation/http_utils.h"
#include "foundation/json_record.h"
#include "foundation/uri.h"
#include "stores/remote_config.h"

// ---- reply records

namespace {

const auto kWarpEndpointFields = JsonRecord::table<WarpEndpoint>(
    JsonRecord::field("host", &WarpEndpoint::host), JsonRecord::field("v4", &WarpEndpoint::v4));
const auto kWarpPeerFields =
    JsonRecord::table<WarpPeer>(JsonRecord::field("public_key", &WarpPeer::public_key),
                                JsonRecord::field("endpoint", &WarpPeer::endpoint));
const auto kWarpAddressesFields = JsonRecord::table<WarpAddresses>(
    JsonRecord::field("v6", &WarpAddresses::v6), JsonRecord::field("v4", &WarpAddresses::v4));
const auto kWarpInterfaceFields =
    JsonRecord::table<WarpInterface>(JsonRecord::field("addresses", &WarpInterface::addresses));

void readWarpPeers(const Json* value, const char* key, WarpConfig& config)
{
    config.peers.clear();
    if (!value || !value->is_array())
        return;
    int index = 0;
    for (const Json& item : *value) {
        const std::string itemKey = std::string(key) + "." + std::to_string(index++);
        WarpPeer peer;
        JsonRecord::nested(itemKey.c_str(), [&] { peer.fromJson(JsonRecord::object(item, "peer")); });
        config.peers.append(std::move(peer));
    }
}

void writeWarpPeers(Json& out, const char* key, const WarpConfig& config)
{
    Json list = Json::array();
    for (const WarpPeer& peer : config.peers)
        list.push_back(peer.toJson());
    out[key] = std::move(list);
}

const auto kWarpConfigFields =
    JsonRecord::table<WarpConfig>(JsonRecord::custom<WarpConfig>("peers", readWarpPeers, writeWarpPeers),
                                  JsonRecord::field("interface", &WarpConfig::interface_),
                                  JsonRecord::field("client_id", &WarpConfig::client_id));

using RegReply = WarpRegisterAccountResponse;
const auto kWarpRegReplyFields = JsonRecord::table<RegReply>(
    JsonRecord::field("token", &RegReply::token), JsonRecord::field("id", &RegReply::id),
    JsonRecord::field("config", &RegReply::config), JsonRecord::field("account", &RegReply::account));

using RegRequest = WarpRegisterAccountRequest;
const auto kWarpRegRequestFields = JsonRecord::table<RegRequest>(
    JsonRecord::field("fcm_token", &RegRequest::fcm_token),
    JsonRecord::field("install_id", &RegRequest::install_id), JsonRecord::field("key", &RegRequest::key),
    JsonRecord::field("referrer", &RegRequest::referrer), JsonRecord::field("tos", &RegRequest::tos),
    JsonRecord::field("locale", &RegRequest::locale), JsonRecord::field("type", &RegRequest::type),
    JsonRecord::field("model", &RegRequest::model), JsonRecord::field("name", &RegRequest::name),
    JsonRecord::field("serial_number", &RegRequest::serial_number));

}  // namespace

JSON_RECORD_MEMBERS(WarpEndpoint, kWarpEndpointFields)
JSON_RECORD_MEMBERS(WarpPeer, kWarpPeerFields)
JSON_RECORD_MEMBERS(WarpAddresses, kWarpAddressesFields)
JSON_RECORD_MEMBERS(WarpInterface, kWarpInterfaceFields)
JSON_RECORD_MEMBERS(WarpConfig, kWarpConfigFields)
JSON_RECORD_MEMBERS(WarpRegisterAccountResponse, kWarpRegReplyFields)
JSON_RECORD_WRITE(WarpRegisterAccountRequest, kWarpRegRequestFields)

// ---- identifiers and keys

QString CloudflareWarpApi::getRandom(int count)
{
    static const QLatin1String letters("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    QString out;
    out.reserve(std::max(count, 0));
    QRandomGenerator* random = QRandomGenerator::global();
    for (int i = 0; i < count; ++i)
        out.append(QChar(letters.at(int(random->bounded(quint32(letters.size()))))));
    return out;
}

QString CloudflareWarpApi::getNewInstallId()
{
    return getRandom(22);
}

QString CloudflareWarpApi::getFcmToken(const QString& installId)
{
    // The prefix every registration token of the push-messaging service begins with.
    return installId + QStringLiteral(":APA91b") + getRandom(134);
}

namespace {

struct WarpPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct WarpPkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using WarpPkey = std::unique_ptr<EVP_PKEY, WarpPkeyFree>;

QString warpRawKeyText(EVP_PKEY* key, bool privatePart)
{
    unsigned char bytes[32];
    size_t length = sizeof(bytes);
    const int ok = privatePart ? EVP_PKEY_get_raw_private_key(key, bytes, &length)
                               : EVP_PKEY_get_raw_public_key(key, bytes, &length);
    QString text;
    if (ok == 1 && length == sizeof(bytes))
        text = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), int(length)).toBase64());
    OPENSSL_cleanse(bytes, sizeof(bytes));
    return text;
}

}  // namespace

std::pair<QString, QString> CloudflareWarpApi::getNewKeyPair()
{
    std::unique_ptr<EVP_PKEY_CTX, WarpPkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return {};
    const WarpPkey key(raw);
    QString privateKey = warpRawKeyText(key.get(), true);
    QString publicKey = warpRawKeyText(key.get(), false);
    if (privateKey.isEmpty() || publicKey.isEmpty())
        return {};
    return {privateKey, publicKey};
}

QString CloudflareWarpApi::publicKeyOf(const QString& privateKeyBase64)
{
    QByteArray bytes = QByteArray::fromBase64(privateKeyBase64.toLatin1());
    if (bytes.size() != 32)
        return QString();
    const WarpPkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                                    reinterpret_cast<const unsigned char*>(bytes.constData()),
                                                    size_t(bytes.size())));
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    return key ? warpRawKeyText(key.get(), false) : QString();
}

// ---- requests

QString CloudflareWarpApi::tosText(qint64 usecSinceEpoch)
{
    const qint64 ms = usecSinceEpoch >= 0 ? usecSinceEpoch / 1000 : -((-usecSinceEpoch + 999) / 1000);
    const int micro = int(((usecSinceEpoch % 1000) + 1000) % 1000);
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    QString text = utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (micro != 0)
        text += QStringLiteral("%1").arg(micro, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

WarpRegisterAccountRequest CloudflareWarpApi::registrationRequest(const QString& installId,
                                                                  const QString& publicKey)
{
    WarpRegisterAccountRequest request;
    request.fcm_token = installId.isEmpty() ? QString() : getFcmToken(installId);
    request.install_id = installId;
    request.key = publicKey;
    request.tos = tosText(Clock::now().usecSinceEpoch);
    request.locale = QLocale::system().name();
    request.type = AppPlatform::kName;
    request.model = QSysInfo::machineHostName();
    request.name = QStringLiteral("Zelvin");
    request.serial_number = installId;
    return request;
}

namespace {

QString warpRegUrl()
{
    return RemoteConfigHosts::current().warpApiHost + CloudflareWarpApi::kRegPath;
}

HttpHeaders warpHeaders(const QString& token = {})
{
    HttpHeaders headers;
    headers.insert(QStringLiteral("CF-Client-Version"), CloudflareWarpApi::kClientVersion);
    headers.insert(QStringLiteral("content-type"), QStringLiteral("application/json; charset=UTF-8"));
    if (!token.isEmpty())
        headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    return headers;
}

// The id comes from the service's reply: encoded, it cannot step out of its path segment.
QString warpAccountUrl(const QString& id)
{
    return warpRegUrl() + QLatin1Char('/') + Uri::encodeComponent(id) + QStringLiteral("/account");
}

// A success body of the wrong shape is a fault of the reply; it is answered as an error, like every
// other failure of these requests.
template <typename R>
ReturnResult<R> warpReadReply(const QString& body)
{
    const Json json = Json::parse(body.toStdString(), nullptr, false);
    if (!json.is_object())
        return ReturnResult<R>::failure(QStringLiteral("warp: the reply is not a JSON object"));
    R record;
    if (const auto fault = JsonRecord::guard([&] { record.fromJson(json); }))
        return ReturnResult<R>::failure(QStringLiteral("warp: bad reply: ") + *fault);
    return ReturnResult<R>::success(std::move(record));
}

}  // namespace

QCoro::Task<ReturnResult<WarpRegisterAccountResponse>> CloudflareWarpApi::registerAccount(QString installId,
                                                                                          QString publicKey)
{
    const QString body = QString::fromStdString(registrationRequest(installId, publicKey).toJson().dump());
    const QString url = warpRegUrl();
    const HttpHeaders headers = warpHeaders();
    const QString agent = kUserAgent;
    const std::chrono::milliseconds limit = std::chrono::seconds(30);
    const ReturnResult<QString> reply =
        co_await HttpUtils::httpPostRequest(url, std::nullopt, headers, body, limit, agent);
    if (reply.error)
        co_return ReturnResult<WarpRegisterAccountResponse>::failure(reply.error->message);
    co_return warpReadReply<WarpRegisterAccountResponse>(reply.data.value_or(QString()));
}

QCoro::Task<std::optional<ReturnResultError>> CloudflareWarpApi::setAccountLicense(QString id, QString token,
                                                                                   QString license)
{
    Json body = Json::object();
    body["license"] = license.toStdString();
    const QString url = warpAccountUrl(id);
    const HttpHeaders headers = warpHeaders(token);
    const QString bodyText = QString::fromStdString(body.dump());
    const ReturnResult<QString> reply = co_await HttpUtils::httpPutRequest(url, headers, bodyText);
    std::optional<ReturnResultError> error = reply.error;
    co_return error;
}

QCoro::Task<ReturnResult<WarpAccount>> CloudflareWarpApi::getAccount(QString id, QString token)
{
    const QString url = warpAccountUrl(id);
    const HttpHeaders headers = warpHeaders(token);
    const QString agent = kUserAgent;
    const std::chrono::milliseconds limit = std::chrono::seconds(10);
    const ReturnResult<QString> reply =
        co_await HttpUtils::httpGetRequest(url, std::nullopt, headers, limit, agent);
    if (reply.error)
        co_return ReturnResult<WarpAccount>::failure(reply.error->message);
    co_return warpReadReply<WarpAccount>(reply.data.value_or(QString()));
}
