#include "stores/setting_manager.h"

#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "foundation/error_reporter_utils.h"
#include "foundation/json_record.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "i18n/app_locale.h"
#include "i18n/locale_settings.h"
#include "stores/store_file.h"

namespace {

struct SaveState {
    StoreFile file{&PathUtils::settingFilePath};
    SettingManager::Writer writer;
};

SaveState& saveState()
{
    static SaveState state;
    return state;
}

SettingConfig& theConfig()
{
    static SettingConfig config;
    return config;
}

QCoro::Task<std::optional<QString>> writeToFile(QString, Json json)
{
    co_return saveState().file.write(json, QStringLiteral("SettingManager.save"));
}

// Reads the file; answers the fault, if any.
std::optional<QString> readFile(StoreFile& file, SettingConfig& config)
{
    std::optional<Json> json;
    if (auto error = file.readStoreJson(json))
        return error;
    if (!json)
        return std::nullopt;
    if (!json->is_object())
        return QStringLiteral("root: expected object, found %1").arg(QLatin1String(json->type_name()));
    return JsonRecord::guard([&] { config.fromJson(*json); });
}

}  // namespace

QCoro::Task<> SettingManager::init(bool fromBackupRestore)
{
    Q_UNUSED(fromBackupRestore);
    load();
    const bool mustSave = co_await parseConfig();
    if (mustSave)
        co_await save();
}

void SettingManager::load()
{
    const QString path = saveState().file.path();
    if (!QFileInfo::exists(path))
        return;
    SettingConfig& config = theConfig();
    std::optional<QString> error;
    try {
        error = readFile(saveState().file, config);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (error) {
        Log::w(QStringLiteral("SettingManager.load exception ") + path + QLatin1Char(' ') + *error);
        // What could be read replaces the file at the next save: keep the user's original beside it now.
        StoreFile& file = saveState().file;
        if (file.held())
            return;
        file.markDamaged();
        file.setAsideIfDamaged(QStringLiteral("SettingManager.load"));
        return;
    }
    SettingConfigItemUIScreen& screen = config.ui_screen;
    if (screen.background_image_type == QLatin1String("local") && !screen.background_image_local.isEmpty() &&
        !QFileInfo::exists(screen.background_image_local))
        screen.background_image_local.clear();
}

QCoro::Task<bool> SettingManager::parseConfig()
{
    SettingConfig& config = theConfig();
    bool answer = false;

    QString candidate;
    if (!config.language_tag.isEmpty()) {
        candidate =
            appLocaleFromLanguageTag(config.language_tag) ? config.language_tag : QStringLiteral("en");
    } else {
        // No language chosen yet: the one that best fits the device (a German device gets German).
        candidate = languageTag(AppLocaleUtils::findDeviceLocale(AppLocaleUtils::deviceLocale()));
    }
    if (candidate.isEmpty())
        candidate = QStringLiteral("en");

    if (const std::optional<AppLocale> locale = appLocaleFromLanguageTag(candidate)) {
        config.language_tag = candidate;
        LocaleSettings& locales = LocaleSettings::instance();
        if (locales.currentLocale() != *locale)
            co_await locales.setLocale(*locale);
        answer = true;
    }

    if (config.region_code.isEmpty()) {
        const QString country = AppLocaleUtils::deviceLocale().countryCode;
        config.region_code = country.isEmpty() ? QStringLiteral("US") : country;
        answer = true;
    }
    co_return answer;
}

QCoro::Task<> SettingManager::save()
{
    co_await saveState().file.save(&SettingManager::writeSettings);
}

void SettingManager::saveIfChanged(QString& setting, const QString& value)
{
    if (value.isEmpty() || value == setting)
        return;
    setting = value;
    save();
}

QCoro::Task<> SettingManager::writeSettings()
{
    SaveState& state = saveState();
    const QString path = state.file.path();
    std::optional<QString> error;
    try {
        const Json json = theConfig().toJson();
        const Writer writer = state.writer ? state.writer : Writer(&writeToFile);
        error = co_await writer(path, json);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (error) {
        Log::w(QStringLiteral("SettingManager.save exception  ") + path + QLatin1Char(' ') + *error);
        // A failed save loses every later change too: the user must hear of it.
        state.file.reportFailure(*error);
    }
}

void SettingManager::reset()
{
    theConfig().reset();
}

SettingConfig& SettingManager::getConfig()
{
    return theConfig();
}

void SettingManager::setWriterForTest(Writer writer)
{
    saveState().writer = std::move(writer);
}

void SettingManager::resetForTest()
{
    saveState() = SaveState{};
    theConfig() = SettingConfig();
}
