#include "screens/options/option_page_support.h"

namespace {

constexpr qint64 kYearSeconds = 365LL * 86400;
constexpr qint64 kShortestSeconds = 5;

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

qint64 OptionPageSupport::clampedSeconds(Duration picked)
{
    const qint64 secs = std::chrono::duration_cast<std::chrono::seconds>(picked).count();
    if (secs / 86400 > 365)
        return kYearSeconds;
    if (secs < kShortestSeconds)
        return kShortestSeconds;
    return secs;
}

QString OptionPageSupport::listSummary(const QStringList& list)
{
    if (list.isEmpty())
        return {};
    if (list.size() == 1)
        return list.first();
    return list.first() + QStringLiteral("...");
}

GroupItemOptions OptionPageSupport::toggle(const QString& name, bool value, bool active,
                                           std::function<void(bool)> store, std::optional<QString> tips)
{
    GroupItemOptions row = GroupItemShapes::toggle(
        name, value, active ? GroupCallbacks::now<bool>(std::move(store)) : GroupCallback<bool>{});
    row.switchOptions->tips = std::move(tips);
    return row;
}
