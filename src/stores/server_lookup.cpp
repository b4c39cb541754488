// Lookup of outbounds by group id, the pseudo-groups and pseudo-servers, the recent and favourite lists
// and the server search.

#include "i18n/locale_settings.h"
#include "stores/server_manager.h"
#include "stores/server_manager_state.h"

#include <QRegularExpression>

namespace {

// The four ids below serve twice: getByGroupId matches them as group ids, and the pseudo-servers
// carry them as both type and group id.
const QString kCurrentSelected = QStringLiteral("currentSelected");
const QString kLookupUrltest = QStringLiteral("urltest");
const QString kDirect = QStringLiteral("direct");
const QString kBlock = QStringLiteral("block");
const QString kLookupUrltestOut = QStringLiteral("urltest_out");
const QString kCustomUrltestPrefix = QStringLiteral("urltest_out-");

// Returns a reference to the slot itself, so the object made by the first call is the one later
// calls hand out again. A pointer kept by an earlier caller therefore sees later changes.
template <typename T>
std::shared_ptr<T>& lazy(std::shared_ptr<T>& slot)
{
    if (!slot)
        slot = std::make_shared<T>();
    return slot;
}

// Rewrites one shared group on every call instead of building a new one. The name is passed in
// afresh each time, so a changed language shows at the next lookup. The server list is cleared and
// refilled, so code walking the servers of a pseudo-group must not look up that same group inside
// the loop.
ServerConfigGroupItemPtr refresh(ServerConfigGroupItemPtr& slot, const QString& id, const QString& name,
                                 const ProxyConfigPtr& server)
{
    auto& group = lazy(slot);
    group->groupid = id;
    group->remark = name;
    group->servers.clear();
    group->servers.append(server);
    return group;
}

std::shared_ptr<const Translations> texts()
{
    return LocaleSettings::instance().translations();
}

// An empty or malformed pattern, such as a lone "(", gives no expression, and the searches then
// rely on the plain substring test. A half-typed pattern thus still finds servers.
std::optional<QRegularExpression> compileSearch(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    QRegularExpression expression(text, QRegularExpression::CaseInsensitiveOption);
    if (!expression.isValid())
        return std::nullopt;
    return expression;
}

}  // namespace

QString ServerManager::getCurrentSelectedGroupId()
{
    return kCurrentSelected;
}

QString ServerManager::getUrltestGroupId()
{
    return kLookupUrltest;
}

// The pseudo ids are tested first, so a stored profile whose id was "direct" would never be
// reached. An unknown id gives nullptr, which callers have to check. A lookup of a pseudo id also
// rewrites that shared group through refresh.
ServerConfigGroupItemPtr ServerManager::getByGroupId(const QString& groupId)
{
    if (groupId == kCurrentSelected)
        return getByCurrentGroup();
    if (groupId == kLookupUrltest)
        return getUrltestGroup();
    if (groupId == kDirect)
        return getDirectGroup();
    if (groupId == kBlock)
        return getBlockGroup();
    for (const auto& group : state().serverConfig.items)
        if (group->groupid == groupId)
            return group;
    return nullptr;
}

ServerConfigGroupItemPtr ServerManager::getByCurrentGroup()
{
    return refresh(state().byCurrentGroup, kCurrentSelected, texts()->outboundRuleMode.currentSelected(),
                   getByCurrentSelected());
}

ServerConfigGroupItemPtr ServerManager::getUrltestGroup()
{
    return refresh(state().urltestGroup, kLookupUrltest, texts()->outboundRuleMode.urltest(), getUrltest());
}

ServerConfigGroupItemPtr ServerManager::getDirectGroup()
{
    return refresh(state().directGroup, kDirect, texts()->outboundRuleMode.direct(), getDirect());
}

ServerConfigGroupItemPtr ServerManager::getBlockGroup()
{
    return refresh(state().blockGroup, kBlock, texts()->outboundRuleMode.block(), getBlock());
}

// No tag is set here, unlike for direct and block: this entry is told apart by its type and group
// id.
ProxyConfigPtr ServerManager::getByCurrentSelected()
{
    auto& server = lazy(state().bycurrent);
    server->setType(kCurrentSelected);
    server->setGroupid(kCurrentSelected);
    return server;
}

