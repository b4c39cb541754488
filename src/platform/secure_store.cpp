#include "platform/secure_store.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <nlohmann/json.hpp>

#include "foundation/file_utils.h"
#include "foundation/json_utils.h"

namespace {

std::function<std::unique_ptr<SecureStore>()>& factory()
{
    static std::function<std::unique_ptr<SecureStore>()> f;
    return f;
}

// Reads the whole store. A missing file is an empty store; an unreadable or broken one is an error,
// so a write never replaces values it could not read.
std::optional<Json> load(const QString& path, QString* error)
{
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("no location for the secure store");
        return std::nullopt;
    }
    QFile f(path);
    if (!f.exists())
        return Json::object();
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    const QByteArray text = f.readAll();
    if (text.trimmed().isEmpty())
        return Json::object();
    QString parseError;
    auto json = JsonUtils::parse(text, &parseError);
    if (!json || !json->is_object()) {
        if (error)
            *error = QStringLiteral("secure store %1 is damaged: %2")
                         .arg(path, parseError.isEmpty() ? QStringLiteral("not an object") : parseError);
        return std::nullopt;
    }
    return json;
}

}  // namespace

std::unique_ptr<SecureStore> SecureStore::create()
{
    if (factory())
        return factory()();
    return std::make_unique<FileSecureStore>(FileSecureStore::defaultFilePath());
}

void SecureStore::setFactoryForTest(std::function<std::unique_ptr<SecureStore>()> f)
{
    factory() = std::move(f);
}

void SecureStore::resetForTest()
{
    factory() = nullptr;
}

FileSecureStore::FileSecureStore(QString filePath) : filePath_(std::move(filePath))
{
}

QString FileSecureStore::defaultFilePath()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/secure_store.json");
}

std::optional<QString> FileSecureStore::read(const QString& key, QString* error)
{
    auto json = load(filePath_, error);
    if (!json)
        return std::nullopt;
    return JsonUtils::optStr(*json, key.toUtf8().constData());
}

bool FileSecureStore::write(const QString& key, const QString& value, QString* error)
{
    auto json = load(filePath_, error);
    if (!json)
        return false;
    (*json)[key.toStdString()] = value;
    FileUtils::createDir(QFileInfo(filePath_).absolutePath());
    if (auto failure = FileUtils::writeJsonStore(filePath_, *json)) {
        if (error)
            *error = *failure;
        return false;
    }
    return true;
}
