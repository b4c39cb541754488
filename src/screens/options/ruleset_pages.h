#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <optional>

#include "ui/page_context.h"

// The pages of the built-in rule sets: the hub (the three families, the refresh interval, the
// direct-download hosts), one switch page per family, and the hosts whose remote rule sets are
// downloaded directly. The family pages edit the live settings; the direct-download page edits the
// user's selections and saves them when it closes.
struct RuleSetPages {
    static QCoro::Task<void> onTapRuleset(PageContext context);
    static QCoro::Task<void> onTapGeoSite(PageContext context);
    static QCoro::Task<void> onTapGeoIP(PageContext context);
    static QCoro::Task<void> onTapAcl(PageContext context);
    static QCoro::Task<void> onTapRuleSetDirectDownload(PageContext context);

    // The hosts of the GeoSite and GeoIP repositories and of the diversion store's rule sets, once
    // each, in ascending text order.
    static QStringList directDownloadHosts();
};
