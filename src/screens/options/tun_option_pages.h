#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>

#include "settings_kit/group_item.h"
#include "settings_kit/group_screen.h"
#include "ui/page_context.h"

// The TUN page and its route-exclusion page. Both edit the live settings at once and only set the
// change flag; the page that opened them saves the settings, and the core sees the change on its next
// start or reload.
//
// Every row but the switch follows the effective TUN mode (the setting and administrator rights), not
// the stored switch, so without administrator rights the page shows TUN off and the rest greyed out.
class TunOptionPages {
public:
    // The ranges the multicast switch keeps out of the adapter's routes, exactly as stored.
    static inline const QString multicastIpv4 = QStringLiteral("224.0.0.0/4");
    static inline const QString multicastIpv6 = QStringLiteral("FF00::/8");

    // Open the pages over `context`'s screen and complete when they are closed.
    static QCoro::Task<void> showTun(PageContext context);
    static QCoro::Task<void> showTunRouteExclude(PageContext context);

    // The pages as screens, for the routes other areas push by name.
    static GroupScreen* createTunScreen();
    static GroupScreen* createRouteExcludeScreen();

    // The page providers.
    static QList<GroupItem> tunGroups(PageContext context, GroupScreen::Refresh refresh);
    static QList<GroupItem> routeExcludeGroups(PageContext context, GroupScreen::Refresh refresh);
};
