#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include "core/connect_road.h"
#include "ui/page_context.h"

// The dialogs of the core's network right, which TUN mode needs: the offer to grant it where the
// user wants TUN, the choice of the connect that TUN would need it for, and the grant itself with
// its result (and the command to run by hand where the program cannot ask for the password).
class TunRightDialogs {
public:
    // Asks polkit for the right and shows how that ended. Answers whether the core holds it now.
    static QCoro::Task<bool> grant(PageContext context);
    // The user switched TUN on while the core lacks the right: why, with the choice to grant it.
    // Answers whether the core holds it now.
    static QCoro::Task<bool> offerGrant(PageContext context);
    // The connect with TUN switched on and the right missing: the road's refusal, and the choice to
    // grant the right, connect without TUN, or cancel.
    static QCoro::Task<ConnectRoad::View::TunChoice> askConnect(PageContext context);

    // The object names of the choices.
    static inline const QString grantChoice = QStringLiteral("grantButton");
    static inline const QString withoutTunChoice = QStringLiteral("withoutTunButton");
};
