/*
 * Keeps at most one Qt translator installed: use() removes the previous one first, so when the
 * language is English, no application exists or no file loads, Qt shows its built-in English.
 */
#include "i18n/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>

namespace {

std::unique_ptr<QTranslator>& installed()
{
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

}  // namespace

QString QtTranslations::folder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool QtTranslations::use(AppLocale locale)
{
    reset();
    if (locale == AppLocale::en || !QCoreApplication::instance())
        return false;
    auto translator = std::make_unique<QTranslator>();
    // "zh-CN" finds "qtbase_zh_CN.qm", "pt" the Brazilian file Qt has for it.
    const QLocale qtLocale(languageTag(locale).replace(QLatin1Char('-'), QLatin1Char('_')));
    if (!translator->load(qtLocale, QStringLiteral("qtbase"), QStringLiteral("_"), folder()))
        return false;
    QCoreApplication::installTranslator(translator.get());
    // installTranslator takes no ownership, so the translator is kept here until reset() has taken
    // it out of the application again.
    installed() = std::move(translator);
    return true;
}

void QtTranslations::reset()
{
    if (!installed())
        return;
    QCoreApplication::removeTranslator(installed().get());
    installed().reset();
}
