#include "foundation/network_utils.h"

#include <QStringList>
#include <QUrl>

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool allDigits(QStringView text)
{
    for (QChar c : text)
        if (!isAsciiDigit(c))
            return false;
    return true;
}

// One to three digits with a value up to 255; leading zeros are allowed.
bool isIpv4Part(QStringView part)
{
    if (part.isEmpty() || part.size() > 3 || !allDigits(part))
        return false;
    return part.toInt() <= 255;
}

bool isHexGroup(QStringView group)
{
    if (group.isEmpty() || group.size() > 4)
        return false;
    for (QChar c : group)
        if (!isHexDigit(c))
            return false;
    return true;
}

bool allHexGroups(const QList<QStringView>& groups)
{
    for (const QStringView& g : groups)
        if (!isHexGroup(g))
            return false;
    return true;
}

// A prefix length without leading zero and at most `max`.
bool isPrefixLength(QStringView text, int maxDigits, int max)
{
    if (text.isEmpty() || text.size() > maxDigits || !allDigits(text))
        return false;
    if (text.size() > 1 && text.front() == QLatin1Char('0'))
        return false;
    return text.toInt() <= max;
}

bool withOptionalPrefix(const QString& text, bool (*address)(const QString&), int maxDigits, int max)
{
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return address(text);
    return address(text.left(slash)) && isPrefixLength(QStringView(text).mid(slash + 1), maxDigits, max);
}

QList<QStringView> splitGroups(QStringView text)
{
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char(':'));
}

}  // namespace

bool NetworkUtils::isIpv4(const QString& text)
{
    const QList<QStringView> parts = QStringView(text).split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QStringView& p : parts)
        if (!isIpv4Part(p))
            return false;
    return true;
}

bool NetworkUtils::isIpv4WithMask(const QString& text)
{
    return withOptionalPrefix(text, &NetworkUtils::isIpv4, 2, 32);
}

bool NetworkUtils::isIpv6(const QString& text)
{
    const QStringView view(text);
    const qsizetype gap = view.indexOf(QStringLiteral("::"));
    if (gap < 0) {
        const QList<QStringView> parts = view.split(QLatin1Char(':'));
        if (parts.size() == 8)
            return allHexGroups(parts);
        if (parts.size() == 7)
            return allHexGroups(parts.mid(0, 6)) && isIpv4(parts.back().toString());
        return false;
    }

    const QList<QStringView> left = splitGroups(view.left(gap));
    const QStringView rightText = view.mid(gap + 2);
    if (rightText.contains(QStringLiteral("::")))
        return false;
    QList<QStringView> right = splitGroups(rightText);
    if (!allHexGroups(left))
        return false;

    // The compressed forms never hold more than six groups, or four before an embedded IPv4 address.
    if (!right.isEmpty() && right.back().contains(QLatin1Char('.'))) {
        const QStringView v4 = right.takeLast();
        return isIpv4(v4.toString()) && allHexGroups(right) && left.size() <= 4 &&
               left.size() + right.size() <= 4;
    }
    return allHexGroups(right) && left.size() <= 6 && left.size() + right.size() <= 6;
}

bool NetworkUtils::isIpv6WithMask(const QString& text)
{
    return withOptionalPrefix(text, &NetworkUtils::isIpv6, 3, 128);
}

namespace {

bool isLabelStart(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// 3 to 255 characters in two or more labels of 1 to 63 letters, digits and "-", each beginning with a
// letter or digit.
bool isDomainName(QStringView host)
{
    if (host.size() < 3 || host.size() > 255)
        return false;
    qsizetype labels = 0;
    qsizetype length = 0;
    for (const QChar ch : host) {
        const char16_t c = ch.unicode();
        if (c == u'.') {
            if (length == 0)
                return false;
            ++labels;
            length = 0;
        } else if (length == 0 ? isLabelStart(c) : (isLabelStart(c) || c == u'-')) {
            if (++length > 63)
                return false;
        } else {
            return false;
        }
    }
    return length > 0 && labels > 0;
}

// A host name as the address parser would give it back unchanged: ASCII letters, digits, "-" and "."
// only, its last label beginning with a letter so that it cannot be read as an IPv4 address.
bool isPlainHostName(QStringView text)
{
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (!isLabelStart(c) && c != u'-' && c != u'.')
            return false;
    }
    const qsizetype dot = text.lastIndexOf(u'.');
    const char16_t first = dot + 1 < text.size() ? text[dot + 1].unicode() : u'0';
    return (first >= u'a' && first <= u'z') || (first >= u'A' && first <= u'Z');
}

}  // namespace

bool NetworkUtils::isDomain(const QString& text)
{
    // The configuration build asks this of every server: a plain host name needs no address parser.
    if (isPlainHostName(text))
        return isDomainName(text);
    const QString lowered = text.toLower();
    if (isIpv4(lowered) || isIpv6(lowered))
        return false;
    const QString host = getRealDomain(lowered).value_or(lowered);
    return isDomainName(host);
}

std::optional<QString> NetworkUtils::getRealDomain(const QString& text)
{
    QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    if (url.host().isEmpty()) {
        url = QUrl(QStringLiteral("https://") + text, QUrl::TolerantMode);
        if (!url.isValid())
            return std::nullopt;
    }
    return url.host(QUrl::EncodeUnicode);
}

QString NetworkUtils::fixIpv6(const QString& text)
{
    QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() < 8)
        return text;
    for (QString& p : parts)
        if (p.isEmpty())
            p = QStringLiteral("0");
    return parts.join(QLatin1Char(':'));
}
