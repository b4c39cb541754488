#pragma once

#include <chrono>

#include <qcoro/qcorotask.h>
#include <QString>
#include <memory>
#include <optional>

#include "foundation/http_utils.h"
#include "foundation/return_result.h"
#include "import/remote_content.h"
#include "stores/server_config.h"

// The download step of a remote import: fetches a profile address through the local ports its route
// asks for, decrypts a body the server marks encrypted, and reads the server's traffic header.
class ProfileDownload {
public:
    // A body above this size stops the download: nothing is imported and nothing stored changes.
    static constexpr qint64 kMaxBodyBytes = 32LL * 1024 * 1024;
    // How long a way with another one after it may take to start answering.
    static constexpr std::chrono::seconds kFallbackAnswerTimeout{10};

    // Sets the profile's "urlOrPath" to the address and, on success, its "traffic"; answers the text
    // (decrypted when marked so) or the error that ends the import.
    static QCoro::Task<ReturnResult<QString>> download(QString link, ServerConfigGroupItem& profile,
                                                       RemoteContent* remoteContent);

    // The user agent a profile's downloads send.
    static QString userAgentFor(const ServerConfigGroupItem& profile);
    // Whether the response marks its body encrypted.
    static bool isEncrypted(const HttpHeaders& headers);
    // An address as logs show it: scheme and host only, since the rest carries access tokens.
    static QString addressForLog(const QString& url);
};

// Profiles a subscription server sends encrypted: base64 of a 16-byte initialisation vector and the
// AES-128-CBC ciphertext, keyed by the MD5 digest of the profile's password.
class ProfileDecryptUtils {
public:
    // Absent on any failure: an empty text or password, bad base64, too short a body, a wrong key.
    static std::optional<QString> decryptProfileContent(const QString& password, const QString& text);
};

// The traffic and expiry header of subscription servers, and the texts for amounts of data.
class ProxyConfUtils {
public:
    static std::shared_ptr<SubscriptionTraffic> getTraffic(const std::optional<HttpHeaders>& headers);
    // Units of 1024 with `fixed` decimals; below 1 KB the amount as written.
    static QString convertTrafficToStringDouble(qint64 amount, int fixed = 1);
    static QString convertTrafficToStringDouble(double amount, int fixed = 1);
    // Units of 1000, whole numbers.
    static QString convertTrafficToString(qint64 amount);
    // The profile address a scanned QR text stands for.
    static ReturnResult<QString> getUrlFromQRContent(const QString& text);
};