// Makes a new server on each call, where the other pseudo-servers share one object. The tag is the
// caller's choice, so a shared object would change the tag under everyone who already holds it.
ProxyConfigPtr ServerManager::getUrltest(const QString& tag)
{
    auto server = std::make_shared<ProxyConfig>();
    server->setType(kLookupUrltest);
    server->setGroupid(kLookupUrltest);
    server->setTag(tag);
    return server;
}

ProxyConfigPtr ServerManager::getDirect()
{
    auto& server = lazy(state().direct);
    server->setType(kDirect);
    server->setGroupid(kDirect);
    server->setTag(QStringLiteral("direct_out"));
    return server;
}

ProxyConfigPtr ServerManager::getBlock()
{
    auto& server = lazy(state().block);
    server->setType(kBlock);
    server->setGroupid(kBlock);
    server->setTag(QStringLiteral("block_out"));
    return server;
}

ProxyConfigPtr ServerManager::getNone()
{
    return lazy(state().none);
}

// "urltest_out" stays as it is, while a name such as "auto" becomes "urltest_out-auto". An
// existing prefix is not looked for, so pass a bare name.
QString ServerManager::getUrltestTagForCustom(const QString& name)
{
    return name == kLookupUrltestOut ? name : kCustomUrltestPrefix + name;
}

bool ServerManager::isUrltestTagForCustom(const QString& tag)
{
    // The prefix ends in a dash, so the plain "urltest_out" does not count as a custom tag.
    return tag.startsWith(kCustomUrltestPrefix);
}

QString ServerManager::removeUrltestTagPrefixForCustom(const QString& tag)
{
    return isUrltestTagForCustom(tag) ? tag.mid(kCustomUrltestPrefix.size()) : tag;
}

// The earlier entry is removed before the insert, so using a server again moves it to the front.
// In a full list that leaves room for it, and the oldest entry is not pushed out.
void ServerManager::addRecent(const ProxyConfigPtr& server)
{
    if (!server)
        return;
    auto& recent = state().use.recent;
    for (qsizetype i = 0; i < recent.size(); ++i) {
        if (recent[i]->isSame(*server)) {
            recent.removeAt(i);
            break;
        }
    }
    recent.insert(0, server);
    if (recent.size() > kMaxRecent)
        recent.resize(kMaxRecent);
}

ProxyConfigPtr ServerManager::getMostRecent()
{
    const auto& recent = state().use.recent;
    return recent.isEmpty() ? nullptr : recent.first();
}

void ServerManager::clearRecent()
{
    state().use.recent.clear();
}

// Entries are compared by group id and tag, not by pointer, so a favourite is still found after
// its record was replaced by a new object. If anything was removed, the call was a switch-off and
// ends there; otherwise the server goes to the front, and the last entry drops out beyond kMaxFav.
void ServerManager::toggleFav(const ProxyConfigPtr& server)
{
    if (!server)
        return;
    auto& fav = state().use.fav;
    const auto removed = fav.removeIf([&](const ProxyConfigPtr& entry) {
        return entry->groupid() == server->groupid() && entry->tag() == server->tag();
    });
    if (removed > 0)
        return;
    fav.insert(0, server);
    if (fav.size() > kMaxFav)
        fav.resize(kMaxFav);
}

// The substring test lowers the type and tag but not the text, so pass the text in lower case. An
// empty text is contained in every string and so selects all non-null servers, in their given
// order.
QList<ProxyConfigPtr> ServerManager::searchIn(const QList<ProxyConfigPtr>& servers, const QString& text)
{
    const auto expression = compileSearch(text);
    QList<ProxyConfigPtr> selected;
    for (const auto& server : servers) {
        if (!server)
            continue;
        // The expression is tried on the tag only. With "hk|jp" the substring test fails for the
        // tag "JP 01", but the case-insensitive expression matches it.
        if (server->type().toLower().contains(text) || server->tag().toLower().contains(text) ||
            (expression && expression->match(server->tag()).hasMatch()))
            selected.append(server);
    }
    return selected;
}

QStringList ServerManager::searchTagsIn(const QStringList& tags, const QString& text)
{
    // Without this return an empty text would match every tag; here, unlike in searchIn, it
    // selects none.
    if (text.isEmpty())
        return {};
    const auto expression = compileSearch(text);
    QStringList selected;
    for (const QString& tag : tags) {
        if (tag.toLower().contains(text) || (expression && expression->match(tag).hasMatch()))
            selected.append(tag);
    }
    return selected;
}
