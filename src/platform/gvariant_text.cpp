/*
 * Converts texts and lists of texts to their quoted form and back. Printing walks whole code
 * points, so that a character beyond the first plane is escaped as one, while parsing walks the
 * UTF-16 units with a position that the helpers share by reference: each leaves it where the next
 * has to go on. A parse gives a value only when that position ends exactly at the end of the
 * input, and nothing is kept between calls.
 */
#include "platform/gvariant_text.h"

namespace {

// What the desktop prints as it stands; controls, format characters (U+200B), unassigned code points
// and lone surrogates are written as escapes.
bool printsAsItStands(char32_t c)
{
    switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_NotAssigned:
        case QChar::Other_Surrogate:
            return false;
        default:
            return true;
    }
}

QString hex(char32_t c, int digits)
{
    return QStringLiteral("%1").arg(uint(c), digits, 16, QLatin1Char('0'));
}

// Reads one quoted string at `at`, moving `at` past its closing quote.
std::optional<QString> readQuoted(const QString& text, qsizetype& at)
{
    if (at >= text.size() || (text[at] != QLatin1Char('\'') && text[at] != QLatin1Char('"')))
        return std::nullopt;
    const QChar quote = text[at++];
    QString out;
    while (at < text.size()) {
        const QChar c = text[at++];
        // Only the quote that opened the text closes it; the other kind is ordinary content. An
        // escaped quote never gets here, since the escape branch below consumes it with its
        // backslash.
        if (c == quote)
            return out;
        // The desktop's texts end at a NUL: one inside a quoted text makes no text of it.
        if (c.isNull())
            return std::nullopt;
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        if (at >= text.size())
            return std::nullopt;
        const QChar e = text[at++];
        if (e.isNull())
            return std::nullopt;
        switch (e.unicode()) {
            case 'a':
                out += QChar(0x07);
                break;
            case 'b':
                out += QChar(0x08);
                break;
            case 'f':
                out += QChar(0x0c);
                break;
            case 'n':
                out += QChar(0x0a);
                break;
            case 'r':
                out += QChar(0x0d);
                break;
            case 't':
                out += QChar(0x09);
                break;
            case 'v':
                out += QChar(0x0b);
                break;
            case '\n':
                break;  // a line continued
            case 'u':
            case 'U': {
                const int digits = e == QLatin1Char('u') ? 4 : 8;
                if (at + digits > text.size())
                    return std::nullopt;
                const QStringView code = QStringView(text).mid(at, digits);
                for (const QChar d : code) {
                    const char16_t u = d.unicode();
                    if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
                        return std::nullopt;
                }
                bool ok = false;
                const uint value = code.toUInt(&ok, 16);
                // A text is UTF-8 to the desktop: no NUL, no surrogate, nothing past the last plane.
                if (!ok || value == 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
                    return std::nullopt;
                // Goes through UCS-4 because a value above 0xffff needs two UTF-16 units:
                // "\U0001f600" adds a surrogate pair to the result.
                out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&value), 1);
                at += digits;
                break;
            }
            default:
                // Any other escaped character stands for itself.
                out += e;
        }
    }
    // The input ended before the closing quote, so what was gathered is dropped.
    return std::nullopt;
}

void skipBlanks(const QString& text, qsizetype& at)
{
    while (at < text.size() && text[at].isSpace())
        ++at;
}

}  // namespace

QString GVariantText::printString(const QString& text)
{
    // A single quote inside switches the outer quotes to double ones, so it needs no escape: it's
    // becomes "it's". With both kinds in the text, the double ones inside get a backslash.
    const QChar quote = text.contains(QLatin1Char('\'')) ? QLatin1Char('"') : QLatin1Char('\'');
    QString out(quote);
    for (const char32_t c : text.toUcs4()) {
        if (c == quote.unicode() || c == U'\\')
            out += QLatin1Char('\\');
        if (printsAsItStands(c)) {
            out += QString::fromUcs4(&c, 1);
            continue;
        }
        out += QLatin1Char('\\');
        switch (c) {
            case 0x07:
                out += QLatin1Char('a');
                break;
            case 0x08:
                out += QLatin1Char('b');
                break;
            case 0x0c:
                out += QLatin1Char('f');
                break;
            case 0x0a:
                out += QLatin1Char('n');
                break;
            case 0x0d:
                out += QLatin1Char('r');
                break;
            case 0x09:
                out += QLatin1Char('t');
                break;
            case 0x0b:
                out += QLatin1Char('v');
                break;
            default:
                out += c < 0x10000 ? QLatin1Char('u') + hex(c, 4) : QLatin1Char('U') + hex(c, 8);
        }
    }
    return out + quote;
}

QString GVariantText::printStringArray(const QStringList& entries)
{
    // An empty list has no element to show its type, so the type is written out.
    if (entries.isEmpty())
        return QStringLiteral("@as []");
    QStringList quoted;
    for (const QString& entry : entries)
        quoted << printString(entry);
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

std::optional<QString> GVariantText::parseString(const QString& text)
{
    qsizetype at = 0;
    skipBlanks(text, at);
    std::optional<QString> out = readQuoted(text, at);
    skipBlanks(text, at);
    // Anything after the closing quote refuses the whole input. A failed read that happens to stop
    // at the end passes this test, but is then returned as the empty optional it already is.
    if (at != text.size())
        return std::nullopt;
    return out;
}

std::optional<QStringList> GVariantText::parseStringArray(const QString& text)
{
    qsizetype at = 0;
    skipBlanks(text, at);
    // The blanks after the type are optional, so "@as[]" and "@as []" read alike.
    if (QStringView(text).mid(at).startsWith(QLatin1String("@as"))) {
        at += 3;
        skipBlanks(text, at);
    }
    if (at >= text.size() || text[at] != QLatin1Char('['))
        return std::nullopt;
    ++at;
    QStringList out;
    skipBlanks(text, at);
    // The empty list is settled before the loop, which demands an entry on every round; that is
    // why a trailing comma, as in ['a',], is refused.
    if (at < text.size() && text[at] == QLatin1Char(']')) {
        ++at;
    } else {
        for (;;) {
            skipBlanks(text, at);
            const std::optional<QString> entry = readQuoted(text, at);
            if (!entry)
                return std::nullopt;
            out << *entry;
            skipBlanks(text, at);
            if (at < text.size() && text[at] == QLatin1Char(',')) {
                ++at;
                continue;
            }
            if (at < text.size() && text[at] == QLatin1Char(']')) {
                ++at;
                break;
            }
            return std::nullopt;
        }
    }
    skipBlanks(text, at);
    if (at != text.size())
        return std::nullopt;
    return out;
}
