#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "foundation/event_registry.h"
#include "foundation/http_utils.h"
#include "foundation/json_utils.h"
#include "foundation/return_result.h"
#include "online/remote_lists.h"

// The stored answer, "auto_update.json".
struct AutoUpdateCheckVersion {
    QString latest_check;
    bool new_version = false;
    QString version;
    QString url;
    QString sha256;

    void fromJson(const Json& map);
    Json toJson() const;
    void clear() { *this = AutoUpdateCheckVersion(); }
    // The offer alone withdrawn; the check time stays.
    void clearOffer();
    // The installer of the offered version in the cache folder, under the suffix of its package type;
    // empty without a version that is safe as a file name or an address of a known package type.
    QString getDownloadPath() const;
    bool operator==(const AutoUpdateCheckVersion&) const = default;
};

// Installer downloads through the core's ports, into a ".tmp" file first.
class DownloadUtils {
public:
    static QCoro::Task<ReturnResult<HttpHeaders>> download(QString url, QString path,
                                                           std::optional<QString> sha256 = std::nullopt);
    // The body goes to `path` + ".tmp"; when `sha256` is given, the temporary file must carry that
    // digest before it replaces `path`.
    static QCoro::Task<ReturnResult<HttpHeaders>> downloadWithPort(QString url, QString path,
                                                                   std::optional<int> port,
                                                                   std::optional<QString> sha256);
};

// The update offers of the maker's service: checked on the remote checks' triggers with a gate of
// 10800 s (600 s after a failure), downloaded and verified into the cache folder.
class Translations;

class AutoUpdateManager {
public:
    static constexpr std::chrono::seconds kInterval{10800};

    static QCoro::Task<> init();
    static QCoro::Task<> uninit();
    static QCoro::Task<> load();
    static QCoro::Task<> save();
    static QCoro::Task<> _check();
    static QCoro::Task<> download();
    // The verified installer of the stored offer, or none.
    static QCoro::Task<std::optional<QString>> checkReplace();
    static const QStringList& updateChannels();
    // A channel as the user reads it; one the tables do not name is shown as stored.
    static QString channelName(const Translations& texts, const QString& channel);
    static void updateChannelChanged();
    static const AutoUpdateCheckVersion& versionCheck();
    static bool checking();
    static bool downloading();
    // Called 300 ms after a check that got a non-empty list and after each download.
    static EventRegistry<>& onEventCheck();

    static bool started() { return started_; }
    // Plain "http" installer addresses for the loopback test servers; every real one must be https.
    static void setAllowPlainHttpForTest(bool allow);
    static void resetForTest();

private:
    static inline bool started_ = false;
};
