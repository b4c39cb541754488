/*
 * Turns a language's JSON texts into tables read by key index. While building, parseTextTemplate
 * splits each text into pieces, fromJson checks them against the catalogue, falls back to the
 * English template where a check fails and turns names into indices, and breakLinkCycles then
 * removes circular links. While reading, compose joins the pieces and hands links to linked, which
 * calls compose again for the target. Entries, link indices and argument positions all follow the
 * catalogue's order, so one key index fits every table.
 */
#include "i18n/text_table.h"

#include <QFile>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <nlohmann/json.hpp>

#include "foundation/json_utils.h"
#include "foundation/log.h"

namespace {

// Deeper than any real chain of links; only a broken table could get here.
constexpr int kMaxLinkDepth = 32;
// Far longer than any real text. A broken table could still double its text at every level of
// links, so a linked text is cut here rather than grow without bound.
constexpr qsizetype kMaxLinkedTextLength = 1 << 16;

bool isIdentifier(QStringView s)
{
    if (s.isEmpty() || !(s[0].isLetter() && s[0].unicode() < 128))
        return false;
    for (QChar c : s)
        if (c.unicode() >= 128 || !(c.isLetterOrNumber()))
            return false;
    return true;
}

bool isKeyPath(QStringView s)
{
    // Empty parts are refused, so "a..b" is no path. Unlike a parameter name, a part may contain
    // an underscore or start with a digit.
    if (s.isEmpty())
        return false;
    for (QStringView part : s.split(u'.')) {
        if (part.isEmpty())
            return false;
        for (QChar c : part)
            if (c.unicode() >= 128 || !(c.isLetterOrNumber() || c == u'_'))
                return false;
    }
    return true;
}

}  // namespace

// Uses the shortest digits that read back as the same double, so 0.1 gives "0.1" without rounding
// noise.
TextArg::TextArg(double value) : text_(QString::number(value, 'g', QLocale::FloatingPointShortest))
{
}

namespace TextCatalog {

int indexOf(const QString& path)
{
    static const QHash<QString, int> index = [] {
        QHash<QString, int> out;
        out.reserve(keyCount);
        for (int i = 0; i < keyCount; ++i)
            out.insert(QString::fromUtf8(keys[i].path), i);
        return out;
    }();
    return index.value(path, -1);
}

QStringList paramNames(int key)
{
    // Splitting an empty list would give one empty name instead of none, and fromJson would then
    // demand a parameter from every plain text.
    if (key < 0 || key >= keyCount || !*keys[key].params)
        return {};
    return QString::fromUtf8(keys[key].params).split(u',');
}

}  // namespace TextCatalog

std::optional<QList<TextTemplatePiece>> parseTextTemplate(const QString& text, QString* error)
{
    using Kind = TextTemplatePiece::Kind;
    QList<TextTemplatePiece> pieces;
    QString literal;
    auto fail = [&](const QString& why) -> std::optional<QList<TextTemplatePiece>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        // Doubled braces are tested before single ones: "{{{p}}}" gives a literal "{", the
        // parameter p and a literal "}".
        const bool doubled = i + 1 < text.size() && text[i + 1] == c;
        if ((c == u'{' || c == u'}') && doubled) {
            literal += c;
            i += 2;
            continue;
        }
        if (c == u'}')
            return fail(QStringLiteral("lone '}' at %1").arg(i));
        if (c != u'{') {
            literal += c;
            ++i;
            continue;
        }
        const qsizetype end = text.indexOf(u'}', i);
        if (end < 0)
            return fail(QStringLiteral("unclosed '{' at %1").arg(i));
        const QString body = text.mid(i + 1, end - i - 1);
        TextTemplatePiece piece;
        if (body.startsWith(u'@') && isKeyPath(QStringView(body).mid(1)))
            piece = {Kind::link, body.mid(1)};
        else if (isIdentifier(body))
            piece = {Kind::param, body};
        else
            return fail(QStringLiteral("bad placeholder '{%1}'").arg(body));
        // The collected literal goes in before the placeholder to keep the text's order; "{p}"
        // alone produces no empty literal piece.
        if (!literal.isEmpty()) {
            pieces.append({Kind::literal, literal});
            literal.clear();
        }
        pieces.append(piece);
        i = end + 1;
    }
    if (!literal.isEmpty())
        pieces.append({Kind::literal, literal});
    return pieces;
}

