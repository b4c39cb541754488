#pragma once

// Internal to the ServerManager sources.

#include "foundation/path_utils.h"
#include "stores/server_manager.h"
#include "stores/store_file.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <memory>

struct ServerManager::State {
    ServerConfig serverConfig;
    ServerUse use;
    DiversionGroupConfig diversionGroupConfig;

    std::unique_ptr<QTimer> subscriptionUpdateTimer;
    // Context of the one-shot delays: they outlive `uninit`, not a reset.
    std::unique_ptr<QObject> delayContext = std::make_unique<QObject>();
    bool stateListenerAdded = false;
    int stateListenerId = 0;
    int resumedListenerId = 0;

    // The diversion store's file is kept by `DiversionStore`.
    StoreFile profilesFile{&PathUtils::subscribeFilePath};
    StoreFile useFile{&PathUtils::subscribeUseFilePath};
    bool profileStoreRead = true;

    EventRegistry<ServerConfigGroupItemPtr> addConfigs;
    EventRegistry<QCoro::Task<>(const GroupList&)> updateConfigs;
    EventRegistry<const QString&, bool, bool> removeConfigs;
    EventRegistry<QCoro::Task<>(const QString&, bool)> enableConfigs;
    EventRegistry<const QString&> trafficReloadStart;
    EventRegistry<const QString&> trafficReloadEnd;
    EventRegistry<QCoro::Task<>()> reloadFromZip;
    EventRegistry<const GroupList&> latencyUpdate;
    EventRegistry<const QString&, const QString&, bool, bool> testOutboundLatency;
    EventRegistry<> latencyHistoryUpdated;

    // One latency test queued for start or running, keyed by server tag.
    struct TestOutboundPair {
        QString groupid;
        bool running = false;
    };
    QMap<QString, TestOutboundPair> testingOutboundServerLatency;
    QList<ServerConfigGroupItemPtr> latencyUpdatedConfigs;
    bool latencyHistoryBusy = false;
    OrderedIdSet remoteReloading;
    QSet<QString> remoteTrafficReloading;
    // Groups updated since the last profiles-updated event, one entry per id.
    QList<ServerConfigGroupItemPtr> updatedConfigs;
    bool subscriptionUpdating = false;
    // Ids removed while a download of theirs ran: its result must not bring the profile back.
    QSet<QString> removedWhileReloading;

    // A stored profile by id; never one of the pseudo-groups the lookups make up.
    ServerConfigGroupItemPtr storedGroup(const QString& groupId) const
    {
        for (const auto& group : serverConfig.items)
            if (group->groupid == groupId)
                return group;
        return nullptr;
    }

    ServerConfigGroupItemPtr byCurrentGroup;
    ServerConfigGroupItemPtr urltestGroup;
    ServerConfigGroupItemPtr directGroup;
    ServerConfigGroupItemPtr blockGroup;
    ProxyConfigPtr bycurrent;
    ProxyConfigPtr direct;
    ProxyConfigPtr block;
    ProxyConfigPtr none;
};
