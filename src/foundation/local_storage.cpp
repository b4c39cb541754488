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

// A few keys of a few words each: a file far above this was not written by the program, and reading it
// whole would take the memory of the start.
constexpr qint64 kMaxStorageBytes = 4LL * 1024 * 1024;

struct StorageState {
    bool loaded = false;
    // Why the file was not read; it is then kept as it is and nothing is written over it.
    QString unread;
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
    if (!path.isEmpty() && QFile::exists(path)) {
        QByteArray text;
        if (const auto error = FileUtils::readCapped(path, kMaxStorageBytes, text)) {
            Log::w(QStringLiteral("LocalStorage.load exception ") + *error);
            s.unread = *error;
            s.loaded = true;
            return;
        }
        // An empty file (for example one cut short by a crash) is read again at the next query.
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
    // The value answers for this run, but a file that was not read is not replaced by these few keys.
    if (!s.unread.isEmpty())
        return PathUtils::storageFilePath() + QStringLiteral(" was not loaded (") + s.unread +
               QStringLiteral("); it is kept as it is and nothing is saved over it");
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
