#pragma once

// The client of the WARP device registration service: a free WARP device is registered with a new
// X25519 key and can then be given a licence. Requests always go directly to the service, never through
// the core's local ports. The service's origin is `RemoteConfigHosts::warpApiHost`.

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <utility>

#include "foundation/json_utils.h"
#include "foundation/return_result.h"
#include "stores/setting_config_items_ui.h"

// Records of the service's replies. Missing keys read as their defaults; a present value of another
// JSON kind throws `TypeError`.
struct WarpEndpoint {
    QString host;  // host name ":" port
    QString v4;    // IPv4 address ":" port

    void fromJson(const Json& map);
    Json toJson() const;
};

struct WarpPeer {
    QString public_key;
    WarpEndpoint endpoint;

    void fromJson(const Json& map);
    Json toJson() const;
};

struct WarpAddresses {
    QString v6;
    QString v4;

    void fromJson(const Json& map);
    Json toJson() const;
};

struct WarpInterface {
    WarpAddresses addresses;

    void fromJson(const Json& map);
    Json toJson() const;
};

struct WarpConfig {
    // A "peers" value that is not a list gives no peers.
    QList<WarpPeer> peers;
    WarpInterface interface_;
    // Base64 of the device's client id; its bytes are the WireGuard reserved bytes.
    QString client_id;

    void fromJson(const Json& map);
    Json toJson() const;
};

struct WarpRegisterAccountResponse {
    QString token;
    QString id;
    WarpConfig config;
    WarpAccount account;

    void fromJson(const Json& map);
    Json toJson() const;
};

// The body of a registration, keys in the order the service expects.
struct WarpRegisterAccountRequest {
    QString fcm_token;
    QString install_id;
    QString key;
    QString referrer;
    QString tos;
    QString locale;
    QString type;
    QString model;
    QString name;
    QString serial_number;

    Json toJson() const;
};

class CloudflareWarpApi {
public:
    static constexpr QLatin1String kClientVersion{"a-6.10-2158"};
    static constexpr QLatin1String kUserAgent{"okhttp/3.12.1"};
    static constexpr QLatin1String kRegPath{"/v0a2158/reg"};

    // `count` ASCII letters. Install ids and push tokens are identifiers, not secrets.
    static QString getRandom(int count);
    static QString getNewInstallId();
    // The install id, ":", the push service's token prefix and 134 letters.
    static QString getFcmToken(const QString& installId);
    // (private key, public key), each the standard base64 of 32 bytes, from OpenSSL's random source.
    // Both empty when OpenSSL fails.
    static std::pair<QString, QString> getNewKeyPair();
    // The public key of a base64 private key; empty when the text is not a 32-byte key.
    static QString publicKeyOf(const QString& privateKeyBase64);

    // The registration body for a new device at the current time.
    static WarpRegisterAccountRequest registrationRequest(const QString& installId, const QString& publicKey);
    // A UTC time as ISO 8601 with milliseconds (and microseconds when not zero) and "Z".
    static QString tosText(qint64 usecSinceEpoch);

    // Failures come back in the HTTP layer's words, or as the reply's fault when a success body does
    // not have the expected shape.
    static QCoro::Task<ReturnResult<WarpRegisterAccountResponse>> registerAccount(QString installId,
                                                                                  QString publicKey);
    static QCoro::Task<std::optional<ReturnResultError>> setAccountLicense(QString id, QString token,
                                                                           QString license);
    static QCoro::Task<ReturnResult<WarpAccount>> getAccount(QString id, QString token);
};
