#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>

#include "foundation/return_result.h"
#include "ui/page_context.h"

// A backup archive named by a link: after the user confirmed, with the host it comes from in front of
// them, the archive is downloaded (10 s, at most kMaxArchiveBytes), checked and restored into the
// profile stores, the settings and the ISP configuration. None also when the user says no.
class BackupLinkRestore {
public:
    static constexpr qint64 kMaxArchiveBytes = 64LL * 1024 * 1024;

    static QCoro::Task<std::optional<ReturnResultError>> restore(PageContext context, QString url);
};
