/*
 * Stores strings by key in one JSON file and keeps no copy in memory between calls. Each operation
 * loads the whole file; write() and remove() change the loaded object and save it whole, so the
 * other keys survive. A failed load ends the operation before anything is saved, and the reason
 * goes to `error`, which the helpers here accept as null.
 */
#include "platform/file_secure_store.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <nlohmann/json.hpp>

#include "foundation/file_utils.h"
#include "foundation/json_utils.h"

namespace {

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
    // A blank file counts as an empty store, not as a damaged one.
    if (text.trimmed().isEmpty())
        return Json::object();
    QString parseError;
    auto json = JsonUtils::parse(text, &parseError);
    // Valid JSON such as [1, 2] is refused too, since the callers look values up by key;
    // parseError is then empty and the message says "not an object".
    if (!json || !json->is_object()) {
        if (error)
            *error = QStringLiteral("secure store %1 is damaged: %2")
                         .arg(path, parseError.isEmpty() ? QStringLiteral("not an object") : parseError);
        return std::nullopt;
    }
    return json;
}

bool save(const QString& path, const Json& json, QString* error)
{
    // The folder may not exist before the first write. Its result is not used; writeJsonStore()
    // alone decides, returning a text only on failure.
    FileUtils::createDir(QFileInfo(path).absolutePath());
    if (auto failure = FileUtils::writeJsonStore(path, json)) {
        if (error)
            *error = *failure;
        return false;
    }
    return true;
}

}  // namespace

FileSecureStore::FileSecureStore(QString filePath) : filePath_(std::move(filePath))
{
}

QString FileSecureStore::defaultFilePath()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // An empty path makes load() report an error, where appending to an empty folder would name a
    // file in the root directory.
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/secure_store.json");
}

std::optional<QString> FileSecureStore::read(const QString& key, QString* error)
{
    auto json = load(filePath_, error);
    if (!json)
        return std::nullopt;
    // Looked up as UTF-8, the same form toStdString() gives the key in write().
    return JsonUtils::optStr(*json, key.toUtf8().constData());
}

bool FileSecureStore::write(const QString& key, const QString& value, QString* error)
{
    auto json = load(filePath_, error);
    if (!json)
        return false;
    (*json)[key.toStdString()] = value;
    return save(filePath_, *json, error);
}

bool FileSecureStore::remove(const QStringList& keys, QString* error)
{
    auto json = load(filePath_, error);
    if (!json)
        return false;
    // A key that is not there is passed over without an error, and the file is saved even if
    // nothing was removed.
    for (const QString& key : keys)
        json->erase(key.toStdString());
    return save(filePath_, *json, error);
}

std::optional<QList<std::pair<QString, QString>>> FileSecureStore::entries(QString* error)
{
    const auto json = load(filePath_, error);
    if (!json)
        return std::nullopt;
    QList<std::pair<QString, QString>> all;
    // Values that are not strings are skipped, because get<std::string>() would throw on them:
    // {"a": "1", "b": 2} lists only "a".
    for (auto item = json->begin(); item != json->end(); ++item)
        if (item->is_string())
            all.append(
                {QString::fromStdString(item.key()), QString::fromStdString(item->get<std::string>())});
    return all;
}
