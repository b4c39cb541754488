#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <concepts>
#include <initializer_list>
#include <memory>
#include <optional>

// One argument of a text with parameters, in its text form (numbers in decimal).
class TextArg {
public:
    TextArg(const QString& text) : text_(text) {}
    TextArg(const char* text) : text_(QString::fromUtf8(text)) {}
    // Characters would print as their code, so only whole numbers are taken as numbers.
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
             !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>)
        TextArg(T value)
        : text_(QString::number(value))
    {
    }
    TextArg(double value);
    TextArg(bool) = delete;

    const QString& text() const { return text_; }

private:
    QString text_;
};

// A key of the catalogue: its path and its parameter names ("p0,p"), in the English table's order.
struct TextKeySpec {
    const char* path;
    const char* params;
};

namespace TextCatalog {
extern const int keyCount;
extern const TextKeySpec keys[];

// Index of a key path in the catalogue, -1 when there is no such key.
int indexOf(const QString& path);
// Parameter names of a key in the order its accessor takes them.
QStringList paramNames(int key);
}  // namespace TextCatalog

// One piece of a text template: literal text, a parameter by name or a link to another key's text.
struct TextTemplatePiece {
    enum class Kind { literal, param, link };
    Kind kind;
    QString value;

    bool operator==(const TextTemplatePiece&) const = default;
};

// Template syntax of the language tables: {name} is a parameter, {@key.path} the current text of
// another key of the same language, {{ and }} are literal braces. Answers nothing (and the reason)
// for a malformed template.
std::optional<QList<TextTemplatePiece>> parseTextTemplate(const QString& text, QString* error = nullptr);

// The texts of one language, compiled for reading: links point at key indices, parameters at
// argument positions. Immutable once built, so it may be built on a worker and shared between trees.
class TextTable {
public:
    // The English table, compiled in; built on first use.
    static std::shared_ptr<const TextTable> english();

    // Builds a table from a language file's content. A key that is missing, malformed, names a
    // parameter the English text lacks or links to an unknown key keeps the English template (its
    // links still read this language); each such key is reported in `problems`. Answers nothing when
    // the content is not a JSON object of texts.
    static std::shared_ptr<const TextTable> fromJson(const QByteArray& content, const TextTable* english,
                                                     QStringList* problems = nullptr);

    // A plain or linked text. An index out of range gives an empty text.
    QString text(int key) const;
    // A text with parameters; `args` in the order of TextCatalog::paramNames(key).
    QString format(int key, std::initializer_list<QString> args) const;
    QString format(int key, const QStringList& args) const;

private:
    struct Piece {
        TextTemplatePiece::Kind kind;
        QString literal;
        int index = -1;  // key for a link, argument position for a parameter
    };
    struct Entry {
        QList<Piece> pieces;
        QList<TextTemplatePiece> source;
        bool fromEnglish = false;  // this language lacks the key, or got it wrong
    };

    // Linked texts take no parameters, so each is composed once per call and then reused: a table
    // whose keys link to the same key many times stays linear in the number of keys.
    using LinkCache = QHash<int, QString>;
    QString compose(int key, const QString* args, qsizetype argCount, int depth, LinkCache& cache) const;
    QString linked(int key, int depth, LinkCache& cache) const;
    void breakLinkCycles(const TextTable* english, QStringList* problems);

    QList<Entry> entries_;
};
