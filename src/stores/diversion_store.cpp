/*
 * Moves the diversion groups between memory and their JSON file. Loading runs in stages, each
 * depending on the one before: read, parse, fill the record, rename outdated codes; a failure at
 * one skips the rest and is logged. Items of vanished profiles are then removed. Loading and
 * saving share one StoreFile, which is how a damage mark set by the first reaches the second.
 */
#include "stores/diversion_store.h"

#include "foundation/error_reporter_utils.h"
#include "foundation/json_record.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "stores/diversion_group_config.h"
#include "stores/ruleset_codes_utils.h"
#include "stores/server_config.h"
#include "stores/store_file.h"

#include <QFile>
#include <nlohmann/json.hpp>

namespace {

void ensureCustomItem(DiversionGroupConfig& config)
{
    if (!config.hasCustomItem())
        config.items.prepend(DiversionGroupConfig::newCustomItem());
}

}  // namespace

StoreFile& DiversionStore::storeFile()
{
    static StoreFile file(&PathUtils::diversionGroupFilePath);
    return file;
}

// Entries are changed in place. "geosite:category-ads" yields the code "category-ads"; if that is
// unknown but "category@ads" is known, the entry becomes "geosite:category@ads". Where neither is
// known it stays as written, so no entry is lost.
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
    const QString path = storeFile().path();
    // A missing file is no error: the record gets its custom item, nothing is logged or marked,
    // and no items are removed.
    if (path.isEmpty() || !QFile::exists(path)) {
        ensureCustomItem(config);
        return;
    }

    QByteArray content;
    std::optional<Json> json;
    std::optional<QString> error = storeFile().readStore(content);
    if (!error)
        error = StoreFile::parseJson(content, json);
    if (!error && json) {
        // The guard hands a failed conversion back as an error text, so bad content ends in the
        // log below and does not stop loading.
        error = JsonRecord::guard([&] { config.fromJson(*json); });
        if (!error)
            renameOutdatedAdCodes(config);
    }
    if (error) {
        // The text names a position and a kind only: the file holds the user's rules, domains and paths.
        Log::w(QStringLiteral("ServerManager.loadDiversionGroupConfig exception ") + path + QLatin1Char(' ') +
               *error + QStringLiteral(" (") + QString::number(content.size()) + QStringLiteral(" bytes)"));
        if (!storeFile().held())
            storeFile().markDamaged();
    }

    if (!profileStoreRead)
        return;
    QSet<QString> profileIds;
    for (const auto& group : profiles.items)
        profileIds.insert(group->groupid);
    // The custom item belongs to no profile id in this comparison and is exempt; without that
    // exception the user's own rules could be removed here.
    config.items.removeIf([&](const ServerDiversionGroupItemPtr& item) {
        return item->groupid != QLatin1String(DiversionGroupConfig::kCustomGroupId) &&
               !profileIds.contains(item->groupid);
    });
}

void DiversionStore::save(const DiversionGroupConfig& config)
{
    // Writes are synchronous on the one event loop, so two saves of this file cannot overlap and each
    // writes the state as it is when it runs.
    if (const auto error =
            storeFile().write(config.toJson(), QStringLiteral("ServerManager.saveDiversionGroupConfig")))
        storeFile().reportFailure(*error);
}

// Assigns into the existing static object, so references obtained from storeFile() stay valid
// while its state starts over.
void DiversionStore::resetForTest()
{
    storeFile() = StoreFile(&PathUtils::diversionGroupFilePath);
}
