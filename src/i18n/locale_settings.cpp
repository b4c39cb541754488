#include "i18n/locale_settings.h"

#include <qcoro/qcorosignal.h>
#include <QObject>

#include "i18n/qt_translations.h"

// Wakes requests that wait for a language another request is loading.
class LocaleLoadNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void finished();
};

LocaleSettings& LocaleSettings::instance()
{
    static LocaleSettings settings;
    return settings;
}

LocaleSettings::LocaleSettings() : loadNotifier_(std::make_unique<LocaleLoadNotifier>())
{
    trees_[AppLocale::en] = buildTranslationsSync(AppLocale::en);
}

LocaleSettings::~LocaleSettings() = default;

std::shared_ptr<const Translations> LocaleSettings::translations() const
{
    if (auto tree = translationsOf(currentLocale()))
        return tree;
    return trees_.at(AppLocale::en);
}

std::shared_ptr<const Translations> LocaleSettings::translationsOf(AppLocale locale) const
{
    const auto it = trees_.find(locale);
    return it == trees_.end() ? nullptr : it->second;
}

QCoro::Task<AppLocale> LocaleSettings::useDeviceLocale()
{
    co_return co_await setLocale(AppLocaleUtils::findDeviceLocale(AppLocaleUtils::deviceLocale()));
}

QCoro::Task<AppLocale> LocaleSettings::setLocale(AppLocale locale)
{
    const quint64 request = ++lastRequest_;
    co_await loadLocale(locale);
    makeCurrent(locale, request);
    co_return currentLocale();
}

void LocaleSettings::makeCurrent(AppLocale locale, quint64 request)
{
    // A request overtaken by a later one while its table loaded must not undo the later choice.
    if (request == lastRequest_ && current_ != locale) {
        current_ = locale;
        QtTranslations::use(locale);
        localeStream_.fire(locale);
    }
    providers_.fire(translations());
}

QCoro::Task<> LocaleSettings::loadLocale(AppLocale locale)
{
    // A second request for a language being loaded waits for that load instead of loading it again,
    // so that it never announces a language whose texts are not there yet.
    while (!trees_.contains(locale) && loading_.contains(locale))
        co_await qCoro(loadNotifier_.get(), &LocaleLoadNotifier::finished);
    if (trees_.contains(locale))
        co_return;
    loading_.insert(locale);
    const int generation = generation_;
    auto tree = co_await buildTranslations(locale);
    if (generation != generation_)
        co_return;  // reset while loading
    trees_[locale] = std::move(tree);
    loading_.erase(locale);
    Q_EMIT loadNotifier_->finished();
}

void LocaleSettings::resetForTest()
{
    ++generation_;
    trees_.clear();
    trees_[AppLocale::en] = buildTranslationsSync(AppLocale::en);
    loading_.clear();
    current_.reset();
    QtTranslations::reset();
    localeStream_.clear();
    providers_.clear();
    Q_EMIT loadNotifier_->finished();
}

#include "locale_settings.moc"
