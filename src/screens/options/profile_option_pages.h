#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "stores/server_config.h"
#include "ui/page_context.h"

// The pages a profile's screens open to edit its server filter and the user agents of its downloads.
// Each works on its own copy and hands the result back when it is closed; neither saves anything nor
// sets a change flag: the calling screen decides what to keep.
struct ProfileOptionPages {
    using UserAgentChoice = std::pair<QStringList, bool>;

    // The filter page over a copy of `filter`; completes with the copy as the rows hold it on closing.
    static QCoro::Task<ProxyFilter> showProxyFilter(PageContext context, ProxyFilter filter);
    // The user-agent page over `selected` and the append flag; completes with the selection (known agents
    // first, in their known order) and the flag.
    static QCoro::Task<UserAgentChoice> showUserAgent(PageContext context, QStringList selected, bool append);

    // The selected known agents in the order of `known`, then what else `selected` holds, in its order.
    static QStringList orderUserAgents(const QStringList& known, QStringList selected);
    // Why `keyword` is no regular expression, or none when it is one.
    static std::optional<QString> regexProblem(const QString& keyword);
};
