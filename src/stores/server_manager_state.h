#pragma once

// Internal to the ServerManager sources.

#include "foundation/path_utils.h"
#include "stores/async_turn.h"
#include "stores/server_manager.h"
#include "stores/store_file.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <memory>
#include <optional>
#include <utility>

// The manager's state, one part per concern of its facade; `State` joins them so every source reaches
// a member by its own name.

// The three stores and their files.
struct ServerManagerStores {
    ServerConfig serverConfig;
    ServerUse use;
    DiversionGroupConfig diversionGroupConfig;

    // The diversion store's file is kept by `DiversionStore`.
    StoreFile profilesFile{&PathUtils::subscribeFilePath};
    StoreFile useFile{&PathUtils::subscribeUseFilePath};
    bool profileStoreRead = true;
    // Adds take turns from the size rule to the store in memory.
    std::shared_ptr<AsyncTurn> addTurn = AsyncTurn::create();

    // A stored profile by id; never one of the pseudo-groups the lookups make up.
    ServerConfigGroupItemPtr storedGroup(const QString& groupId) const
    {
        for (const auto& group : serverConfig.items)
            if (group->groupid == groupId)
                return group;
        return nullptr;
    }
};

// The listener registries of the facade.
struct ServerManagerEvents {
    using GroupList = ServerManager::GroupList;
    EventRegistry<ServerConfigGroupItemPtr> addConfigs;
    EventRegistry<QCoro::Task<>(const GroupList&)> updateConfigs;
    EventRegistry<const QString&, bool, bool> removeConfigs;
    EventRegistry<QCoro::Task<>(const QString&, bool)> enableConfigs;
    EventRegistry<const QString&> trafficReloadStart;
    EventRegistry<const QString&> trafficReloadEnd;
    EventRegistry<QCoro::Task<>()> reloadFromZip;
    EventRegistry<const GroupList&> latencyUpdate;
    EventRegistry<const QString&, const QString&, bool, bool> testOutboundLatency;
    EventRegistry<const QList<ProxyConfigPtr>&> latencyHistoryUpdated;
};

// Subscription updates, downloads and traffic fetches, and what triggers them.
struct ServerManagerUpdates {
    std::unique_ptr<QTimer> subscriptionUpdateTimer;
    // Context of the one-shot delays: they outlive `uninit`, not a reset.
    std::unique_ptr<QObject> delayContext = std::make_unique<QObject>();
    bool stateListenerAdded = false;
    int stateListenerId = 0;
    int resumedListenerId = 0;
    SubscriptionUpdateDelays delays;

    OrderedIdSet remoteReloading;
    QSet<QString> remoteTrafficReloading;
    // Groups updated since the last profiles-updated event, one entry per id.
    QList<ServerConfigGroupItemPtr> updatedConfigs;
    bool subscriptionUpdating = false;
    // Ids removed while a download of theirs ran: its result must not bring the profile back.
    QSet<QString> removedWhileReloading;
};

// The latency tests queued and running, and what they changed.
struct ServerManagerLatency {
    // One latency test queued for start or running, keyed by server tag.
    struct TestOutboundPair {
        QString groupid;
        bool running = false;
    };
    QMap<QString, TestOutboundPair> testingOutboundServerLatency;
    QList<ServerConfigGroupItemPtr> latencyUpdatedConfigs;
    bool latencyHistoryBusy = false;
    // A pass is posted for the next turn: the measurements that end before it share it.
    bool latencyPassPosted = false;
    // Passes inside their loop that starts measurements: one that ends at once ends inside it.
    int latencyPassesStarting = 0;
    // The last pass left queued tests whose servers the core does not have yet.
    bool latencyWaitsForCore = false;
    // The last history answer taken over, as its digest and the stores' shape then: the core answers
    // the same bytes while nothing is tested, and a pass over every server for them changes nothing.
    std::optional<std::pair<size_t, size_t>> latencyHistoryTaken;
};

// The pseudo-groups and pseudo-servers the lookups make up, made once.
struct ServerManagerPseudoServers {
    ServerConfigGroupItemPtr byCurrentGroup;
    ServerConfigGroupItemPtr urltestGroup;
    ServerConfigGroupItemPtr directGroup;
    ServerConfigGroupItemPtr blockGroup;
    ProxyConfigPtr bycurrent;
    ProxyConfigPtr direct;
    ProxyConfigPtr block;
    ProxyConfigPtr none;
};

struct ServerManager::State : ServerManagerStores,
                              ServerManagerEvents,
                              ServerManagerUpdates,
                              ServerManagerLatency,
                              ServerManagerPseudoServers {};
