#pragma once

#include <QList>
#include <QLocale>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

// The languages the program speaks. The order is fixed: the device match takes the first fitting
// value, and the toolkit receives its supported locales in this order.
enum class AppLocale {
    en,
    ar,
    bn,
    da,
    de,
    el,
    es,
    fa,
    fr,
    hi,
    it,
    ja,
    ko,
    nl,
    no,
    pa,
    pl,
    pt,
    ru,
    sv,
    th,
    tr,
    uk,
    ur,
    vi,
    zhCn,
    zhTw,
};

// "AppLocale.zhCn".
QString toText(AppLocale locale);
AppLocale fromText(const QString& text, AppLocale fallback);

// The codes of a language; an absent code is an empty text (no value has a script code).
QString languageCode(AppLocale locale);
QString scriptCode(AppLocale locale);
QString countryCode(AppLocale locale);
// The present codes joined with "-": "en", "zh-CN".
QString languageTag(AppLocale locale);
// Exact tag of one of the 27 languages ("zh-CN"), else nothing.
std::optional<AppLocale> appLocaleFromLanguageTag(const QString& tag);
// The language's name in its own script, as the language list shows it.
QString ownName(AppLocale locale);

// Language, script and country of a locale in canonical form (language lower case, script title
// case, country upper case, retired codes replaced); absent codes are empty texts.
struct DeviceLocale {
    QString languageCode;
    QString scriptCode;
    QString countryCode;

    // Reads a BCP 47 tag ("zh-Hant-TW") or a POSIX locale name ("pt_BR.UTF-8"); "C" and "POSIX"
    // give the undefined language "und".
    static DeviceLocale fromTag(const QString& tag);

    bool operator==(const DeviceLocale&) const = default;
};

// Language names keyed by tag, in the order the language list shows them.
using LocaleNames = QList<QPair<QString, QString>>;

// Static only: the language list never changes while the program runs.
class AppLocaleUtils {
public:
    static AppLocale baseLocale() { return AppLocale::en; }
    // The 27 values in their fixed order.
    static const QList<AppLocale>& locales();
    // The same, as the toolkit's locales.
    static QList<QLocale> supportedLocales();
    static QLocale toQLocale(AppLocale locale);

    // The language that fits a device locale best.
    static AppLocale findDeviceLocale(const DeviceLocale& device);
    // The device's preferred locale, as the system reports it now.
    static DeviceLocale deviceLocale();
    // Lets tests stand in for the system's preferred locale; an empty function restores it.
    static void setDeviceLocaleSourceForTest(std::function<DeviceLocale()> source);

    // Every language's own name, keyed by tag, in the language list's order. A fresh list each time.
    static LocaleNames localeNames();
};
