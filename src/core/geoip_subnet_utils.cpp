#include "core/geoip_subnet_utils.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <nlohmann/json.hpp>

#include "foundation/file_utils.h"
#include "foundation/path_utils.h"

namespace {

QHash<QString, QString>& table()
{
    static QHash<QString, QString> t;
    return t;
}

// The whole asset or nothing: a table built from half a file would answer some regions and silently
// miss others, which is harder to notice than an asset that does not load at all.
QHash<QString, QString> load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const std::optional<QString> text = FileUtils::decodeUtf8Strict(file.readAll());
    if (!text || text->isEmpty())
        return {};
    const std::optional<Json> parsed = JsonUtils::parse(*text);
    if (!parsed || !parsed->is_object())
        return {};
    QHash<QString, QString> loaded;
    for (const auto& [key, value] : parsed->items()) {
        if (!value.is_object())
            return {};
        const auto it = value.find("ipv4");
        if (it == value.end() || !it->is_string())
            return {};
        loaded.insert(JsonUtils::fromStd(key), it->get<QString>());
    }
    return loaded;
}

}  // namespace

QString GeoipSubnetUtils::assetPath()
{
    return QDir(PathUtils::assetsDir()).filePath(QStringLiteral("datas/geoip_subnets.json"));
}

std::optional<QString> GeoipSubnetUtils::subnet(const QString& regionCode)
{
    QHash<QString, QString>& t = table();
    // An empty table is tried again on every call: the asset may only have been unreadable for a moment.
    if (t.isEmpty())
        t = load(assetPath());
    const auto it = t.constFind(regionCode);
    if (it == t.constEnd())
        return std::nullopt;
    return *it;
}

void GeoipSubnetUtils::resetForTest()
{
    table().clear();
}