std::shared_ptr<const TextTable> TextTable::english()
{
    static const std::shared_ptr<const TextTable> table = [] {
        QFile file(QStringLiteral(":/i18n/strings_en.json"));
        QByteArray content;
        if (file.open(QIODevice::ReadOnly))
            content = file.readAll();
        // There is no table to fall back on here, so a key that fails its checks gets no pieces
        // and reads as an empty text.
        auto built = fromJson(content, nullptr);
        if (!built) {
            // The table is generated into the build; this only happens when the resource is not linked.
            Log::w(QStringLiteral("The English text table is missing; texts will be empty."));
            return fromJson("{}", nullptr);
        }
        return built;
    }();
    return table;
}

std::shared_ptr<const TextTable> TextTable::fromJson(const QByteArray& content, const TextTable* english,
                                                     QStringList* problems)
{
    using Kind = TextTemplatePiece::Kind;
    const auto parsed = JsonUtils::parse(content);
    if (!parsed || !parsed->is_object())
        return nullptr;
    auto report = [problems](const QString& text) {
        if (problems)
            problems->append(text);
    };

    // The values point into `parsed`, which has to stay alive and unchanged until the loop over
    // the keys is done.
    QHash<QString, const Json*> values;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        const QString path = QString::fromStdString(it.key());
        if (TextCatalog::indexOf(path) < 0)
            report(QStringLiteral("%1: unknown key").arg(path));
        else
            values.insert(path, &it.value());
    }

    auto table = std::make_shared<TextTable>();
    table->entries_.resize(TextCatalog::keyCount);
    for (int key = 0; key < TextCatalog::keyCount; ++key) {
        const QString path = QString::fromUtf8(TextCatalog::keys[key].path);
        const QStringList params = TextCatalog::paramNames(key);
        std::optional<QList<TextTemplatePiece>> source;
        QString why;
        if (const Json* value = values.value(path)) {
            if (value->is_string()) {
                source = parseTextTemplate(QString::fromStdString(value->get<std::string>()), &why);
                if (source) {
                    QSet<QString> seen;
                    for (const auto& piece : *source) {
                        if (piece.kind == Kind::param) {
                            seen.insert(piece.value);
                            if (!params.contains(piece.value))
                                why = QStringLiteral("unknown parameter '%1'").arg(piece.value);
                        } else if (piece.kind == Kind::link) {
                            const int target = TextCatalog::indexOf(piece.value);
                            // linked() composes its target without arguments, so a target that
                            // takes parameters would lose them; such a link counts as bad.
                            if (target < 0 || !TextCatalog::paramNames(target).isEmpty())
                                why = QStringLiteral("bad link '%1'").arg(piece.value);
                        }
                    }
                    // Every name seen is known at this point, so comparing the counts is enough to
                    // find a missing one. With parameters "p0,p", the text "{p0} {p0}" has one
                    // distinct name against two and is rejected, while repeating a name beside the
                    // other is fine.
                    if (why.isEmpty() && seen.size() != params.size())
                        why = QStringLiteral("parameters differ from {%1}")
                                  .arg(params.join(QStringLiteral("}, {")));
                    if (!why.isEmpty())
                        source.reset();
                }
            } else {
                why = QStringLiteral("not a text");
            }
        } else {
            why = QStringLiteral("missing");
        }
        Entry& entry = table->entries_[key];
        if (source) {
            entry.source = *source;
        } else {
            report(QStringLiteral("%1: %2").arg(path, why));
            // The English template is taken in source form and compiled below like a translated
            // one. Without an English table the entry stays empty but is still marked as not
            // translated.
            if (english)
                entry.source = english->entries_[key].source;
            entry.fromEnglish = true;
        }
        for (const auto& piece : entry.source) {
            Piece compiled{piece.kind, {}, -1};
            if (piece.kind == Kind::literal)
                compiled.literal = piece.value;
            else if (piece.kind == Kind::link)
                compiled.index = TextCatalog::indexOf(piece.value);
            else
                compiled.index = int(params.indexOf(piece.value));
            entry.pieces.append(compiled);
        }
    }
    // Links may point at keys later in the catalogue, so circles can only be searched once all
    // entries are compiled.
    table->breakLinkCycles(english, problems);
    return table;
}

