#pragma once

#include <qcoro/qcorotask.h>
#include <QSet>
#include <QString>
#include <QStringList>

#include "ui/page_context.h"

class GroupScreen;

// The entry page of the routing settings (region, rule sets, chain proxy, custom automatic selection,
// rules and rule detection) and the chain-proxy page. Both edit the live settings; neither saves the
// settings file nor touches the running core.
struct DiversionPages {
    // The diversion page over `context`; completes when it is closed.
    static QCoro::Task<void> showDeversion(PageContext context);
    // The chain-proxy page over `context`; completes when it is closed.
    static QCoro::Task<void> showDeversionChainProxy(PageContext context);
    // The diversion page as a screen, for a push by its route name.
    static GroupScreen* diversionScreen();

    // "" for no entry, the only entry, else the first followed by "...".
    static QString chainSummary(const QStringList& chain);
    // The entries of `chain_proxy` that name no usable server of an enabled profile, in order, once each.
    static QStringList invalidChainEntries();
};
