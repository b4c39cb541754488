#include "i18n/translations.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <map>
#include "foundation/log.h"

namespace {

QString& tableDir()
{
    static QString dir = QStringLiteral(":/i18n");
    return dir;
}

// Tables once loaded stay for the process; only the event loop's thread touches this map.
std::map<AppLocale, std::shared_ptr<const TextTable>>& loadedTables()
{
    static std::map<AppLocale, std::shared_ptr<const TextTable>> tables;
    return tables;
}

QString tablePath(const QString& dir, AppLocale locale)
{
    return dir + QStringLiteral("/strings_") + languageTag(locale).replace(u'-', u'_') +
           QStringLiteral(".json");
}

struct ReadTable {
    std::shared_ptr<const TextTable> table;
    QString warning;  // logged back on the event loop
};

// Runs on a worker: reads and compiles one language's table.
ReadTable readTable(QString path, std::shared_ptr<const TextTable> english)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {english, {}};  // not translated yet
    QStringList problems;
    auto table = TextTable::fromJson(file.readAll(), english.get(), &problems);
    if (!table)
        return {english,
                QStringLiteral("The text table %1 cannot be read; its language shows the English texts.")
                    .arg(path)};
    if (!problems.isEmpty())
        return {table, QStringLiteral("Text table %1: %2 keys show the English text (first: %3)")
                           .arg(path)
                           .arg(problems.size())
                           .arg(problems.first())};
    return {table, {}};
}

}  // namespace

std::optional<QString> TextFunction::operator()(const QVariantMap& args) const
{
    QStringList values;
    for (const QString& name : parameterNames()) {
        const auto it = args.constFind(name);
        if (it == args.constEnd())
            return std::nullopt;
        values.append(it->toString());
    }
    return table_->format(key_, values);
}

Translations::Translations(AppLocale locale, std::shared_ptr<const TextTable> table)
    : TranslationsTree(table.get()), table_(std::move(table)), locale_(locale)
{
}

QString Translations::retranslated(const QString& text, const Translations& from) const
{
    if (from.table_ == table_ || text.isEmpty())
        return text;
    for (int key = 0; key < TextCatalog::keyCount; ++key)
        if (TextCatalog::keys[key].params[0] == '\0' && from.table_->text(key) == text)
            return table_->text(key);
    return text;
}

TextValue Translations::operator[](const QString& keyPath) const
{
    static const QString localesPrefix = QStringLiteral("locales.");
    if (keyPath.startsWith(localesPrefix)) {
        const QString tag = keyPath.mid(localesPrefix.size());
        for (const auto& [key, name] : AppLocaleUtils::localeNames())
            if (key == tag)
                return name;
        return std::monostate{};
    }
    const int key = TextCatalog::indexOf(keyPath);
    if (key < 0)
        return std::monostate{};
    if (!TextCatalog::paramNames(key).isEmpty())
        return TextFunction(table_, key);
    return table_->text(key);
}

void Translations::setTableDirForTest(const QString& dir)
{
    tableDir() = dir.isEmpty() ? QStringLiteral(":/i18n") : dir;
}

void Translations::resetTablesForTest()
{
    loadedTables().clear();
}

QCoro::Task<std::shared_ptr<const Translations>> buildTranslations(AppLocale locale)
{
    if (locale == AppLocale::en)
        co_return std::make_shared<const Translations>(locale, TextTable::english());
    auto& tables = loadedTables();
    if (!tables.contains(locale)) {
        // A load always ends in a later turn of the event loop, never inside the call that asked for
        // it, however fast the worker reads: callers can rely on the order of their requests.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        auto read =
            co_await QtConcurrent::run(readTable, tablePath(tableDir(), locale), TextTable::english());
        if (!read.warning.isEmpty())
            Log::w(read.warning);
        // Another build of the same language may have finished while this one read; keep the first.
        tables.try_emplace(locale, std::move(read.table));
    }
    co_return std::make_shared<const Translations>(locale, tables.at(locale));
}

std::shared_ptr<const Translations> buildTranslationsSync(AppLocale locale)
{
    if (locale == AppLocale::en)
        return std::make_shared<const Translations>(locale, TextTable::english());
    const auto& tables = loadedTables();
    const auto it = tables.find(locale);
    if (it == tables.end())
        return nullptr;
    return std::make_shared<const Translations>(locale, it->second);
}
