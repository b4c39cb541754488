/*
 * Corrects or refuses a value on its way into a setting, called through `SettingField::limited`. A
 * returned value is stored in place of the input; `nullopt` leaves the setting as it was.
 * `SettingRows::store` and then `SettingChange` both apply the limit, so a result fed back in must
 * come out unchanged, as 5000 and 3540 do.
 */
#include "settings_kit/setting_fields.h"

#include "foundation/network_utils.h"

namespace SettingLimits {

namespace {

constexpr int kDefaultMtu = 4064;
constexpr int kLargestMtu = 65535;

}  // namespace

std::optional<int> mtu(int value)
{
    if (value <= 0 || value > kLargestMtu)
        return kDefaultMtu;
    return value;
}

std::optional<QString> ipv4WithMask(QString text)
{
    if (!NetworkUtils::isIpv4(text) && !NetworkUtils::isIpv4WithMask(text))
        return std::nullopt;
    return text;
}

std::optional<QString> ipv6WithMask(QString text)
{
    if (!NetworkUtils::isIpv6(text) && !NetworkUtils::isIpv6WithMask(text))
        return std::nullopt;
    return text;
}

std::optional<QString> loopbackAddress(QString text)
{
    if (!text.isEmpty() && !NetworkUtils::isIpv4(text) && !NetworkUtils::isIpv6(text))
        return std::nullopt;
    return text;
}

std::optional<QString> rangeText(QString text)
{
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() > 2)
        return std::nullopt;
    // "100-" splits into "100" and an empty part, which fails to parse; an empty text fails the
    // same way.
    for (const QString& part : parts) {
        bool ok = false;
        part.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    return text;
}

std::optional<QString> trimmed(QString text)
{
    return text.trimmed();
}

std::optional<qint64> tolerance(qint64 ms)
{
    // Whole seconds are compared: 5999 stays 5999, 6000 becomes 5000.
    if (ms / 1000 > 5)
        return 5000;
    return std::max<qint64>(ms, 0);
}

std::optional<std::optional<qint64>> healthCheck(std::optional<qint64> seconds)
{
    // Wrapped so that the outer optional holds a value; a bare `nullopt` would mean refused.
    if (!seconds)
        return std::optional<qint64>();
    if (*seconds >= 3600)
        return std::optional<qint64>(3540);
    return std::optional<qint64>(std::max<qint64>(*seconds, 3));
}

}  // namespace SettingLimits
