#pragma once

#include <qcoro/qcorotask.h>

#include "foundation/event_registry.h"
#include "foundation/return_result.h"
#include "stores/remote_config.h"

struct AutoupdateItem;

// The fetches of the maker's "/config.json" and "/autoupdate.json".
class AutoupdateUtils {
public:
    // The windows entries of the update list, in list order; `sign` adds the signed device query.
    // An empty body or one that is no array gives an empty list.
    static QCoro::Task<ReturnResult<QList<AutoupdateItem>>> getAutoupdate(bool sign, bool onlyProxy);
    // Through the core's forwarding port only when `onlyProxy`; otherwise through the direct port, then
    // the forwarding one while the core is connected, and directly while it is not. The value is a new
    // record read from the whole document: a reply that is empty, no JSON object, or holds a value of
    // the wrong kind is an error, so a broken document never replaces a good configuration.
    static QCoro::Task<ReturnResult<RemoteConfig>> getRemoteConfig(bool onlyProxy);
};

// Keeps the remote configuration current: loads the file at start, then fetches on the triggers of
// `RemoteCheck` (the first check 10 ms or 3 s after `init`, 3 s after a connect or a resume, every
// 1800 s) once its gate has passed: 3600 s after a success, 600 s after a failure.
class RemoteConfigUpdater {
public:
    static constexpr std::chrono::seconds kInterval{3600};

    // Loads "remote_config.json" and schedules the first check. The triggers are installed once;
    // calling it again only reloads the file and schedules one more check.
    static QCoro::Task<> init();
    // Called 300 ms after each successful fetch.
    static EventRegistry<>& onEventCheck();

    // One gated check.
    static QCoro::Task<> _check();

    static void resetForTest();
};
