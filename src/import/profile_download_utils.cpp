/*
 * Turns what a subscription server or a scanned code delivers into usable values: plain text from
 * an encrypted body, a traffic record from a response header, an address from QR text. Decryption
 * goes from password digest and base64 to the AES helper, while the header reader parses each
 * number once and uses it both as display text and for the quota comparison. Nothing is shared
 * between calls, and bad input comes back as an absent value, a null pointer, a skipped field or a
 * failure result.
 */
#include <openssl/evp.h>
#include <QCryptographicHash>
#include <QDateTime>
#include <QLocale>
#include <cmath>

#include "foundation/clock.h"
#include "foundation/conversions.h"
#include "foundation/log.h"
#include "foundation/uri.h"
#include "import/profile_download.h"

namespace {

// Key and iv must hold 16 bytes each: OpenSSL reads them through bare pointers and is given no
// length. The caller ensures this with an MD5 digest and a body of at least 17 bytes.
std::optional<QByteArray> profileDecryptAes128Cbc(const QByteArray& key, const QByteArray& iv,
                                                  const QByteArray& cipherText)
{
    // Padded CBC output is one or more whole 16-byte blocks, so any other length is cut or
    // damaged.
    if (cipherText.isEmpty() || cipherText.size() % 16 != 0)
        return std::nullopt;
    // The deleter frees the context on every early return below.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx)
        return std::nullopt;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, v) != 1)
        return std::nullopt;
    // OpenSSL may write up to one block more than it is given, hence the spare 16 bytes.
    QByteArray plain(cipherText.size() + 16, Qt::Uninitialized);
    int written = 0;
    int tail = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    if (EVP_DecryptUpdate(ctx.get(), out, &written,
                          reinterpret_cast<const unsigned char*>(cipherText.constData()),
                          int(cipherText.size())) != 1)
        return std::nullopt;
    // Checks and strips the PKCS#7 padding: a wrong key almost always breaks it.
    if (EVP_DecryptFinal_ex(ctx.get(), out + written, &tail) != 1)
        return std::nullopt;
    // For 20 bytes of text in 32 of ciphertext, the update writes 16 and holds back the last
    // block, the final call adds 4, and 20 remain.
    plain.truncate(written + tail);
    return plain;
}

struct TrafficNumber {
    bool isInteger = false;
    qint64 integer = 0;
    double real = 0;

    double value() const { return isInteger ? double(integer) : real; }
};

// Whole numbers are tried first so they stay exact. "1e3", "1.5" or a value beyond 64 bits falls
// through to double; "inf" and "nan" parse there, so the finite check turns them away.
std::optional<TrafficNumber> trafficNumberOf(const QString& text)
{
    bool ok = false;
    TrafficNumber number;
    number.integer = text.toLongLong(&ok, 10);
    if (ok) {
        number.isInteger = true;
        return number;
    }
    number.real = text.toDouble(&ok);
    if (!ok || !std::isfinite(number.real))
        return std::nullopt;
    return number;
}

// Formatting from the integer keeps amounts above 2^53 from being rounded by a double first.
QString trafficTextOf(const TrafficNumber& number)
{
    return number.isInteger ? ProxyConfUtils::convertTrafficToStringDouble(number.integer)
                            : ProxyConfUtils::convertTrafficToStringDouble(number.real);
}

}  // namespace

