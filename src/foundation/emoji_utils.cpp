#include "foundation/emoji_utils.h"

#include <QHash>
#include <QTextBoundaryFinder>

#include "foundation/emoji_table.h"

namespace {

QString withoutVariationSelector(QString s)
{
    s.remove(QChar(0xFE0F));
    return s;
}

struct Lookup {
    QHash<QString, QString> emojiByName;
    QHash<QString, QString> nameByEmoji;  // keyed without U+FE0F
    qsizetype longestEmoji = 0;

    Lookup()
    {
        emojiByName.reserve(EmojiTable::kEntryCount);
        nameByEmoji.reserve(EmojiTable::kEntryCount);
        for (int i = 0; i < EmojiTable::kEntryCount; ++i) {
            const QString emoji = QString::fromUtf8(EmojiTable::kEntries[i].emoji);
            const QString name = QString::fromLatin1(EmojiTable::kEntries[i].name);
            emojiByName.insert(name, emoji);
            const QString key = withoutVariationSelector(emoji);
            if (!nameByEmoji.contains(key))
                nameByEmoji.insert(key, name);
        }
    }
};

const Lookup& lookup()
{
    static const Lookup table;
    return table;
}

}  // namespace

QString EmojiUtils::emojify(const QString& text)
{
    // A code is "/", one or more of A-Z, a-z, 0-9, "_", "+" and "-", and "/"; codes are found left to
    // right, each after the one before, and each known one replaces every copy of itself. Names of
    // every server of a large profile pass here, so it is a plain scan.
    const auto nameChar = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
               u == u'_' || u == u'+' || u == u'-';
    };
    QString result = text;
    const qsizetype n = text.size();
    for (qsizetype at = text.indexOf(u'/'); at >= 0;) {
        qsizetype end = at + 1;
        while (end < n && nameChar(text[end]))
            ++end;
        if (end == at + 1 || end == n || text[end] != u'/') {
            at = text.indexOf(u'/', at + 1);
            continue;
        }
        const auto found = lookup().emojiByName.constFind(text.mid(at + 1, end - at - 1));
        if (found != lookup().emojiByName.constEnd())
            result.replace(text.mid(at, end - at + 1), *found);
        at = end + 1 < n ? text.indexOf(u'/', end + 1) : -1;
    }
    return result;
}

QString EmojiUtils::unemojify(const QString& text)
{
    if (text.isEmpty())
        return text;
    QString out;
    out.reserve(text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        const QStringView piece = QStringView(text).mid(start, end - start);
        start = end;
        // Plain text is by far the most common; only clusters outside ASCII can be emoji.
        if (piece.size() == 1 && piece[0].unicode() < 0x80) {
            out += piece;
            continue;
        }
        const auto found = lookup().nameByEmoji.constFind(withoutVariationSelector(piece.toString()));
        if (found != lookup().nameByEmoji.constEnd())
            out += QLatin1Char('/') + *found + QLatin1Char('/');
        else
            out += piece;
    }
    return out;
}

QString EmojiUtils::countryCodeToEmoji(const QString& code)
{
    const QString upper = code.toUpper();
    if (upper.size() != 2)
        return code;
    QString out;
    for (QChar c : upper) {
        const char32_t point = char32_t(c.unicode()) + 127397;
        out += QString::fromUcs4(&point, 1);
    }
    return out;
}
