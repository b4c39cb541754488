#pragma once

#include <qcoro/qcorotask.h>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/return_result.h"
#include "import/remote_content.h"
#include "stores/server_config.h"

// The store operation behind the add screens: download and convert the profile's link or content into
// `profile` (whose fields hold every option the user chose), store it, and tell the listeners.
class ProfileAdd {
public:
    using Adder = std::function<QCoro::Task<std::optional<ReturnResultError>>(
        ServerConfigGroupItemPtr profile, std::shared_ptr<RemoteContent> remoteContent)>;
    // Replaces the store road; tests install fakes.
    static inline Adder adder;

    static QCoro::Task<std::optional<ReturnResultError>> addRemoteConfig(
        ServerConfigGroupItemPtr profile, std::shared_ptr<RemoteContent> remoteContent);

    // Until the profile store has its own add: converts through the import entry, refuses a profile
    // without servers, appends it with a new id, saves the profile store and fires the profile-added
    // event 10 ms later. Updating a stored profile in place and keeping provider rules are not done.
    static QCoro::Task<std::optional<ReturnResultError>> interimAdd(
        ServerConfigGroupItemPtr profile, std::shared_ptr<RemoteContent> remoteContent);
};
