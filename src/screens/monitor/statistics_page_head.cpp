/*
 * Builds the top of a statistics page and holds the time window chosen there. setUp() comes first,
 * since render() draws into the widgets it makes; init() then derives the bounds from the run and
 * opens the window to its full width. A page passes a picked window to setWindow() and calls
 * render() again to show it.
 */
#include "screens/monitor/statistics_page_head.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "i18n/translations.h"
#include "settings_kit/group_item_creator.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"

namespace {

constexpr int kCardInset = 12;

}  // namespace

void StatisticsPageHead::setUp(QWidget* page, QVBoxLayout* layout, QWidget* action)
{
    header_ = new PageHeader(page);
    if (action)
        header_->setAction(action);
    layout->addWidget(header_);
    span_ = new QLabel(page);
    span_->setObjectName(QStringLiteral("spanLabel"));
    span_->setAlignment(Qt::AlignCenter);
    layout->addWidget(span_);
    options_ = new GroupPageView(page);
    options_->setObjectName(QStringLiteral("options"));
    // The card stands off the window's edges as the cards of every option page do.
    auto* inset = new QHBoxLayout;
    inset->setContentsMargins(kCardInset, 0, kCardInset, 0);
    inset->addWidget(options_);
    layout->addLayout(inset);
}

void StatisticsPageHead::init(const StatisticsRunArgs& args)
{
    minimum_ = statisticsWindowBound(args.minPersist);
    maximum_ = statisticsWindowBound(args.maxPersist);
    begin_ = minimum_;
    end_ = maximum_;
}

// Only stores the window: the bounds from init() stay, and the card shows the new values at the
// next render().
void StatisticsPageHead::setWindow(const QDateTime& begin, const QDateTime& end)
{
    begin_ = begin;
    end_ = end;
}

void StatisticsPageHead::render(const StatisticsRunArgs& args, const Translations& texts,
                                std::function<void(QDateTime, QDateTime)> picked,
                                QList<GroupItemOptions> more)
{
    header_->setTitle(args.title);
    RenderUtils::setText(span_, statisticsSpanText(args.minPersist, args.maxPersist));
    // The period row goes in front of the page's own rows, so it stays first in the card whatever
    // `more` holds.
    more.prepend(statisticsPeriodRow(texts.meta.dateTimePeriod(), begin_, end_, minimum_, maximum_,
                                     std::move(picked)));
    options_->setGroups({GroupItem{std::nullopt, 46, more}});
}
