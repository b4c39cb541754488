/*
 * Keeps a device id and an install date across runs, and derives a hardware id and a set of
 * headers from the device id. Each of the two values is looked for in memory, then in the
 * registry, then in the secure store; if no usable one turns up, a new one is made and handed to
 * both places. What a run has settled on stays in one static IdentityState, which the classes here
 * share. Portable mode skips the registry, which leaves the secure store as the only lasting
 * place.
 */
#include "platform/device_identity.h"

#include <QRandomGenerator>
#include <cstring>
#include <memory>

#include "foundation/app_platform.h"
#include "foundation/clock.h"
#include "foundation/fnv1a.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "platform/os_version.h"
#include "platform/secure_store.h"

namespace {

const QString kDidKey = QStringLiteral("ZelvinDevId");
const QString kInstallDateKey = QStringLiteral("ZelvinInstallDate");

struct IdentityState {
    std::optional<QString> did;
    bool createdThisRun = false;
    // The time of the first getFirstTime() call, not of the program's start.
    std::optional<qint64> runStartMs;
    bool firstTimeOver = false;
    std::optional<qint64> installTs;
    std::unique_ptr<SecureStore> primary;
    std::unique_ptr<SecureStore> fallback;
};

IdentityState& identity()
{
    static IdentityState s;
    return s;
}

SecureStore& primaryStore()
{
    auto& s = identity();
    if (!s.primary)
        s.primary = SecureStore::create();
    return *s.primary;
}

// Made only once the primary instance has reported an error, then kept for later failures.
SecureStore& fallbackStore()
{
    auto& s = identity();
    if (!s.fallback)
        s.fallback = SecureStore::create();
    return *s.fallback;
}

// Text that is not a whole number gives none, so " 1700000000 " is read and "12a" is not. "0" does
// parse; getTS() is what treats it as missing.
std::optional<qint64> parseSeconds(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 v = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

}  // namespace

// ---- Uuid7

QUuid Uuid7::generate()
{
    // Keeps the low 48 bits, the room the layout has for the time.
    const quint64 ms = quint64(Clock::currentMSecsSinceEpoch()) & 0xFFFFFFFFFFFFULL;
    quint32 random[4];
    // All 16 bytes are filled first and the fixed parts written over them, which leaves 128 - 48 -
    // 4 - 2 = 74 random bits.
    QRandomGenerator::system()->fillRange(random);
    quint8 b[16];
    std::memcpy(b, random, sizeof b);
    // Highest byte first, so ids sort by time: 0x0123456789AB puts 0x01 in b[0] and 0xAB in b[5].
    for (int i = 0; i < 6; ++i)
        b[i] = quint8(ms >> (8 * (5 - i)));
    // The upper four bits become the version, 7, and the lower four stay random: 0xC5 turns into
    // 0x75.
    b[6] = quint8(0x70 | (b[6] & 0x0F));
    // The top two bits become the variant, binary 10: 0xC5 turns into 0x85.
    b[8] = quint8(0x80 | (b[8] & 0x3F));
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(b), 16));
}

// ---- AppRegistryUtils

QString AppRegistryUtils::keyPath()
{
    return QStringLiteral("Software\\Zelvin");
}

void AppRegistryUtils::setValue(const QString& name, RegistryValueType type, const QVariant& data)
{
    Registry::currentUser().setValue(keyPath(), name, RegistryValue{type, data});
}

std::optional<QVariant> AppRegistryUtils::getValue(const QString& name, RegistryValueType type)
{
    const auto v = Registry::currentUser().value(keyPath(), name);
    // A value of another type counts as absent and is not converted, so savers and getters must
    // name the same type.
    if (!v || v->type != type)
        return std::nullopt;
    return v->data;
}

void AppRegistryUtils::saveDid(const QString& did)
{
    if (PathUtils::portableMode())
        return;
    setValue(QStringLiteral("did"), RegistryValueType::string, did);
}

std::optional<QString> AppRegistryUtils::getDid()
{
    if (PathUtils::portableMode())
        return std::nullopt;
    const auto v = getValue(QStringLiteral("did"), RegistryValueType::string);
    return v ? std::optional<QString>(v->toString()) : std::nullopt;
}

void AppRegistryUtils::saveInstallDate(qint64 seconds)
{
    if (PathUtils::portableMode())
        return;
    // Kept as decimal text, because getInstallDate() asks for a string and parses it.
    setValue(QStringLiteral("installDate"), RegistryValueType::string, QString::number(seconds));
}

std::optional<qint64> AppRegistryUtils::getInstallDate()
{
    if (PathUtils::portableMode())
        return std::nullopt;
    const auto v = getValue(QStringLiteral("installDate"), RegistryValueType::string);
    return parseSeconds(v ? std::optional<QString>(v->toString()) : std::nullopt);
}

// ---- SecureStorageUtils

