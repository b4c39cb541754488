/*
 * Carries a language change from the localization runtime to the live screens. install() takes the
 * tree that is current and registers a callback; each later call of it sets the layout direction,
 * stores the new tree and emits changed().
 */
#include "ui/translation_provider.h"

#include <QGuiApplication>
#include <QLocale>

#include "i18n/app_locale.h"
#include "i18n/locale_settings.h"

namespace {

// Arabic, Persian and Urdu read right to left: the whole window mirrors with the language.
void followLanguageDirection()
{
    if (!qGuiApp)
        return;
    const Qt::LayoutDirection direction =
        QLocale(languageCode(LocaleSettings::instance().currentLocale())).textDirection();
    if (QGuiApplication::layoutDirection() != direction)
        QGuiApplication::setLayoutDirection(direction);
}

}  // namespace

TranslationProvider& TranslationProvider::instance()
{
    // Created on first use and never deleted, so the runtime's callback cannot meet a destroyed
    // provider at exit.
    static TranslationProvider* provider = new TranslationProvider;
    return *provider;
}

void TranslationProvider::install()
{
    auto& provider = instance();
    auto& providers = LocaleSettings::instance().providers();
    // Registers again if the runtime no longer holds the id.
    if (provider.providerId_ != 0 && providers.contains(provider.providerId_))
        return;
    provider.current_ = LocaleSettings::instance().translations();
    followLanguageDirection();
    provider.providerId_ = providers.add(
        [](std::shared_ptr<const Translations> tree) { instance().treeMadeCurrent(std::move(tree)); });
}

void TranslationProvider::treeMadeCurrent(std::shared_ptr<const Translations> tree)
{
    followLanguageDirection();
    if (tree == current_)
        return;
    // Stored before the signal, so a listener that reads current() gets the new tree.
    current_ = std::move(tree);
    Q_EMIT changed();
}
