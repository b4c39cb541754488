#include "stores/setting_manager.h"

#include <qcoro/qcorosignal.h>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <nlohmann/json.hpp>

#include "foundation/clock.h"
#include "foundation/file_utils.h"
#include "foundation/json_record.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "i18n/app_locale.h"
#include "i18n/locale_settings.h"

namespace {

// Tells waiting savers that a write has ended.
class SaveNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void runFinished();
};

struct SaveState {
    bool saving = false;
    bool pending = false;
    quint64 runsStarted = 0;
    quint64 runsFinished = 0;
    SettingManager::Writer writer;
};

SaveState& saveState()
{
    static SaveState state;
    return state;
}

SaveNotifier& notifier()
{
    static SaveNotifier n;
    return n;
}

SettingConfig& theConfig()
{
    static SettingConfig config;
    return config;
}

QCoro::Task<std::optional<QString>> writeToFile(QString path, Json json)
{
    co_return FileUtils::writeJsonStore(path, json);
}

// A file that failed to read part-way is about to be replaced by what could be read; keep the
// user's original beside it.
void keepBrokenCopy(const QString& path)
{
    const QString copy = path + QStringLiteral(".broken.") +
                         Clock::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (!QFile::copy(path, copy)) {
        Log::w(QStringLiteral("SettingManager.load could not keep a copy of ") + path);
        return;
    }
    QFile::setPermissions(copy, FileUtils::kOwnerOnly);
    Log::w(QStringLiteral("SettingManager.load kept the unreadable file as ") + copy);
}

// Reads the file; answers the fault, if any.
std::optional<QString> readFile(const QString& path, SettingConfig& config)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileUtils::ioErrorText(QStringLiteral("open"), file);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return FileUtils::ioErrorText(QStringLiteral("read"), file);
    if (bytes.isEmpty())
        return std::nullopt;
    if (!FileUtils::decodeUtf8Strict(bytes))
        return QStringLiteral("the file is not valid UTF-8");
    QString parseError;
    const std::optional<Json> json = JsonUtils::parse(bytes, &parseError);
    if (!json)
        return parseError;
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
    const QString path = PathUtils::settingFilePath();
    if (!QFileInfo::exists(path))
        return;
    SettingConfig& config = theConfig();
    std::optional<QString> error;
    try {
        error = readFile(path, config);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (error) {
        Log::w(QStringLiteral("SettingManager.load exception ") + path + QLatin1Char(' ') + *error);
        keepBrokenCopy(path);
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
        const AppLocaleUtils& utils = AppLocaleUtils::instance();
        candidate = languageTag(utils.findDeviceLocale(AppLocaleUtils::deviceLocale()));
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
    SaveState& state = saveState();
    if (state.saving) {
        // The running write began before this call; the state of now needs the next one.
        state.pending = true;
        const quint64 needed = state.runsStarted + 1;
        while (state.saving && state.runsFinished < needed)
            co_await qCoro(&notifier(), &SaveNotifier::runFinished);
        co_return;
    }
    co_await runSaves();
}

QCoro::Task<> SettingManager::runSaves()
{
    SaveState& state = saveState();
    state.saving = true;
    do {
        state.pending = false;
        ++state.runsStarted;
        const QString path = PathUtils::settingFilePath();
        std::optional<QString> error;
        try {
            const Json json = theConfig().toJson();
            const Writer writer = state.writer ? state.writer : Writer(&writeToFile);
            error = co_await writer(path, json);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        if (error)
            Log::w(QStringLiteral("SettingManager.save exception  ") + path + QLatin1Char(' ') + *error);
        ++state.runsFinished;
    } while (state.pending);
    state.saving = false;
    Q_EMIT notifier().runFinished();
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
    SaveState& state = saveState();
    state = SaveState{};
    theConfig() = SettingConfig();
}

#include "setting_manager.moc"
