#include "foundation/local_storage.h"

#include <QFile>
#include <QMap>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "foundation/file_utils.h"
#include "foundation/json_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"

namespace {

struct StorageState {
    bool loaded = false;
    QMap<QString, QString> map;
    QStringList order;  // keys in file order, so a save keeps the file's order
};

StorageState& storage()
{
    static StorageState s;
    return s;
}

void load()
{
    auto& s = storage();
    if (s.loaded)
        return;
    const QString path = PathUtils::storageFilePath();
    QFile f(path);
    if (!path.isEmpty() && f.exists()) {
        // An empty file (for example one cut short by a crash) is read again at the next query.
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QByteArray text = f.readAll();
        if (text.isEmpty())
            return;
        QString error;
        const auto json = JsonUtils::parse(text, &error);
        if (!json || !json->is_object()) {
            Log::w(QStringLiteral("LocalStorage.load exception ") +
                   (json ? QStringLiteral("not a JSON object") : error));
        } else {
            for (auto it = json->begin(); it != json->end(); ++it) {
                if (!it.value().is_string())
                    continue;
                const QString key = QString::fromStdString(it.key());
                if (!s.map.contains(key))
                    s.order << key;
                s.map.insert(key, QString::fromStdString(it.value().get<std::string>()));
            }
        }
    }
    s.loaded = true;
}

}  // namespace

std::optional<QString> LocalStorage::read(const QString& key)
{
    load();
    const auto& map = storage().map;
    const auto it = map.constFind(key);
    if (it == map.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> LocalStorage::write(const QString& key, const QString& value)
{
    load();
    auto& s = storage();
    if (!s.map.contains(key))
        s.order << key;
    s.map.insert(key, value);
    Json json = Json::object();
    for (const QString& k : std::as_const(s.order))
        json[k.toStdString()] = s.map.value(k);
    const QString path = PathUtils::storageFilePath();
    if (path.isEmpty())
        return QStringLiteral("LocalStorage.save failed: no profile directory");
    return FileUtils::writeJsonStore(path, json);
}

void LocalStorage::resetForTest()
{
    storage() = StorageState{};
}
