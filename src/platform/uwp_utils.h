#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "foundation/return_result.h"

// One packaged-app container.
struct UWPMapping {
    QString name;
    QString sid;  // the name of its registry key

    bool operator==(const UWPMapping&) const = default;
};

// The loopback exemption of packaged apps: the containers come from the current user's registry,
// the exemption list from the system tool "CheckNetIsolation". SID sets are lists in order without
// repeats.
class UWPUtils {
public:
    static QString mappingsKeyPath();

    static QCoro::Task<QList<UWPMapping>> getMappings();
    static QCoro::Task<ReturnResult<QStringList>> getNetIsolation();
    // Adds (`enable`) or removes the exemption of each SID in turn; a tool's exit code does not stop
    // the others, a tool that cannot be run does.
    static QCoro::Task<std::optional<ReturnResultError>> SetNetIsolation(QStringList sids, bool enable);

    // The display name of a container's registry entry: absent when it has no string "DisplayName".
    static std::optional<QString> displayName(const QString& keyPath);
    // The SIDs of the exemption list printed by "CheckNetIsolation loopbackexempt -s".
    static QStringList parseNetIsolation(const QString& output);
};
