/*
 * Adds a new profile: an installed adder takes over the whole job, otherwise the link or the
 * content passed in is converted into the profile, which is then appended, saved and announced. A
 * conversion error or a result without servers returns before the profile is appended.
 */
#include "screens/profiles/profile_add.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUuid>

#include "i18n/locale_settings.h"
#include "import/auto_conf.h"
#include "stores/diversion_group_config.h"
#include "stores/server_manager.h"

QCoro::Task<std::optional<ReturnResultError>> ProfileAdd::addRemoteConfig(
    ServerConfigGroupItemPtr profile, std::shared_ptr<RemoteContent> remoteContent)
{
    if (adder) {
        const auto added = co_await adder(profile, remoteContent);
        co_return added;
    }
    const auto added = co_await interimAdd(profile, remoteContent);
    co_return added;
}

QCoro::Task<std::optional<ReturnResultError>> ProfileAdd::interimAdd(
    ServerConfigGroupItemPtr profile, std::shared_ptr<RemoteContent> remoteContent)
{
    // An id the caller has already set is kept.
    if (profile->groupid.isEmpty())
        profile->groupid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QList<ServerDiversionGroupRuleSetItem> ruleSets;
    const QString link = profile->urlOrPath;
    const auto error =
        co_await AutoConfUtils::tryConvert(link, false, *profile, ruleSets, nullptr, remoteContent.get());
    if (error)
        co_return error;
    if (profile->servers.isEmpty())
        co_return makeError(LocaleSettings::instance().translations()->meta.profileAddNoServerAvaliable());
    ServerManager::getConfig().items.append(profile);
    co_await ServerManager::saveServerConfig();
    // The save has finished by the time this is queued, and the captured pointer keeps the profile
    // available until the event fires.
    QTimer::singleShot(10, QCoreApplication::instance(),
                       [profile] { ServerManager::onEventAddConfig().fire(profile); });
    co_return std::nullopt;
}
