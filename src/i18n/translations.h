#pragma once

#include <qcoro/qcorotask.h>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <variant>

#include "i18n/app_locale.h"
#include "i18n/text_table.h"
#include "i18n/translations_tree.g.h"

// A text with parameters, as a key-path lookup answers it: call it with every parameter by name.
class TextFunction {
public:
    TextFunction(std::shared_ptr<const TextTable> table, int key) : table_(std::move(table)), key_(key) {}

    QStringList parameterNames() const { return TextCatalog::paramNames(key_); }
    // Every parameter is required: answers nothing when one is missing. Values go in as their text.
    std::optional<QString> operator()(const QVariantMap& args) const;

private:
    std::shared_ptr<const TextTable> table_;
    int key_;
};

// What a key path holds: nothing, a text (plain or linked) or a function (a text with parameters).
using TextValue = std::variant<std::monostate, QString, TextFunction>;

// The text tree of one language: the sections as members (`t.meta.tips()`, `t.main.tray.menuOpen()`),
// the root keys as functions (`t.routeFinal()`), texts with parameters called with their arguments by
// name (`t.meta.updateFailed({.p = error})`). Linked texts are composed from this tree's own texts at
// each read.
class Translations : public TranslationsTree {
public:
    Translations(AppLocale locale, std::shared_ptr<const TextTable> table);

    AppLocale locale() const { return locale_; }

    // The value at a key path ("meta.add", "main.tray.menuOpen", "locales.zh-CN", "routeFinal"); nothing
    // for a section alone or an unknown path.
    TextValue operator[](const QString& keyPath) const;

    // This language's text of the key whose text in `from` is `text`: a text read from one tree, shown
    // in another language. `text` itself when no plain key of `from` reads so (a fixed text, or one
    // whose parameters were filled in).
    QString retranslated(const QString& text, const Translations& from) const;

    // Every language's own name by tag; the same in every language, a fresh list on each read.
    LocaleNames locales() const { return AppLocaleUtils::localeNames(); }

    // Language tables other than English are read from here (default: the compiled-in ones).
    static void setTableDirForTest(const QString& dir);
    // Forgets every table loaded so far, English excepted.
    static void resetTablesForTest();

private:
    std::shared_ptr<const TextTable> table_;
    AppLocale locale_;
};

// A new tree of a language, loading its table first when it is not loaded yet (off the event loop).
// A language without a table, or with an unreadable one, gets the English texts.
QCoro::Task<std::shared_ptr<const Translations>> buildTranslations(AppLocale locale);
// A new tree at once; nothing for a language other than English whose table is not loaded yet.
std::shared_ptr<const Translations> buildTranslationsSync(AppLocale locale);
