#pragma once

#include <QString>

#include "i18n/app_locale.h"

// Qt's own texts (the file dialogs, the standard buttons, the text fields' menus) in the program's
// language, from the translations Qt ships, where Qt has that language; English otherwise.
class QtTranslations {
public:
    // Replaces the Qt texts installed before by those of `locale`. Answers whether Qt has the language.
    static bool use(AppLocale locale);
    // The folder Qt's translation files are read from.
    static QString folder();
    // English again.
    static void reset();
};
