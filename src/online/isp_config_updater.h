#pragma once

#include <qcoro/qcorotask.h>

#include "foundation/event_registry.h"
#include "foundation/return_result.h"
#include "stores/isp_config.h"

struct ZelvinNoticeItem;

// The fetches of an ISP's configuration document and of a notice list.
class ZelvinUtils {
public:
    // The first entry of the notice list at `url` that applies to this program (platform, install
    // channel, region, version, expiry); "url is empty", the fetch's error or "not found" otherwise.
    // `onlyProxy`: through the forwarding port alone.
    static QCoro::Task<ReturnResult<ZelvinNoticeItem>> getNotice(QString url, bool onlyProxy);
    // The document of `ispId`, with the signed device query, through the forwarding port first while
    // the core is connected. An id that is not one path segment is refused before any request; so is a
    // reply that is empty, no JSON object, holds a value of the wrong kind, or names another ISP (a
    // document without an id is accepted: it ends the binding).
    static QCoro::Task<ReturnResult<RemoteISPConfig>> getRemoteISPConfig(QString ispId);
};

// Keeps the bound ISP's configuration current, on the same triggers as the remote configuration, with
// a gate of 10800 s (600 s after a failure). Nothing is fetched while no ISP is bound.
class RemoteISPConfigUpdater {
public:
    static constexpr std::chrono::seconds kInterval{10800};

    // Loads "isp_config.json" and schedules the first check. The triggers are installed once; a backup
    // restore calls it again to read the restored file.
    static QCoro::Task<> init();
    // Called 300 ms after each successful fetch.
    static EventRegistry<>& onEventCheck();

    // One gated check. A binding made by `RemoteISPConfigManager::reset` while it fetched stands: the
    // fetched record is dropped.
    static QCoro::Task<> _check();

    static void resetForTest();
};
