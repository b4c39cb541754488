/*
 * Decides whether a single rule entry is acceptable and words the refusals. The checks judge the
 * text alone, by the known rule-set codes, Qt's URL parser and regular expressions; they store and
 * fetch nothing, so a remote address passes on its form. They give no reason for a refusal: the
 * caller picks the matching text, which is taken from the current translations at each call.
 */
#include "stores/diversion_group_edit.h"

#include "foundation/network_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "stores/ruleset_codes_utils.h"

#include <QRegularExpression>
#include <QUrl>

// The entry checks stand apart from the editor's save: the custom-rules reader uses them without the
// stores they are saved in.

namespace {

std::shared_ptr<const Translations> checkTexts()
{
    return LocaleSettings::instance().translations();
}

}  // namespace

// Prefix and code are compared exactly, without trimming. "geosite:cn" is looked up as "cn", while
// "geosite:cn:x" splits into three parts and fails.
bool DiversionGroupCustomEdit::isBuiltInRuleSet(const QString& entry)
{
    const QStringList parts = entry.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return false;
    if (parts[0] == QLatin1String("geosite"))
        return RulesetCodesUtils::siteCodesHashCode().contains(parts[1]);
    if (parts[0] == QLatin1String("geoip"))
        return RulesetCodesUtils::ipCodesHashCode().contains(parts[1]);
    if (parts[0] == QLatin1String("acl"))
        return RulesetCodesUtils::aclCodesHashCode().contains(parts[1]);
    return false;
}

bool DiversionGroupCustomEdit::isRemoteRuleSetUrl(const QString& entry)
{
    const QUrl url(entry, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty())
        return false;
    // Only the path counts: a query after "/rules/ads.srs" does no harm, while a trailing slash
    // leaves an empty last segment and is refused. The endings are case-sensitive.
    const QString last = url.path().section(QLatin1Char('/'), -1);
    return !last.isEmpty() && (last.endsWith(QLatin1String(".srs")) || last.endsWith(QLatin1String(".json")));
}

std::optional<qint64> DiversionGroupCustomEdit::readPort(const QString& entry)
{
    // `ok` stays false unless a branch accepts the characters and also converts them, so malformed
    // text and numbers too large for qint64 meet the same refusal. "0x1F90" gives 8080 and "+80"
    // gives 80; "-1" converts but fails the range; a bare "0x" falls to the decimal pattern and
    // fails there.
    bool ok = false;
    qint64 value = 0;
    if (entry.startsWith(QLatin1String("0x")) && entry.size() > 2) {
        const QStringView digits = QStringView(entry).mid(2);
        // toLongLong would also take a sign or blanks after the prefix.
        const auto hexDigit = [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        };
        if (std::all_of(digits.begin(), digits.end(), hexDigit))
            value = digits.toLongLong(&ok, 16);
    } else {
        static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
        if (decimal.match(entry).hasMatch())
            value = entry.toLongLong(&ok, 10);
    }
    if (!ok || value < 0 || value > 65535)
        return std::nullopt;
    return value;
}

bool DiversionGroupCustomEdit::isIpCidr(const QString& entry)
{
    return NetworkUtils::isIpv4WithMask(entry) || NetworkUtils::isIpv6WithMask(entry);
}

bool DiversionGroupCustomEdit::isRegex(const QString& entry)
{
    if (!QRegularExpression(entry).isValid())
        return false;
    // The core's expressions have no look-around, atomic groups, possessive quantifiers or back
    // references; a pattern with them would stop the core from starting.
    static const QRegularExpression unsupported(
        QStringLiteral(R"(\(\?(?:=|!|<=|<!|>)|(?<!\\)(?:\\\\)*\\[1-9]|[*+?}]\+)"));
    // A match means refusal: "a++" is caught as possessive and "(a)\1" as a back reference. Pairs
    // of backslashes are skipped, so "\\1", an escaped backslash and a digit, passes, as does a
    // named group like "(?<n>a)".
    return !unsupported.match(entry).hasMatch();
}

QString DiversionGroupCustomEdit::invalidText(const QString& label, const QString& entry)
{
    return checkTexts()->DiversionGroupCustomEditScreen.invalid({.p0 = label, .p = entry});
}

QString DiversionGroupCustomEdit::invalidRuleSetBuildInText(const QString& entry)
{
    return checkTexts()->DiversionGroupCustomEditScreen.invalidRuleSetBuildIn({.p = entry});
}

QString DiversionGroupCustomEdit::invalidRuleSetText(const QString& entry)
{
    return checkTexts()->DiversionGroupCustomEditScreen.invalidRuleSet({.p = entry});
}

QString DiversionGroupCustomEdit::invalidIpCidrText(const QString& entry)
{
    return checkTexts()->DiversionGroupCustomEditScreen.invalidIpCidr({.p = entry});
}

QString DiversionGroupCustomEdit::invalidRegexText(const QString& entry)
{
    return invalidText(checkTexts()->meta.domainRegex(), entry);
}
