#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <functional>
#include <utility>

using QueryParams = QList<std::pair<QString, QString>>;

// What the identifying query is made of, read fresh for every query.
struct ServiceQueryInputs {
    QString regionCode;          // settings "region_code"
    QString languageTag;         // settings "language_tag"
    QString systemLanguageCode;  // system locale, outdated codes replaced
    QString systemCountryCode;   // system locale, outdated codes replaced; empty when it has none
    int timeZoneOffsetSeconds = 0;
    QString did;
    bool firstTime = false;
    QString installReferrer;
    qint64 installTimestamp = 0;
    QString ispId;  // "pid" of the bound ISP configuration, empty when none

    // The system locale, the settings, the device identity and the clock as they are now.
    static ServiceQueryInputs current();
    // Fills the settings and device parts (region and language tag, device id, first-time flag, install
    // referrer and timestamp). The settings and the device identity live above this layer and install
    // it at start; until then those parts stay empty.
    static void setSettingsAndDeviceSource(std::function<void(ServiceQueryInputs&)> source);
};

// The query of identifying parameters that the maker's pages, the update offer and the ISP
// configuration requests carry, with its signature.
class AppUrlUtils {
public:
    // The whole query without a leading "?" or "&": sign, pf, ts, ver, then the eleven parameters.
    static QCoro::Task<QString> getQueryParamsForUrl(QString bodyLen = QStringLiteral("0"));
    static QString queryParamsFor(const ServiceQueryInputs& inputs, const QString& bodyLen);

    // The eleven parameters in their order, each value URI-component encoded.
    static QueryParams buildParams(const ServiceQueryInputs& inputs);
    // Percent-encodes every character but ASCII letters, digits and -_.!~*'() as UTF-8 bytes.
    static QString encodeUriComponent(const QString& text);
    // Outdated region and language codes replaced by their current ones.
    static QString currentCountryCode(const QString& code);
    static QString currentLanguageCode(const QString& code);

    // Where the bound ISP configuration's "pid" comes from; answers empty text until one is bound.
    static void setIspIdSource(std::function<QString()> source);
};

class AppUrlUtilsPrivate {
public:
    // "sign=" + the signature + "&" + the public part, then "&key=value" for every parameter.
    static QString signQueryParams2(const QueryParams& params, const QString& bodyLen);
    // (signature, public part): the MD5 of "body=<bodyLen>&pf=<the platform>&ts=<ms>&ver=<version>" and
    // "pf=<the platform>&ts=<ms>&ver=<version>". `bodyLen` enters the signed text as passed.
    static std::pair<QString, QString> _getSign(const QString& bodyLen);
};
