#pragma once

#include <qcoro/qcorotask.h>
#include <optional>

#include "stores/import_outcome.h"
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
    // What an add did, in a few words: the count, the file it came from when given, and the first
    // servers it left out with their reasons ("Added 48 servers; 2 left out: old-ssr (…), …").
    static QString addedSummary(PageContext context, const ImportOutcome& outcome,
                                const QString& fileName = {});
    // Every server left out with its reason, one a line; empty when none was.
    static QString leftOutList(const ImportOutcome& outcome);
    // The alert after an add: the summary, and the whole list one tap away.
    static QCoro::Task<void> showAdded(PageContext context, ImportOutcome outcome, QString fileName = {});
};
