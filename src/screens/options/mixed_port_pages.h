#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include "ui/page_context.h"

class GroupScreen;

// The credentials the core demands on its local mixed ports, and the online panel (the web dashboard
// of the running core).
struct MixedPortPages {
    // The page of `proxy.socks_local_username` and `proxy.socks_local_password`; completes when closed.
    static QCoro::Task<void> showSocksLocal(PageContext context);
    static GroupScreen* socksLocalScreen();

    // Starts the dashboard's file server when it does not run and opens its address in the browser; a
    // failed start is shown in an alert. `caller` names the web page's route ("home", "settings").
    static QCoro::Task<void> showHtmlBoard(PageContext context, QString caller);
};
