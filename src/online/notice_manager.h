#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>

#include "foundation/event_registry.h"
#include "foundation/json_utils.h"
#include "foundation/return_result.h"
#include "online/remote_check.h"
#include "online/remote_lists.h"

// One stored notice. Its "update_time" is its identity.
struct NoticeItem {
    QString isp_id;
    bool readed = true;
    QString update_time;
    QString expire_time;
    QString title;
    QString content;
    QString url;

    void fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const NoticeItem&) const = default;
};

// The content of a notice file, newest first.
struct Notice {
    QString latest_check;
    QList<NoticeItem> items;

    // Drops items that expired or whose "update_time" is 31 or more days old, and orders the rest
    // newest first (items whose time does not parse go last).
    void fromJson(const Json& map);
    Json toJson() const;
    NoticeItem* getByUpdateTime(const QString& updateTime);
};

// One notice source: its list address, its file and its own gate.
class NoticeLoadAndCheck {
public:
    using Seconds = std::chrono::seconds;
    static constexpr Seconds kUpdateInterval{10800};

    QString url;
    QString path;
    QString ispId;
    QString ispName;
    Seconds updateInterval = kUpdateInterval;
    Notice notice;
    std::function<void()> onUpdate;

    bool busy() const { return gate_.checking(); }
    // The current gate: the update interval after a fetch, 600 s after a failed one.
    Seconds checkInterval() const { return gate_.gate(); }

    QCoro::Task<> load();
    // One gated check. A new qualifying entry is stored at the head and `onUpdate` runs 300 ms later.
    QCoro::Task<> check();
    QCoro::Task<> save();
    void clear();
    // The triggers (a connected core, the window shown again) run `check` 3 s later; installed once.
    void installTriggers();
    void resetForTest();

private:
    RemoteCheck gate_{kUpdateInterval};
};

// The notices of the maker's service and of the bound ISP.
class NoticeManager {
public:
    static QCoro::Task<> init();
    // Points the ISP source at the ISP now bound, or switches it off. Follows every change of the
    // binding.
    static QCoro::Task<> resetISP();
    // The maker's notices, then the ISP's while an ISP is bound. Screens set `readed` on an item they
    // opened and call `save`.
    static QList<Notice*> getNotices();
    // The first item not yet read, walking `getNotices` in order; none when all are read.
    static NoticeItem* firstUnread();
    static bool hasUnread() { return firstUnread() != nullptr; }
    // The stored item of the source `ispId` (empty: the maker's) with that "update_time", found again by
    // those who keep a copy while a check may store new items.
    static NoticeItem* find(const QString& ispId, const QString& updateTime);
    // Marks `item` read and saves the notices.
    static void markRead(NoticeItem& item);
    static QCoro::Task<> save();
    // Called 300 ms after a source stored a new notice.
    static EventRegistry<>& onEventCheck();

    static NoticeLoadAndCheck& selfSource();
    static NoticeLoadAndCheck& ispSource();

    static bool started() { return started_; }
    static void resetForTest();

private:
    static void _onCheckUpdate();
    static inline bool started_ = false;
};
