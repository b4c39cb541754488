#include "import/trans_exception_and_unsupport.h"

#include "foundation/yaml_tree.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "foundation/conversions.h"
#include "foundation/uri.h"

namespace {

// Items are diagnostics: beyond this depth the rest of a value is written as an ellipsis, so hostile
// nesting cannot exhaust the stack while a problem is being reported.
constexpr int kMaxDepth = 64;

void appendJson(QString& out, const Json& value, int depth)
{
    if (value.is_object() || value.is_array()) {
        const bool map = value.is_object();
        out += map ? QLatin1Char('{') : QLatin1Char('[');
        if (depth >= kMaxDepth && !value.empty()) {
            out += QLatin1String("...");
        } else {
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first)
                    out += QLatin1String(", ");
                first = false;
                if (map)
                    out += QString::fromStdString(it.key()) + QLatin1String(": ");
                appendJson(out, it.value(), depth + 1);
            }
        }
        out += map ? QLatin1Char('}') : QLatin1Char(']');
        return;
    }
    out += ConvertUtils::textForm(value);
}

// YAML aliases let a short document name one node many times over, nested; the walk would write every
// use. The text stops growing at this length.
constexpr qsizetype kMaxYamlLength = 1 << 16;

void appendYaml(QString& out, const YamlNode& value, int depth)
{
    if (value.isMap() || value.isSequence()) {
        const bool map = value.isMap();
        out += map ? QLatin1Char('{') : QLatin1Char('[');
        if (depth >= kMaxDepth && value.size() > 0) {
            out += QLatin1String("...");
        } else {
            bool first = true;
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (out.size() > kMaxYamlLength) {
                    out += QLatin1String("...");
                    break;
                }
                if (!first)
                    out += QLatin1String(", ");
                first = false;
                if (map) {
                    appendYaml(out, value.keyAt(i), depth + 1);
                    out += QLatin1String(": ");
                    appendYaml(out, value.valueAt(i), depth + 1);
                } else {
                    appendYaml(out, value[i], depth + 1);
                }
            }
        }
        out += map ? QLatin1Char('}') : QLatin1Char(']');
        return;
    }
    out += ConvertUtils::textForm(value);
}

const QString kMaskedValue = QStringLiteral("***");

// Values such as a type, a method, a port or an ALPN word: nothing in them can be a user, a password or
// a host with its credentials.
bool isPlainLogWord(QStringView value)
{
    // Anchored to the whole text: "$" alone also matches before a final line break.
    static const QRegularExpression plain(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._+/-]{0,64}")));
    return plain.match(value).hasMatch();
}

bool isSchemeWord(QStringView value)
{
    static const QRegularExpression scheme(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]{0,31}")));
    return scheme.match(value).hasMatch();
}

QString maskedBrackets(const QString& text)
{
    static const QRegularExpression bracketed(QStringLiteral("\\[([^\\[\\]]*)\\]"));
    QString out;
    qsizetype from = 0;
    for (const QRegularExpressionMatch& m : bracketed.globalMatch(text)) {
        out += QStringView(text).mid(from, m.capturedStart() - from);
        out += isPlainLogWord(m.capturedView(1)) ? m.capturedView(0).toString()
                                                 : QLatin1Char('[') + kMaskedValue + QLatin1Char(']');
        from = m.capturedEnd();
    }
    out += QStringView(text).mid(from);
    return out;
}

// "unsupport scheme: <the text before the line's "://">", possibly followed by a note in parentheses.
QString maskedScheme(const QString& text)
{
    static const QString prefix = QStringLiteral("unsupport scheme: ");
    const qsizetype at = text.indexOf(prefix);
    if (at < 0)
        return text;
    const qsizetype start = at + prefix.size();
    const QStringView rest = QStringView(text).mid(start);
    const qsizetype note = rest.indexOf(QLatin1String(" ("));
    const QStringView word = note < 0 ? rest : rest.left(note);
    if (isSchemeWord(word))
        return text;
    return text.left(start) + kMaskedValue;
}

}  // namespace

namespace TransLogText {

QString masked(const QString& reason)
{
    static const QRegularExpression userPart(QStringLiteral("[^\\s\\[\\]]+@"));
    QString out = maskedScheme(maskedBrackets(reason));
    out.replace(userPart, kMaskedValue + QLatin1Char('@'));
    return out;
}

}  // namespace TransLogText

QString TransUnsupport::toString() const
{
    return reason + QLatin1String("\n[") + item + QLatin1Char(']');
}

QString TransException::toString() const
{
    return message + QLatin1String(" [") + item + QLatin1Char(']');
}

namespace TransItemText {

QString ofJson(const Json& value)
{
    QString out;
    appendJson(out, value, 0);
    return out;
}

QString ofYaml(const YamlNode& value)
{
    QString out;
    appendYaml(out, value, 0);
    return out;
}

}  // namespace TransItemText

namespace TransLeftOut {

QString nameOf(const QString& name, const QString& item, qsizetype place)
{
    // One line: a name that holds line breaks would break the text it stands in.
    if (!name.simplified().isEmpty())
        return name.simplified();
    const QString fallback = QLatin1Char('#') + QString::number(place);
    // Only a one-line link is read; anything else (a map's text, a configuration file) holds keys.
    if (!item.contains(QLatin1String("://")) || item.contains(QLatin1Char('\n')))
        return fallback;
    const std::optional<Uri> uri = Uri::parse(item.trimmed());
    if (!uri || !uri->hasScheme())
        return fallback;
    if (!uri->fragment().trimmed().isEmpty())
        return Uri::decode(uri->fragment()).value_or(uri->fragment()).simplified();
    // A base64 body parses as a long host; a name must stay short and say something.
    static const QRegularExpression hostLike(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9.:-]{1,64}")));
    // A host name has its dots; an address in brackets is one too.
    if (!hostLike.match(uri->host()).hasMatch() ||
        (!uri->host().contains(QLatin1Char('.')) && !uri->hostIsIpLiteral()))
        return fallback;
    const QString host =
        uri->hostIsIpLiteral() ? QLatin1Char('[') + uri->host() + QLatin1Char(']') : uri->host();
    QString shown = uri->scheme() + QLatin1String("://") + host;
    if (uri->port())
        shown += QLatin1Char(':') + QString::number(*uri->port());
    return shown;
}

}  // namespace TransLeftOut
