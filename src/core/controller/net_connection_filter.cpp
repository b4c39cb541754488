/*
 * Matches connection groups against sets of chosen values and gathers the values a filter screen
 * can offer. One struct plays both parts: offer fills it from groups, search narrows it by typed
 * text, and admits tests a group against it. For this to work, offer and admits must read the same
 * field of the group for a given facet.
 */
#include "core/controller/net_connection_filter.h"

#include <QRegularExpression>

#include "core/controller/net_connections_model.h"

bool NetConnectionFilter::isEmpty() const
{
    return network.isEmpty() && host.isEmpty() && port.isEmpty() && app.isEmpty() && chain.isEmpty() &&
           rule.isEmpty();
}

void NetConnectionFilter::clear()
{
    for (OrderedTextSet* set : {&network, &host, &port, &app, &chain, &rule})
        set->clear();
}

NetConnectionFilter NetConnectionFilter::search(const NetConnectionFilter& options, const QString& text)
{
    if (text.isEmpty())
        return options;
    const QString lower = text.toLower();
    QRegularExpression expression(lower, QRegularExpression::CaseInsensitiveOption);
    const bool validExpression = expression.isValid();
    NetConnectionFilter found;
    const std::pair<const OrderedTextSet*, OrderedTextSet*> sets[] = {
        {&options.network, &found.network}, {&options.host, &found.host},   {&options.port, &found.port},
        {&options.app, &found.app},         {&options.chain, &found.chain}, {&options.rule, &found.rule}};
    for (const auto& [from, to] : sets)
        for (const QString& candidate : from->values()) {
            const QString value = candidate.toLower();
            // Text that is no valid pattern, such as "(", still finds values by the plain
            // substring test. The candidate goes in with its own case, because admits looks up the
            // group's unchanged text.
            if (value.contains(lower) || (validExpression && expression.match(value).hasMatch()))
                to->insert(candidate);
        }
    return found;
}

bool NetConnectionFilter::admits(const NetConnectionStateIn& g) const
{
    return (network.isEmpty() || network.contains(g.network)) &&
           (host.isEmpty() || host.contains(g.displayHost)) &&
           (port.isEmpty() || port.contains(g.destinationPort)) &&
           (app.isEmpty() || app.contains(g.processName)) &&
           (chain.isEmpty() || chain.contains(g.chainText)) && (rule.isEmpty() || rule.contains(g.ruleText));
}

void NetConnectionFilter::offer(const NetConnectionStateIn& g)
{
    network.insert(g.network);
    // Empty texts are not offered, except for the network and the port, which go in as they are.
    if (!g.displayHost.isEmpty())
        host.insert(g.displayHost);
    port.insert(g.destinationPort);
    if (!g.processName.isEmpty())
        app.insert(g.processName);
    if (!g.chainText.isEmpty())
        chain.insert(g.chainText);
    if (!g.ruleText.isEmpty())
        rule.insert(g.ruleText);
}
