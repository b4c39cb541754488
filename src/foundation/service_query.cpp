/*
 * Collects the identifying values, encodes them and joins them behind an MD5 signature into one
 * query string. `current` takes a snapshot from the locale, the clock and two callbacks that other
 * code installs; `buildParams` turns it into encoded pairs, and `signQueryParams2` puts the
 * signature and the public part ahead of them. The callbacks are the only state kept between
 * calls, and a query built before they are set simply lacks their values.
 */
#include "foundation/service_query.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QMap>
#include <QUrl>
#include <algorithm>

#include "foundation/app_platform.h"
#include "foundation/app_version.h"
#include "foundation/clock.h"

namespace {

// A static inside a function is built on first use, so a source can be installed even while other
// globals are still being initialised.
std::function<QString()>& ispIdSource()
{
    static std::function<QString()> source;
    return source;
}

std::function<void(ServiceQueryInputs&)>& settingsAndDeviceSource()
{
    static std::function<void(ServiceQueryInputs&)> source;
    return source;
}

}  // namespace

void ServiceQueryInputs::setSettingsAndDeviceSource(std::function<void(ServiceQueryInputs&)> source)
{
    settingsAndDeviceSource() = std::move(source);
}

ServiceQueryInputs ServiceQueryInputs::current()
{
    ServiceQueryInputs in;
    const QLocale locale = QLocale::system();
    // The C locale names no real language or country, so it counts as English and the country
    // stays empty.
    if (locale.language() == QLocale::C) {
        in.systemLanguageCode = QStringLiteral("en");
    } else {
        in.systemLanguageCode = AppUrlUtils::currentLanguageCode(QLocale::languageToCode(locale.language()));
        if (locale.territory() != QLocale::AnyTerritory)
            in.systemCountryCode =
                AppUrlUtils::currentCountryCode(QLocale::territoryToCode(locale.territory()));
    }
    in.timeZoneOffsetSeconds = Clock::now().offsetSeconds;
    // An empty `std::function` throws when called, hence the test. The source gets the struct with
    // locale and time zone already filled, so whatever it writes to those fields wins.
    if (settingsAndDeviceSource())
        settingsAndDeviceSource()(in);
    if (ispIdSource())
        in.ispId = ispIdSource()();
    return in;
}

QCoro::Task<QString> AppUrlUtils::getQueryParamsForUrl(QString bodyLen)
{
    co_return queryParamsFor(ServiceQueryInputs::current(), bodyLen);
}

QString AppUrlUtils::queryParamsFor(const ServiceQueryInputs& inputs, const QString& bodyLen)
{
    return AppUrlUtilsPrivate::signQueryParams2(buildParams(inputs), bodyLen);
}

QueryParams AppUrlUtils::buildParams(const ServiceQueryInputs& in)
{
    // Blanks go before encoding, or each would end up as "%20": "Ab c" is sent as "abc".
    QString referrer = in.installReferrer;
    referrer.remove(' ');
    const QueryParams raw{
        {QStringLiteral("r_c"), in.regionCode.toLower()},
        {QStringLiteral("s_r_c"), in.systemCountryCode.toLower()},
        {QStringLiteral("l_t"), in.languageTag},
        {QStringLiteral("s_l_t"), in.systemLanguageCode + '-' + in.systemCountryCode},
        // Whole hours, truncated toward zero: +5:30 gives 5, -3:30 gives -3.
        {QStringLiteral("t_z_o"), QString::number(in.timeZoneOffsetSeconds / 3600)},
        {QStringLiteral("did"), in.did},
        {QStringLiteral("new"), in.firstTime ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("from"), QStringLiteral("zelvin")},
        {QStringLiteral("i_r"), referrer.toLower()},
        {QStringLiteral("i_d"), QString::number(in.installTimestamp)},
        {QStringLiteral("isp_id"), in.ispId},
    };
    // Only values are encoded; the keys are plain ASCII words that need no escapes.
    QueryParams encoded;
    for (const auto& [key, value] : raw)
        encoded.append({key, encodeUriComponent(value)});
    return encoded;
}

QString AppUrlUtils::encodeUriComponent(const QString& text)
{
    // toPercentEncoding keeps ASCII letters, digits and -._~ unreserved; the component rule adds !*'().
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!*'()"));
}

QString AppUrlUtils::currentCountryCode(const QString& code)
{
    static const QMap<QString, QString> replaced{
        {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"},
    };
    // The lookup ignores case, but a code that is not listed comes back as passed: "bu" gives
    // "MM", while "us" stays "us".
    return replaced.value(code.toUpper(), code);
}

QString AppUrlUtils::currentLanguageCode(const QString& code)
{
    static const QMap<QString, QString> replaced{
        {"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"},
    };
    // Keys are lower case here, so "IW" gives "he"; other codes keep their case.
    return replaced.value(code.toLower(), code);
}

void AppUrlUtils::setIspIdSource(std::function<QString()> source)
{
    ispIdSource() = std::move(source);
}

std::pair<QString, QString> AppUrlUtilsPrivate::_getSign(const QString& bodyLen)
{
    // The three values are encoded before hashing, so the signed text holds them exactly as the
    // query shows them. The time is read once because both texts must carry the same `ts`.
    const QString pf = AppUrlUtils::encodeUriComponent(QString(AppPlatform::kName));
    const QString ts = AppUrlUtils::encodeUriComponent(QString::number(Clock::currentMSecsSinceEpoch()));
    const QString ver = AppUrlUtils::encodeUriComponent(AppUtils::getBuildinVersion());

    // Sorting by key fixes the order whatever order the pairs are passed in: "body", "pf", "ts",
    // "ver". The list is taken by value, so the caller's copy is not reordered.
    const auto join = [](QueryParams pairs) {
        std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QStringList parts;
        for (const auto& [k, v] : pairs)
            parts << k + '=' + v;
        return parts.join('&');
    };
    const QString publicPart = join({{"pf", pf}, {"ts", ts}, {"ver", ver}});
    // `body` enters the hash but not the public part, so the query itself does not show the
    // length.
    const QString signedText = join({{"body", bodyLen}, {"pf", pf}, {"ts", ts}, {"ver", ver}});
    const QString sign =
        QString::fromLatin1(QCryptographicHash::hash(signedText.toUtf8(), QCryptographicHash::Md5).toHex());
    return {sign, publicPart};
}

QString AppUrlUtilsPrivate::signQueryParams2(const QueryParams& params, const QString& bodyLen)
{
    auto [sign, text] = _getSign(bodyLen);
    // Pairs are joined as they come, so values must already be encoded, as `buildParams` leaves
    // them; a raw "&" would split a value in two.
    for (const auto& [key, value] : params)
        text += '&' + key + '=' + value;
    return QStringLiteral("sign=") + sign + '&' + text;
}
