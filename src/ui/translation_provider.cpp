#include "ui/translation_provider.h"

TranslationProvider& TranslationProvider::instance()
{
    static TranslationProvider* provider = new TranslationProvider;
    return *provider;
}

void TranslationProvider::install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // SEAM: subscribe to LocaleSettings' change notification here once the localization runtime is on
    // main; until then the language screen calls localeChanged() after switching.
}

void TranslationProvider::localeChanged()
{
    Q_EMIT changed();
}
