#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include "ui/page_context.h"

// The one dialog that explains an error of starting or reloading the core.
class CommonDialog {
public:
    // An alert with the version in front of the text and the copy and FAQ buttons; completes when it is
    // closed. Hints for the core's known messages join here.
    static QCoro::Task<void> handleStartError(PageContext context, QString error);
};
