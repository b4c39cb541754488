/*
 * Builds the rows of both pages and carries the edits back through one heap object per visit. Each
 * show method fills a shared_ptr, opens a GroupScreen whose provider captures it and suspends
 * until the page closes. The row callbacks write into that same object, so the code after the
 * await reads the final values. If the context is no longer mounted, no page opens and the caller
 * gets its own values back, the user agents still put in order.
 */
#include "screens/options/profile_option_pages.h"

#include <QRegularExpression>
#include <memory>

#include "foundation/http_utils.h"
#include "i18n/translations.h"
#include "screens/options/options_routes.h"
#include "settings_kit/group_screen.h"

namespace {

struct UserAgentPageState {
    QStringList known;
    QStringList selected;
    bool append = true;
};

QString filterKeywordTips(const std::shared_ptr<const Translations>& texts, const QString& problem)
{
    return texts->DiversionGroupCustomEditScreen.invalid({.p0 = texts->meta.keywordOrRegx(), .p = problem});
}

// Reads every value from `copy`, so a redraw shows the edits made so far. The parameters are taken
// by value because a coroutine keeps them in its frame, while a reference could dangle after a
// suspension.
QCoro::Task<QList<GroupItem>> filterGroups(PageContext context, GroupScreen::Refresh refresh,
                                           std::shared_ptr<ProxyFilter> copy)
{
    const auto texts = context.texts();
    auto method = std::make_shared<GroupItemStringPickerOptions>();
    method->name = texts->meta.filterMethod();
    method->textWidthPercent = 0.5;
    method->tuples = QList<std::pair<QString, QString>>{
        {QStringLiteral("all"), texts->meta.all()},
        {QStringLiteral("include"), texts->meta.include()},
        {QStringLiteral("exclude"), texts->meta.exclude()},
    };
    method->selected = toText(copy->method);
    method->onPicker = GroupCallbacks::now<QString>([copy](const QString& value) {
        // The keys in `tuples` must equal what toText gives for each enum value: a key that
        // matches none leaves the method as it was.
        for (ProxyFilterMethod m :
             {ProxyFilterMethod::all, ProxyFilterMethod::include, ProxyFilterMethod::exclude})
            if (value == toText(m))
                copy->method = m;
    });
    GroupItem card{.options = {{.stringPickerOptions = method}}};

    // Switching to "all" only hides the keyword: it goes back with the filter all the same.
    if (copy->method != ProxyFilterMethod::all) {
        auto keyword = std::make_shared<GroupItemTextFieldOptions>();
        keyword->name = texts->meta.keywordOrRegx();
        keyword->text = copy->keywordOrRegx;
        keyword->textWidthPercent = 0.6;
        keyword->enabled = true;
        const std::optional<QString> problem = ProfileOptionPages::regexProblem(copy->keywordOrRegx);
        if (problem)
            keyword->tips = filterKeywordTips(texts, *problem);
        // Typing does not redraw the page; only a change between a valid and a broken expression does,
        // so the row's notice follows what was typed.
        keyword->onChanged =
            GroupCallbacks::now<QString>([copy, refresh, broken = problem.has_value()](QString text) {
                // Stored even when the expression is broken. The notice blocks nothing, so the
                // caller can receive a keyword that does not compile.
                copy->keywordOrRegx = text.trimmed();
                // `broken` is the state at the time the row was built. Built over "ab" it is
                // false; typing "ab(" makes the expression invalid, the two differ and the page
                // redraws with `broken` now true, so further typing redraws only once the
                // expression is valid again.
                if (ProfileOptionPages::regexProblem(copy->keywordOrRegx).has_value() != broken && refresh)
                    refresh();
            });
        card.options.append({.textFieldOptions = keyword});
    }
    co_return QList<GroupItem>{card};
}

QCoro::Task<QList<GroupItem>> userAgentGroups(PageContext, GroupScreen::Refresh,
                                              std::shared_ptr<UserAgentPageState> state)
{
    GroupItem card;
    auto own = std::make_shared<GroupItemSwitchOptions>();
    own->name = HttpUtils::getUserAgentAppend();
    own->switchValue = state->append;
    own->onSwitch = GroupCallbacks::now<bool>([state](bool on) { state->append = on; });
    card.options.append({.switchOptions = own});

    // Only known agents get a switch. A selected agent that is not among them has no row and stays
    // in the selection untouched.
    for (const QString& agent : state->known) {
        auto row = std::make_shared<GroupItemSwitchOptions>();
        // Trimmed for display only; the selection is compared and stored with the agent's exact
        // string.
        row->name = agent.trimmed();
        row->switchValue = state->selected.contains(agent);
        row->onSwitch = GroupCallbacks::now<bool>([state, agent](bool on) {
            if (on && !state->selected.contains(agent))
                state->selected.append(agent);
            else if (!on)
                state->selected.removeOne(agent);
        });
        card.options.append({.switchOptions = row});
    }
    co_return QList<GroupItem>{card};
}

}  // namespace

QCoro::Task<ProxyFilter> ProfileOptionPages::showProxyFilter(PageContext context, ProxyFilter filter)
{
    auto copy = std::make_shared<ProxyFilter>();
    copy->method = filter.method;
    copy->keywordOrRegx = filter.keywordOrRegx;
    if (!context.mounted())
        co_return *copy;
    const QString title = context.texts()->meta.filter();
    // The provider holds the shared copy, not a reference to a local, so that each redraw and each
    // row callback reaches the object returned below.
    const GroupScreen::Provider provider = [copy](PageContext c, GroupScreen::Refresh r) {
        return filterGroups(c, r, copy);
    };
    auto page = GroupScreen::open(context, OptionsRoutes::proxyFilterPage, title, provider);
    co_await std::move(page);
    co_return *copy;
}

QCoro::Task<ProfileOptionPages::UserAgentChoice> ProfileOptionPages::showUserAgent(PageContext context,
                                                                                   QStringList selected,
                                                                                   bool append)
{
    auto state = std::make_shared<UserAgentPageState>();
    state->known = HttpUtils::getUserAgents();
    state->selected = std::move(selected);
    state->append = append;
    if (context.mounted()) {
        const QString title = context.texts()->meta.userAgent();
        const GroupScreen::Provider provider = [state](PageContext c, GroupScreen::Refresh r) {
            return userAgentGroups(c, r, state);
        };
        auto page = GroupScreen::open(context, OptionsRoutes::userAgentPage, title, provider);
        co_await std::move(page);
    }
    // Switching agents on appends them in click order, so the known order is restored here, once,
    // after the page has closed.
    co_return UserAgentChoice{orderUserAgents(state->known, state->selected), state->append};
}

// `selected` is taken by value because the loop uses it up. With known A, B, C and selected X, C,
// A, the loop moves A and then C to the result, X is left over, and the outcome is A, C, X.
QStringList ProfileOptionPages::orderUserAgents(const QStringList& known, QStringList selected)
{
    QStringList result;
    for (const QString& agent : known)
        if (selected.removeOne(agent))
            result.append(agent);
    result.append(selected);
    return result;
}

std::optional<QString> ProfileOptionPages::regexProblem(const QString& keyword)
{
    const QRegularExpression re(keyword);
    // An empty keyword is a valid expression, so it yields no problem; "*a" is not, as its
    // quantifier has nothing to repeat.
    if (re.isValid())
        return std::nullopt;
    return re.errorString();
}
