/*
 * Maps the app's languages to their codes, names and stored texts, and picks the one that best
 * fits the device. The facts come from one constant table indexed by the enumeration's value, so a
 * new language needs its row at the matching place, and an entry in the separate display order to
 * appear in the language list. A device tag is first split into language, script and country, and
 * findDeviceLocale then compares these with the table in ever looser steps.
 */
#include "i18n/app_locale.h"

#include "foundation/enum_table.h"

#include <QRegularExpression>
#include <array>

namespace {

// One row per language; `name` is the spelling used in stored texts, while `language` and
// `country` form the tag. `country` is empty where the language alone identifies the locale, which
// leaves it set just for the two Chinese rows.
struct LocaleInfo {
    AppLocale value;
    const char* name;
    const char* language;
    const char* country;
    const char* ownName;
};

// Table order is the enumeration's order.
constexpr std::array<LocaleInfo, 27> kLocales{{
    {AppLocale::en, "en", "en", "", "English"},
    {AppLocale::ar, "ar", "ar", "", "عربي"},
    {AppLocale::bn, "bn", "bn", "", "বাংলা"},
    {AppLocale::da, "da", "da", "", "Dansk"},
    {AppLocale::de, "de", "de", "", "Deutsch"},
    {AppLocale::el, "el", "el", "", "Ελληνικά"},
    {AppLocale::es, "es", "es", "", "Español"},
    {AppLocale::fa, "fa", "fa", "", "فارسی"},
    {AppLocale::fr, "fr", "fr", "", "Français"},
    {AppLocale::hi, "hi", "hi", "", "हिन्दी"},
    {AppLocale::it, "it", "it", "", "Italiano"},
    {AppLocale::ja, "ja", "ja", "", "日本語"},
    {AppLocale::ko, "ko", "ko", "", "한국어"},
    {AppLocale::nl, "nl", "nl", "", "Nederlands"},
    {AppLocale::no, "no", "no", "", "Norsk"},
    {AppLocale::pa, "pa", "pa", "", "ਪੰਜਾਬੀ"},
    {AppLocale::pl, "pl", "pl", "", "Polski"},
    {AppLocale::pt, "pt", "pt", "", "Português"},
    {AppLocale::ru, "ru", "ru", "", "Русский"},
    {AppLocale::sv, "sv", "sv", "", "Svenska"},
    {AppLocale::th, "th", "th", "", "ไทย"},
    {AppLocale::tr, "tr", "tr", "", "Türkçe"},
    {AppLocale::uk, "uk", "uk", "", "Українська"},
    {AppLocale::ur, "ur", "ur", "", "اردو"},
    {AppLocale::vi, "vi", "vi", "", "Tiếng Việt"},
    {AppLocale::zhCn, "zhCn", "zh", "CN", "简体中文"},
    {AppLocale::zhTw, "zhTw", "zh", "TW", "繁體中文"},
}};

// The order of the language list, which differs from the enumeration's.
constexpr std::array<AppLocale, 27> kNameOrder{
    AppLocale::en, AppLocale::zhCn, AppLocale::zhTw, AppLocale::ja, AppLocale::ko, AppLocale::fr,
    AppLocale::es, AppLocale::ar,   AppLocale::ru,   AppLocale::fa, AppLocale::de, AppLocale::pt,
    AppLocale::it, AppLocale::uk,   AppLocale::pl,   AppLocale::nl, AppLocale::sv, AppLocale::no,
    AppLocale::da, AppLocale::hi,   AppLocale::ur,   AppLocale::bn, AppLocale::el, AppLocale::vi,
    AppLocale::tr, AppLocale::th,   AppLocale::pa,
};

// The value names, for the "AppLocale.<name>" texts.
constexpr auto kNames = [] {
    // Copied from the table at compile time, so the text names cannot drift from the rows.
    std::pair<AppLocale, const char*> entries[kLocales.size()]{};
    for (std::size_t i = 0; i < kLocales.size(); ++i)
        entries[i] = {kLocales[i].value, kLocales[i].name};
    return EnumTable<AppLocale, kLocales.size()>(entries);
}();

constexpr QLatin1String kTextPrefix{"AppLocale."};

// A value outside the table falls back to the first row, English, instead of reading past the end.
const LocaleInfo& info(AppLocale locale)
{
    const auto i = std::size_t(locale);
    return kLocales[i < kLocales.size() ? i : 0];
}

template <typename Pred>
std::optional<AppLocale> findLocale(Pred pred)
{
    for (const auto& l : kLocales)
        if (pred(l.value))
            return l.value;
    return std::nullopt;
}

// Empty unless a test has set it; deviceLocale then asks the system.
std::function<DeviceLocale()>& deviceSource()
{
    static std::function<DeviceLocale()> source;
    return source;
}

// Retired codes that the toolkit replaces by their current ones before matching.
QString canonicalLanguage(const QString& code)
{
    static const QHash<QString, QString> replaced{
        {"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}, {"tl", "fil"},
    };
    // A code that is not listed comes back unchanged: "iw" gives "he", "de" stays "de".
    return replaced.value(code, code);
}

QString canonicalCountry(const QString& code)
{
    static const QHash<QString, QString> replaced{
        {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"},
    };
    return replaced.value(code, code);
}

}  // namespace

QString toText(AppLocale locale)
{
    return kTextPrefix + kNames.toText(locale);
}

// The prefix is required: "AppLocale.zhCn" is looked up as "zhCn", whereas a bare "zhCn" gives the
// fallback.
AppLocale fromText(const QString& text, AppLocale fallback)
{
    if (!text.startsWith(kTextPrefix))
        return fallback;
    return kNames.fromText(text.mid(kTextPrefix.size()), fallback);
}

QString languageCode(AppLocale locale)
{
    return QString::fromUtf8(info(locale).language);
}

// No row carries a script, so a device locale that names one can't match exactly in
// findDeviceLocale.
QString scriptCode(AppLocale)
{
    return {};
}

QString countryCode(AppLocale locale)
{
    return QString::fromUtf8(info(locale).country);
}

// Gives "zh-CN" for zhCn and "de" for de.
QString languageTag(AppLocale locale)
{
    const QString country = countryCode(locale);
    return country.isEmpty() ? languageCode(locale) : languageCode(locale) + u'-' + country;
}

// The comparison is exact, so "zh_CN" or "zh-cn" finds nothing.
std::optional<AppLocale> appLocaleFromLanguageTag(const QString& tag)
{
    return findLocale([&](AppLocale l) { return languageTag(l) == tag; });
}

QString ownName(AppLocale locale)
{
    return QString::fromUtf8(info(locale).ownName);
}

// "sr_RS.UTF-8@latin" is cut to "sr_RS" and gives sr and RS; "zh-Hans-CN" gives zh, Hans and CN.
DeviceLocale DeviceLocale::fromTag(const QString& tag)
{
    // POSIX names carry an encoding and a modifier ("sr_RS.UTF-8@latin") that are no part of the locale.
    QString name = tag.trimmed();
    name = name.left(name.indexOf(u'.') >= 0 ? name.indexOf(u'.') : name.size());
    name = name.left(name.indexOf(u'@') >= 0 ? name.indexOf(u'@') : name.size());
    const QStringList parts = name.split(QRegularExpression(QStringLiteral("[-_]")), Qt::SkipEmptyParts);
    DeviceLocale out;
    // Names without a language become "und", which no row of the table uses.
    if (parts.isEmpty() || name == u"C" || name == u"POSIX") {
        out.languageCode = QStringLiteral("und");
        return out;
    }
    out.languageCode = canonicalLanguage(parts[0].toLower());
    // `i` points at the next unread part. The script is optional and advances it only when
    // present, so the country is found in either place.
    qsizetype i = 1;
    static const QRegularExpression script(QStringLiteral("\\A[A-Za-z]{4}\\z"));
    // Two letters or three digits; a script has four letters, so a part can never match both
    // patterns.
    static const QRegularExpression region(QStringLiteral("\\A([A-Za-z]{2}|[0-9]{3})\\z"));
    if (i < parts.size() && script.match(parts[i]).hasMatch()) {
        out.scriptCode = parts[i].left(1).toUpper() + parts[i].mid(1).toLower();
        ++i;
    }
    // Parts after this one are ignored, and a part that is no region leaves the country empty.
    if (i < parts.size() && region.match(parts[i]).hasMatch())
        out.countryCode = canonicalCountry(parts[i].toUpper());
    return out;
}

// Built once in table order and kept for the program's run, so the returned reference stays valid.
const QList<AppLocale>& AppLocaleUtils::locales()
{
    static const QList<AppLocale> all = [] {
        QList<AppLocale> out;
        for (const auto& l : kLocales)
            out.append(l.value);
        return out;
    }();
    return all;
}

QList<QLocale> AppLocaleUtils::supportedLocales()
{
    QList<QLocale> out;
    for (AppLocale l : locales())
        out.append(toQLocale(l));
    return out;
}

QLocale AppLocaleUtils::toQLocale(AppLocale locale)
{
    const QString country = countryCode(locale);
    return QLocale(country.isEmpty() ? languageCode(locale) : languageCode(locale) + u'_' + country);
}

AppLocale AppLocaleUtils::findDeviceLocale(const DeviceLocale& device)
{
    const QList<AppLocale>& all = locales();
    // An exact match of all three codes.
    for (AppLocale l : all) {
        if (languageCode(l) == device.languageCode && scriptCode(l) == device.scriptCode &&
            countryCode(l) == device.countryCode)
            return l;
    }
    QList<AppLocale> candidates;
    for (AppLocale l : all)
        if (languageCode(l) == device.languageCode)
            candidates.append(l);
    // A sole candidate wins whatever its country: "de-AT" gives de.
    if (candidates.size() == 1)
        return candidates.first();
    // With no country either, the empty code equals that of the first row, so "und" gives English.
    // A country that no row has leads to the base locale.
    if (candidates.isEmpty()) {
        // An unknown language still tells something by its country (Uyghur in China reads Chinese).
        for (AppLocale l : all)
            if (countryCode(l) == device.countryCode)
                return l;
        return baseLocale();
    }
    // Separates the Chinese rows: "zh-Hant-TW" misses the exact match because of its script and
    // finds zhTw here.
    if (!device.countryCode.isEmpty()) {
        for (AppLocale l : candidates)
            if (countryCode(l) == device.countryCode)
                return l;
    }
    // Table order decides what is left: "zh-HK" matches neither country and gives zhCn.
    return candidates.first();
}

DeviceLocale AppLocaleUtils::deviceLocale()
{
    if (deviceSource())
        return deviceSource()();
    const QLocale system = QLocale::system();
    const QStringList preferred = system.uiLanguages();
    // The first UI language is the one the user prefers; the system locale's name serves when the
    // list is empty.
    return DeviceLocale::fromTag(preferred.isEmpty() ? system.name() : preferred.first());
}

void AppLocaleUtils::setDeviceLocaleSourceForTest(std::function<DeviceLocale()> source)
{
    deviceSource() = std::move(source);
}

LocaleNames AppLocaleUtils::localeNames()
{
    LocaleNames out;
    // Only locales listed in kNameOrder appear here, whatever the table holds.
    for (AppLocale l : kNameOrder)
        out.append({languageTag(l), ownName(l)});
    return out;
}
