/*
 * Keeps a counter and the last answer of a child page and shows both. Events, ticks and a
 * confirmed reset change plain members inside setState(), and render() writes them into the
 * widgets. The two coroutines wait for a dialog or a pushed page and may resume after this screen
 * is gone, so each takes its context before waiting and touches members only after mounted() has
 * said yes.
 */
#include "reference_screen.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "i18n/translations.h"
#include "reference_routes.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"

ReferenceScreen::ReferenceScreen(QString title) : title_(std::move(title))
{
    setObjectName(QStringLiteral("ReferenceScreen"));
}

void ReferenceScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    header_ = new PageHeader(this);
    countLabel_ = new QLabel(this);
    countLabel_->setObjectName(QStringLiteral("countLabel"));
    RenderUtils::setColorRole(countLabel_, ColorRole::invert);
    resultLabel_ = new QLabel(this);
    resultLabel_->setObjectName(QStringLiteral("resultLabel"));
    resetButton_ = new QPushButton(this);
    resetButton_->setObjectName(QStringLiteral("resetButton"));
    resetButton_->setProperty("elevated", true);
    // The returned task is dropped on purpose of the call's shape: a QCoro task starts at once and
    // runs on without its handle.
    connect(resetButton_, &QPushButton::clicked, this, [this] { askAndReset(); });
    layout->addWidget(header_);
    layout->addWidget(countLabel_);
    layout->addWidget(resultLabel_);
    layout->addWidget(resetButton_);
    layout->addStretch(1);
}

EventRegistry<int>& ReferenceScreen::onEventBump()
{
    // Built on the first call and shared by every instance, so one fired event reaches all the
    // screens listening at that moment.
    static EventRegistry<int> registry;
    return registry;
}

void ReferenceScreen::initState()
{
    listen(onEventBump(), [this](int by) { setState([this, by] { count_ += by; }); });
    poll_.setInterval(1000);
    connect(&poll_, &QTimer::timeout, this, &ReferenceScreen::tick);
}

void ReferenceScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(title_);
    RenderUtils::setText(countLabel_, QString::number(count_));
    RenderUtils::setText(resultLabel_, lastResult_);
    RenderUtils::setText(resetButton_, texts->meta.reset());
}

void ReferenceScreen::dispose()
{
    poll_.stop();
    listenerRemoved_ = true;
}

QCoro::Task<void> ReferenceScreen::askAndReset()
{
    const PageContext ctx = context();
    const auto confirmed = co_await DialogUtils::showConfirmDialog(ctx, ctx.texts()->meta.reset());
    if (!ctx.mounted())
        co_return;
    if (confirmed == true)
        setState([this] { count_ = 0; });
}

QCoro::Task<void> ReferenceScreen::openChild()
{
    const PageContext ctx = context();
    // Built before the wait, while the members are certain to exist. Titles grow with depth:
    // "Reference" opens "Reference/child", which opens "Reference/child/child".
    const QString childTitle = title_ + "/child";
    auto pushed = ctx.navigator()->push(ReferenceRoutes::referenceScreen, childTitle);
    const std::optional<QString> result = co_await std::move(pushed);
    if (!ctx.mounted())
        co_return;
    // `result` is captured by reference, so this relies on setState() running the closure before
    // it returns. A page closed without an answer shows as "none".
    setState([this, &result] { lastResult_ = result.value_or(QStringLiteral("none")); });
}
