#include "stores/setting_manager.h"

#include <QFileInfo>
#include <QHash>
#include <nlohmann/json.hpp>

#include "foundation/error_reporter_utils.h"
#include "foundation/json_record.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "i18n/app_locale.h"
#include "i18n/locale_settings.h"
#include "platform/keyring_secrets.h"
#include "platform/secure_store.h"
#include "stores/store_file.h"

namespace {

struct SaveState {
    StoreFile file{&PathUtils::settingFilePath};
    SettingManager::Writer writer;
    // What the secure store holds for each secret, as far as this run knows; a save writes only changes.
    QHash<QString, QString> storedSecrets;
    // A file that still held a secret: the next save writes it without.
    bool secretsMoved = false;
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

// The passwords among the settings. They live in the platform's secure store, never in the settings file,
// so no backup archive carries them: a restore elsewhere asks for them again.
struct SecretSetting {
    const char* section;
    const char* key;
    QString& (*value)(SettingConfig&);
};

const SecretSetting kSecretSettings[] = {
    {"webdav", "password", [](SettingConfig& c) -> QString& { return c.webdav.password; }},
    {"proxy", "socks_local_password",
     [](SettingConfig& c) -> QString& { return c.proxy.socks_local_password; }},
    {"proxy", "socks_password", [](SettingConfig& c) -> QString& { return c.proxy.socks_password; }},
};

QString secureKey(const SecretSetting& secret)
{
    return QStringLiteral("ZelvinSetting.%1.%2")
        .arg(QLatin1String(secret.section), QLatin1String(secret.key));
}

// A secret the file still holds (written before secrets moved out) goes to the secure store, and the next
// save leaves it out of the file; every other one comes from the secure store.
void takeSecrets(SettingConfig& config)
{
    const std::unique_ptr<SecureStore> store = SecureStore::create();
    SaveState& state = saveState();
    for (const SecretSetting& secret : kSecretSettings) {
        QString& value = secret.value(config);
        const QString key = secureKey(secret);
        QString error;
        if (!value.isEmpty()) {
            state.secretsMoved = true;
            if (store->write(key, value, &error))
                state.storedSecrets.insert(key, value);
            else
                Log::w(QStringLiteral("SettingManager.load exception cannot keep ") + key + QLatin1Char(' ') +
                       error);
            continue;
        }
        const std::optional<QString> stored = store->read(key, &error);
        if (!error.isEmpty())
            Log::w(QStringLiteral("SettingManager.load exception cannot read ") + key + QLatin1Char(' ') +
                   error);
        value = stored.value_or(QString());
        state.storedSecrets.insert(key, value);
    }
}

// Writes the secrets that changed since they were last stored and removes every secret from `json`.
void putSecretsAside(SettingConfig& config, Json& json)
{
    SaveState& state = saveState();
    std::unique_ptr<SecureStore> store;
    for (const SecretSetting& secret : kSecretSettings) {
        if (json.contains(secret.section) && json[secret.section].is_object())
            json[secret.section].erase(secret.key);
        const QString key = secureKey(secret);
        const QString& value = secret.value(config);
        if (state.storedSecrets.contains(key) && state.storedSecrets.value(key) == value)
            continue;
        if (!store)
            store = SecureStore::create();
        QString error;
        if (store->write(key, value, &error))
            state.storedSecrets.insert(key, value);
        else
            // Never the clear text in the file instead: the user types it again after a restart.
            Log::w(QStringLiteral("SettingManager.save exception cannot keep ") + key + QLatin1Char(' ') +
                   error);
    }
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

QStringList SettingManager::secretKeys()
{
    QStringList keys;
    for (const SecretSetting& secret : kSecretSettings)
        keys << secureKey(secret);
    return keys;
}

bool SettingManager::webdavPasswordUnavailable()
{
    const SettingConfigItemWebDev& webdav = getConfig().webdav;
    return !webdav.url.isEmpty() && !webdav.user.isEmpty() && webdav.password.isEmpty() &&
           KeyringSecrets::unavailable(secureKey(kSecretSettings[0]));
}

bool SettingManager::webdavPasswordKeptInFile()
{
    return KeyringSecrets::keptInFile(secureKey(kSecretSettings[0]));
}

bool SettingManager::sharePasswordUnavailable()
{
    const SettingConfigItemProxy& proxy = getConfig().proxy;
    return !proxy.socks_username.isEmpty() && proxy.socks_password.isEmpty() &&
           KeyringSecrets::unavailable(secureKey(kSecretSettings[2]));
}

QCoro::Task<> SettingManager::init(bool fromBackupRestore)
{
    Q_UNUSED(fromBackupRestore);
    load();
    const bool mustSave = co_await parseConfig();
    if (mustSave || saveState().secretsMoved)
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
    takeSecrets(config);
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
        Json json = theConfig().toJson();
        putSecretsAside(theConfig(), json);
        const Writer writer = state.writer ? state.writer : Writer(&writeToFile);
        error = co_await writer(path, json);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!error)
        state.secretsMoved = false;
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