std::optional<QString> SecureStorageUtils::read(const QString& key)
{
    // The error text, not the value, decides on the retry: a key that is simply absent returns
    // nothing at once, and only a failure leads to the second instance.
    QString error;
    auto value = primaryStore().read(key, &error);
    if (error.isEmpty())
        return value;
    Log::w(QStringLiteral("SecureStorageUtils read exception ") + error);
    // Otherwise the first failure's text could be taken for one of the second read.
    error.clear();
    value = fallbackStore().read(key, &error);
    return error.isEmpty() ? value : std::nullopt;
}

void SecureStorageUtils::write(const QString& key, const QString& value)
{
    QString error;
    if (primaryStore().write(key, value, &error))
        return;
    Log::w(QStringLiteral("SecureStorageUtils write exception ") + error);
    // The outcome of this second try is not passed on, so callers cannot tell whether the value
    // was stored.
    fallbackStore().write(key, value, &error);
}

void SecureStorageUtils::resetForTest()
{
    identity().primary.reset();
    identity().fallback.reset();
}

// ---- Did

QString Did::newUUID()
{
    // Id128 leaves out braces and dashes, which gives the 32 digits.
    return Uuid7::generate().toString(QUuid::Id128);
}

QString Did::getDid()
{
    auto& s = identity();
    if (s.did)
        return *s.did;
    std::optional<QString> did = AppRegistryUtils::getDid();
    // An empty id counts as missing, here and after the secure store was asked.
    if (!did || did->isEmpty())
        did = SecureStorageUtils::read(kDidKey);
    if (!did || did->isEmpty()) {
        // A fresh device: the id is written to both places. An id found in only one place is not
        // copied to the other.
        s.createdThisRun = true;
        did = newUUID();
        AppRegistryUtils::saveDid(*did);
        SecureStorageUtils::write(kDidKey, *did);
    }
    // Cached whether or not the writes worked, so the id stays the same for the rest of the run.
    s.did = did;
    return *did;
}

bool Did::getFirstTime()
{
    auto& s = identity();
    // Called for its effect: it sets createdThisRun, which is tested below.
    getDid();
    const qint64 now = Clock::currentMSecsSinceEpoch();
    if (!s.runStartMs)
        s.runStartMs = now;
    if (!s.createdThisRun || s.firstTimeOver)
        return false;
    // The division drops the started hour: 89,999,999 ms give 24 and still count as the first
    // time, 90,000,000 ms give 25 and do not.
    if ((now - *s.runStartMs) / 3600000 > 24) {
        // Keeps the answer false even if the clock is set back later.
        s.firstTimeOver = true;
        return false;
    }
    return true;
}

void Did::resetForTest()
{
    // Stored ids are left alone, so the next getDid() can find one again and then does not count
    // it as created.
    auto& s = identity();
    s.did.reset();
    s.createdThisRun = false;
    s.runStartMs.reset();
    s.firstTimeOver = false;
}

// ---- InstallDateUtils

qint64 InstallDateUtils::getTS()
{
    auto& s = identity();
    if (s.installTs)
        return *s.installTs;
    std::optional<qint64> stored = AppRegistryUtils::getInstallDate();
    // The secure store is asked only when the registry has no date or a zero; a future date there
    // is not looked up a second time.
    if (!stored || *stored == 0)
        stored = parseSeconds(SecureStorageUtils::read(kInstallDateKey));
    const qint64 now = Clock::currentMSecsSinceEpoch() / 1000;
    // With now at 1700000000, a stored 1699990000 is kept and a stored 1700000500 is replaced.
    if (stored && *stored != 0 && *stored < now) {
        s.installTs = *stored;
        return *stored;
    }
    // Missing, or in the future: the install date becomes now.
    s.installTs = now;
    // Overwrites both places, so a date in the future does not come back in the next run.
    AppRegistryUtils::saveInstallDate(now);
    SecureStorageUtils::write(kInstallDateKey, QString::number(now));
    return now;
}

void InstallDateUtils::resetForTest()
{
    identity().installTs.reset();
}

// ---- InstallReferrerUtils

std::optional<QString> InstallReferrerUtils::get()
{
    return std::nullopt;
}

QString InstallReferrerUtils::getString()
{
    return get().value_or(QString(AppPlatform::kName));
}

// ---- HwidUtils

QString HwidUtils::getHwid()
{
    // The hash is encoded as its decimal digits, not its eight raw bytes: a hash of 12 becomes
    // "12" and then "MTI=".
    const quint64 hash = Fnv1a::hash64(Did::getDid().toUtf8());
    return QString::fromLatin1(QByteArray::number(hash).toBase64());
}

QList<QPair<QString, QString>> HwidUtils::getHwidHeaders()
{
    const OsVersionInfo os = OsVersion::current().info();
    // Base64 depends on case, so the lowered "x-hwid" no longer decodes and differs from
    // getHwid(): "MTI=" is sent as "mti=".
    return {
        {QStringLiteral("x-hwid"), getHwid().toLower()},
        {QStringLiteral("x-device-os"), QString(AppPlatform::kDisplayName)},
        {QStringLiteral("x-ver-os"), QStringLiteral("%1.%2").arg(os.majorVersion).arg(os.minorVersion)},
        {QStringLiteral("x-device-model"), os.productName},
    };
}
