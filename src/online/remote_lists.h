#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "foundation/json_utils.h"

// One entry of a remote notice list. Every key is text; missing or null reads as empty.
struct ZelvinNoticeItem {
    QString platform;
    QString channel;
    QString update_time;
    QString expire_time;
    QString title;
    QString content;
    QString url;
    QString version_regex;
    QString region_code;  // lower-cased when read

    void fromJson(const Json& map);
};

// One entry of the maker's update list.
struct AutoupdateItem {
    QString platform;
    QStringList channels;
    QStringList abis;
    QString version;
    QString url;
    QString sha256;
    QStringList version_channel;

    void fromJson(const Json& map);
};

// Who a notice is for: this program's install channel, region (lower case) and version.
struct NoticeAudience {
    QString installChannel;
    QString region;
    QString version;
};

// The readers of the maker's notice and update lists, apart from their fetches.
class RemoteLists {
public:
    // Whether the entry applies to `who` at `nowUs` (microseconds since 1970): platform, channel,
    // region, version and expiry.
    static bool noticeApplies(const ZelvinNoticeItem& entry, const NoticeAudience& who, qint64 nowUs);
    // The first applying entry of a notice list; none for an empty body, one that is no array, or a value
    // of the wrong kind before an applying entry (its text in `fault`).
    static std::optional<ZelvinNoticeItem> pickNotice(const QString& body, const NoticeAudience& who,
                                                      qint64 nowUs, QString* fault = nullptr);
    // The entries of an update list for this platform, in list order; the entries before a value of the wrong
    // kind when there is one (its text in `fault`).
    static QList<AutoupdateItem> readAutoupdate(const QString& body, QString* fault = nullptr);
};
