#include "foundation/emoji_utils.h"

#include <QHash>
#include <QRegularExpression>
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
    static const QRegularExpression code(QStringLiteral("/([\\w+-]+)/"));
    QString result = text;
    auto it = code.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        const auto found = lookup().emojiByName.constFind(match.captured(1));
        if (found != lookup().emojiByName.constEnd())
            result.replace(match.captured(0), *found);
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
