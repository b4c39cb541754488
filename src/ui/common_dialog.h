#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include "ui/page_context.h"

// The one dialog that explains an error of starting or reloading the core, and the FAQ page for an
// error text.
class CommonDialog {
public:
    // Offers the remedy the core's message has (disabling the servers that break the configuration,
    // the port hint, the TUN driver repair, deleting a damaged cache database); anything else ends in
    // the alert with the copy and FAQ buttons and the version, and the FAQ page opens at the error's
    // anchor when the remote configuration knows it. Completes once the disable question is answered,
    // or right after the alert has been started.
    static QCoro::Task<void> handleStartError(PageContext context, QString error);

    // Opens the FAQ page at the first known fragment of `errorText`; with none, the plain FAQ page when
    // `openDefault` is set, else nothing. Opens in the system's browser.
    static QCoro::Task<void> loadFAQByError(PageContext context, QString errorText, bool openDefault);
};
