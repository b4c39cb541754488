#include "ui/translation_provider.h"

#include "i18n/locale_settings.h"

TranslationProvider& TranslationProvider::instance()
{
    static TranslationProvider* provider = new TranslationProvider;
    return *provider;
}

void TranslationProvider::install()
{
    auto& provider = instance();
    auto& providers = LocaleSettings::instance().providers();
    if (provider.providerId_ != 0 && providers.contains(provider.providerId_))
        return;
    provider.current_ = LocaleSettings::instance().translations();
    provider.providerId_ = providers.add(
        [](std::shared_ptr<const Translations> tree) { instance().treeMadeCurrent(std::move(tree)); });
}

void TranslationProvider::treeMadeCurrent(std::shared_ptr<const Translations> tree)
{
    if (tree == current_)
        return;
    current_ = std::move(tree);
    Q_EMIT changed();
}