std::optional<QString> ProfileDecryptUtils::decryptProfileContent(const QString& password,
                                                                  const QString& text)
{
    if (text.isEmpty() || password.isEmpty())
        return std::nullopt;
    const QByteArray key = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5);
    // Line breaks inside wrapped base64 must go, since the strict decoding below stops at any
    // character outside the alphabet.
    QString cleaned = text.trimmed();
    cleaned.remove('\n');
    cleaned.remove('\r');
    const QByteArray encoded = cleaned.toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // The URL-safe alphabet writes - and _ for + and /, which the first attempt refuses.
    if (!decoded)
        decoded = QByteArray::fromBase64Encoding(
            encoded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray& bytes = *decoded;
    // The vector takes 16 bytes and at least one must follow; a partial block, as with 17 bytes,
    // is then refused by the block check.
    if (bytes.size() < 17)
        return std::nullopt;
    const std::optional<QByteArray> plain = profileDecryptAes128Cbc(key, bytes.left(16), bytes.mid(16));
    if (!plain)
        return std::nullopt;
    const QString result = QString::fromUtf8(*plain);
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

// Null means the header is absent. A header without one usable field still gives an object, with
// its update time set and over_quota false.
std::shared_ptr<SubscriptionTraffic> ProxyConfUtils::getTraffic(const std::optional<HttpHeaders>& headers)
{
    if (!headers)
        return nullptr;
    const auto header = headers->constFind(QStringLiteral("subscription-userinfo"));
    if (header == headers->constEnd())
        return nullptr;
    auto traffic = std::make_shared<SubscriptionTraffic>();
    traffic->updateTime = ServerConfigGroupItem::formatUpdateTime(Clock::now());
    double upload = 0;
    double download = 0;
    double total = 0;
    // Repeated headers arrive joined with ", "; the first value counts.
    const QString first = header->section(',', 0, 0);
    // "upload=100; download=200; total=300" sets over_quota, since 300 reaches the total. A key
    // given twice keeps its last value.
    for (const QString& piece : first.split(';')) {
        const QStringList parts = piece.split('=');
        // A trailing ';' leaves an empty piece, which has one part and is skipped.
        if (parts.size() != 2)
            continue;
        const QString key = parts[0].trimmed();
        const std::optional<TrafficNumber> number = trafficNumberOf(parts[1].trimmed());
        if (!number)
            continue;
        if (key == QLatin1String("upload")) {
            traffic->upload = trafficTextOf(*number);
            upload = number->value();
        } else if (key == QLatin1String("download")) {
            traffic->download = trafficTextOf(*number);
            download = number->value();
        } else if (key == QLatin1String("total")) {
            traffic->total = trafficTextOf(*number);
            total = number->value();
        } else if (key == QLatin1String("expire")) {
            // The widest moment a date of the platform's kind holds: 10^8 days either side of 1970.
            constexpr double kMaxMs = 8.64e15;
            // The header counts seconds and Qt milliseconds: 86400 becomes 86400000, which is
            // 1970-01-02 in UTC.
            const double ms = std::trunc(number->value() * 1000);
            // This must come before the cast below, because converting a double outside the qint64
            // range is undefined; a huge finite value can also become infinite when multiplied.
            if (!(std::fabs(ms) <= kMaxMs)) {
                Log::w(QStringLiteral("DateTime.fromMillisecondsSinceEpoch exception: value out of range"));
                // Drops a date that an earlier expire in the same header may have set.
                traffic->expire.clear();
                continue;
            }
            // The day is taken in local time, so one moment can show different dates in different
            // time zones.
            traffic->expire = QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::LocalTime)
                                  .date()
                                  .toString(QStringLiteral("yyyy-MM-dd"));
        }
    }
    // Without a quota there is nothing to be over.
    traffic->over_quota = total > 0 && upload + download >= total;
    return traffic;
}

QString ProxyConfUtils::convertTrafficToStringDouble(qint64 amount, int fixed)
{
    return SizeText::of(amount, fixed);
}

QString ProxyConfUtils::convertTrafficToStringDouble(double amount, int fixed)
{
    return SizeText::of(amount, fixed);
}

// Division cuts the remainder off: 1999 gives "1 KB" and 999 gives "999 B". A negative amount
// gives an empty text.
QString ProxyConfUtils::convertTrafficToString(qint64 amount)
{
    if (amount < 0)
        return {};
    // Largest unit first, because the loop stops at the first step the amount reaches.
    static const struct {
        qint64 size;
        const char* unit;
    } kSteps[] = {{1000000000000000LL, " PB"},
                  {1000000000000LL, " TB"},
                  {1000000000LL, " GB"},
                  {1000000LL, " MB"},
                  {1000LL, " KB"}};
    for (const auto& step : kSteps) {
        if (amount >= step.size)
            return QString::number(amount / step.size) + QLatin1String(step.unit);
    }
    return QString::number(amount) + QStringLiteral(" B");
}

ReturnResult<QString> ProxyConfUtils::getUrlFromQRContent(const QString& scanned)
{
    QString text = scanned;
    // Spaces go from the whole text, not just its ends, and the address handed back is this
    // stripped form.
    text.remove(' ');
    UriParseError parseError;
    const std::optional<Uri> uri = Uri::parse(text, &parseError);
    if (!uri)
        return ReturnResult<QString>::failure(QStringLiteral("Invalid Url: ") + parseError.text());
    const QString& scheme = uri->scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("ulink"))
        return ReturnResult<QString>::success(text);
    // These links carry the profile address in their url parameter, so that value is returned
    // instead of the scanned text. It is percent-decoded first: a%2Fb becomes a/b.
    if (scheme == QLatin1String("zelvin") || scheme == QLatin1String("clash")) {
        const std::optional<QString> value = uri->queryValue(QStringLiteral("url"));
        if (!value)
            return ReturnResult<QString>::failure(QStringLiteral("Invalid Url: param 'url' not found"));
        const std::optional<QString> decoded = Uri::decode(*value);
        if (!decoded)
            return ReturnResult<QString>::failure(
                QStringLiteral("malformed percent escape or text that is not UTF-8"));
        return ReturnResult<QString>::success(*decoded);
    }
    return ReturnResult<QString>::failure(QStringLiteral("unsupport scheme:") + scheme);
}
