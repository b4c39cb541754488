#pragma once

#include <qcoro/qcorotask.h>
#include <optional>

#include "stores/server_config.h"
#include "ui/page_context.h"

class QToolButton;
class QWidget;

// Pieces the profile forms (adding from a file, editing) share.
struct ProfileFormParts {
    // The check mark of a form's title row ("saveButton").
    static QToolButton* saveButton(QWidget* parent = nullptr);
    // The server filter: the method, then, unless it is "all", the keyword. Answers a new filter, none
    // when either step was cancelled.
    static QCoro::Task<std::optional<ProxyFilter>> pickProxyFilter(PageContext context, ProxyFilter current);
};
