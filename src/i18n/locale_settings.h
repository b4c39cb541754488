#pragma once

#include <qcoro/qcorotask.h>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "foundation/event_registry.h"
#include "i18n/app_locale.h"
#include "i18n/translations.h"

class LocaleLoadNotifier;

// The program's choice of language. Only English is built at first; another language's table is
// loaded when it is first made current and kept from then on.
class LocaleSettings {
public:
    static LocaleSettings& instance();

    // Makes the language that fits the device's preferred locale current and answers it.
    QCoro::Task<AppLocale> useDeviceLocale();
    // Loads the language when needed, makes it current and redraws every text provider. Answers the
    // current language afterwards: a later call that finished first keeps its language.
    QCoro::Task<AppLocale> setLocale(AppLocale locale);

    // English until a language has been made current.
    AppLocale currentLocale() const { return current_.value_or(AppLocale::en); }
    // The current language's tree, or the English one while that language is not built yet. Texts
    // read from it are taken at the moment of reading.
    std::shared_ptr<const Translations> translations() const;
    // A built tree, or nothing.
    std::shared_ptr<const Translations> translationsOf(AppLocale locale) const;
    bool isLoading(AppLocale locale) const { return loading_.contains(locale); }

    // Receives the new language once per change of the current language; making the current
    // language current again sends nothing.
    EventRegistry<AppLocale>& getLocaleStream() { return localeStream_; }
    // The live text providers at the top of the window trees. Each receives the current tree every
    // time a language is made current, changed or not, and redraws when the tree differs from the
    // one it holds.
    EventRegistry<std::shared_ptr<const Translations>>& providers() { return providers_; }

    // Back to the state at creation: English only, no current language, no listeners.
    void resetForTest();

private:
    LocaleSettings();
    ~LocaleSettings();
    QCoro::Task<> loadLocale(AppLocale locale);
    void makeCurrent(AppLocale locale, quint64 request);

    std::map<AppLocale, std::shared_ptr<const Translations>> trees_;
    std::set<AppLocale> loading_;
    std::optional<AppLocale> current_;
    quint64 lastRequest_ = 0;
    int generation_ = 0;
    std::unique_ptr<LocaleLoadNotifier> loadNotifier_;
    EventRegistry<AppLocale> localeStream_;
    EventRegistry<std::shared_ptr<const Translations>> providers_;
};
