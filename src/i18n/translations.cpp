#include "i18n/translations.h"

#include <qcoro/qcorofuture.h>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <map>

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

// Runs on a worker: reads and compiles one language's table.
std::shared_ptr<const TextTable> readTable(QString path, std::shared_ptr<const TextTable> english)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return english;  // not translated yet
    QStringList problems;
    auto table = TextTable::fromJson(file.readAll(), english.get(), &problems);
    if (!table) {
        qWarning("The text table %s cannot be read; its language shows the English texts.", qPrintable(path));
        return english;
    }
    if (!problems.isEmpty())
        qWarning("Text table %s: %d keys show the English text (first: %s)", qPrintable(path),
                 int(problems.size()), qPrintable(problems.first()));
    return table;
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
        auto table =
            co_await QtConcurrent::run(readTable, tablePath(tableDir(), locale), TextTable::english());
        // Another build of the same language may have finished while this one read; keep the first.
        tables.try_emplace(locale, std::move(table));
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
