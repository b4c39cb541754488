/*
 * Wraps a plain function that builds rows into the coroutine provider that GroupScreen takes.
 */
#include "screens/options/option_page_support.h"

namespace {

// `build` is taken by value, so the coroutine frame owns its copy and does not depend on the
// provider's lifetime.
QCoro::Task<QList<GroupItem>> answerOptionPage(OptionPageSupport::Build build, PageContext context,
                                               GroupScreen::Refresh refresh)
{
    co_return build(context, refresh);
}

}  // namespace

GroupScreen::Provider OptionPageSupport::provider(Build build)
{
    return [build = std::move(build)](PageContext context, GroupScreen::Refresh refresh) {
        return answerOptionPage(build, context, refresh);
    };
}
