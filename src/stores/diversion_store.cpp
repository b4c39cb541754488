#include "stores/diversion_store.h"

#include "core/ruleset_codes_utils.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/file_utils.h"
#include "foundation/json_record.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "stores/diversion_group_config.h"
#include "stores/server_config.h"
#include "stores/store_file_aside.h"

#include <QFile>
#include <nlohmann/json.hpp>

namespace {

// Set when the last load stopped at a fault: the next save copies the file aside first.
bool& fileNeedsSetAside()
{
    static bool flag = false;
    return flag;
}

std::optional<QString> readFile(const QString& path, QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("read failed: ") + file.errorString();
    content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("read failed: ") + file.errorString();
    return std::nullopt;
}

void ensureCustomItem(DiversionGroupConfig& config)
{
    if (!config.hasCustomItem())
        config.items.prepend(DiversionGroupConfig::newCustomItem());
}

}  // namespace

void DiversionStore::renameOutdatedAdCodes(DiversionGroupConfig& config)
{
    const QSet<QString>& known = RulesetCodesUtils::siteCodesHashCode();
    for (const auto& item : config.items) {
        for (const auto& group : item->groups) {
            for (QString& entry : group->rule_set_build_in) {
                const QStringList parts = entry.split(QLatin1Char(':'));
                if (parts.size() != 2 || parts[0].trimmed() != QLatin1String("geosite"))
                    continue;
                const QString code = parts[1].trimmed();
                if (!code.endsWith(QLatin1String("-ads")) || known.contains(code))
                    continue;
                const QString renamed = QString(code).replace(QLatin1String("-ads"), QLatin1String("@ads"));
                if (known.contains(renamed))
                    entry = QStringLiteral("geosite:") + renamed;
            }
        }
    }
}

void DiversionStore::load(DiversionGroupConfig& config, const ServerConfig& profiles, bool profileStoreRead)
{
    const QString path = PathUtils::diversionGroupFilePath();
    if (path.isEmpty() || !QFile::exists(path)) {
        ensureCustomItem(config);
        return;
    }

    QByteArray content;
    std::optional<QString> error = readFile(path, content);
    if (!error && !content.isEmpty()) {
        QString parseError;
        const std::optional<Json> json = JsonUtils::parse(content, &parseError);
        if (!json)
            error = parseError;
        else
            error = JsonRecord::guard([&] { config.fromJson(*json); });
        if (!error)
            renameOutdatedAdCodes(config);
    }
    if (error) {
        // The text names a position and a kind only: the file holds the user's rules, domains and paths.
        Log::w(QStringLiteral("ServerManager.loadDiversionGroupConfig exception ") + path + QLatin1Char(' ') +
               *error + QStringLiteral(" (") + QString::number(content.size()) + QStringLiteral(" bytes)"));
        fileNeedsSetAside() = true;
    }

    if (!profileStoreRead)
        return;
    QSet<QString> profileIds;
    for (const auto& group : profiles.items)
        profileIds.insert(group->groupid);
    config.items.removeIf([&](const ServerDiversionGroupItemPtr& item) {
        return item->groupid != QLatin1String(DiversionGroupConfig::kCustomGroupId) &&
               !profileIds.contains(item->groupid);
    });
}

void DiversionStore::save(const DiversionGroupConfig& config)
{
    // Writes are synchronous on the one event loop, so two saves of this file cannot overlap and each
    // writes the state as it is when it runs.
    const QString path = PathUtils::diversionGroupFilePath();
    if (fileNeedsSetAside()) {
        const QString copy = StoreFileAside::copyAside(path);
        if (!copy.isEmpty())
            Log::w(QStringLiteral("ServerManager.saveDiversionGroupConfig kept the unreadable file as ") +
                   copy);
        fileNeedsSetAside() = false;
    }
    if (const auto error = FileUtils::writeJsonStore(path, config.toJson()))
        ErrorReporterUtils::tryReportNoSpace(*error);
}

void DiversionStore::resetForTest()
{
    fileNeedsSetAside() = false;
}