void TextTable::breakLinkCycles(const TextTable* english, QStringList* problems)
{
    // A translation may link in a circle, alone or together with English keys it lacks. Each round
    // finds one circle and gives one of its translated keys back to English, which has none.
    for (;;) {
        // Rebuilt each round, because replacing an entry changes which links exist and the
        // previous walk stopped halfway.
        QList<int> state(entries_.size(), 0);  // 0 new, 1 on the current path, 2 done
        QList<int> path;
        int victim = -1;
        std::function<bool(int)> visit = [&](int key) {
            if (state[key] == 2)
                return false;
            if (state[key] == 1) {
                // The circle is the part of the path from the repeated key onwards. With path 3,
                // 7, 9 and a link from 9 back to 7, key 3 only leads into it. The last translated
                // key of the circle is chosen, or its first key, 7, when none is translated.
                for (qsizetype i = path.indexOf(key); i < path.size(); ++i)
                    if (!entries_[path[i]].fromEnglish || victim < 0)
                        victim = path[i];
                return true;
            }
            state[key] = 1;
            path.append(key);
            for (const Piece& piece : entries_[key].pieces)
                if (piece.kind == TextTemplatePiece::Kind::link && piece.index >= 0 && visit(piece.index))
                    return true;
            path.removeLast();
            state[key] = 2;
            return false;
        };
        for (int key = 0; key < entries_.size() && victim < 0; ++key)
            visit(key);
        if (victim < 0)
            return;
        if (problems)
            problems->append(QStringLiteral("%1: links go round in a circle")
                                 .arg(QString::fromUtf8(TextCatalog::keys[victim].path)));
        Entry& entry = entries_[victim];
        const bool wasEnglish = entry.fromEnglish;
        // An entry that already held English, or has no English table behind it, is emptied and so
        // can link to nothing. Each round therefore turns a translated entry into English or
        // empties one, which makes the outer loop end.
        entry = english && !wasEnglish ? english->entries_[victim] : Entry{};
        // The copied entry carries the English table's own flag, usually false; without this line
        // a later round would take the key for a translated one.
        entry.fromEnglish = true;
    }
}

QString TextTable::text(int key) const
{
    LinkCache cache;
    return compose(key, nullptr, 0, 0, cache);
}

QString TextTable::format(int key, std::initializer_list<QString> args) const
{
    LinkCache cache;
    return compose(key, args.begin(), qsizetype(args.size()), 0, cache);
}

QString TextTable::format(int key, const QStringList& args) const
{
    LinkCache cache;
    return compose(key, args.constData(), args.size(), 0, cache);
}

QString TextTable::linked(int key, int depth, LinkCache& cache) const
{
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    QString out = compose(key, nullptr, 0, depth, cache);
    // Cut before caching, so each reuse has the same bounded length. The outer text is not cut:
    // two links can still add up to 131072 characters.
    if (out.size() > kMaxLinkedTextLength)
        out.truncate(kMaxLinkedTextLength);
    cache.insert(key, out);
    return out;
}

QString TextTable::compose(int key, const QString* args, qsizetype argCount, int depth,
                           LinkCache& cache) const
{
    // Each link adds one to the depth, so the key asked for is at 0 and a link at depth 33 adds
    // nothing, which also ends the recursion between compose and linked.
    if (key < 0 || key >= entries_.size() || depth > kMaxLinkDepth)
        return {};
    const QList<Piece>& pieces = entries_[key].pieces;
    if (pieces.size() == 1 && pieces[0].kind == TextTemplatePiece::Kind::literal)
        return pieces[0].literal;
    QString out;
    for (const Piece& piece : pieces) {
        switch (piece.kind) {
            case TextTemplatePiece::Kind::literal:
                out += piece.literal;
                break;
            case TextTemplatePiece::Kind::link:
                out += linked(piece.index, depth + 1, cache);
                break;
            case TextTemplatePiece::Kind::param:
                // A missing argument leaves a gap and a surplus one is ignored: "{p0} of {p}" with
                // parameters "p0,p" gives "3 of 10" for "3" and "10", but "3 of " for "3" alone.
                if (piece.index >= 0 && piece.index < argCount)
                    out += args[piece.index];
                break;
        }
    }
    return out;
}
