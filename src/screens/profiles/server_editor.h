#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include "stores/proxy_config.h"
#include "stores/server_config.h"

// The server editor the profile list opens: a stored server edited in place, or a new server added to
// a local profile. `page` is the profile list; the editor touches the store only while it is still
// alive. Neither call saves a store: the list's close writes them.
struct ServerEditor {
    // Opens the editor on `server` of `profile` (after the remote-profile question); answers true when
    // the server was changed.
    static QCoro::Task<bool> editServer(QPointer<QWidget> page, ServerConfigGroupItemPtr profile,
                                        ProxyConfigPtr server);

    // Asks for a type and opens the editor on a new server of that type; answers true when one was
    // appended to `profile`.
    static QCoro::Task<bool> addServer(QPointer<QWidget> page, ServerConfigGroupItemPtr profile);
};
