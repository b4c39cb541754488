#include "settings_kit/group_screen.h"

#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/log.h"
#include "i18n/translations.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/settings_kit_routes.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"

namespace {

constexpr int kPageInset = 12;

template <typename... Args>
QCoro::Task<void> runAndRedraw(GroupCallback<Args...> inner, QPointer<GroupScreen> screen, Args... args)
{
    // A failing callback ends here without a redraw; the row that ran it reports the failure.
    co_await inner(args...);
    if (screen && screen->mounted())
        screen->setState();
}

template <typename... Args>
void wrap(GroupCallback<Args...>& callback, QPointer<GroupScreen> screen)
{
    callback = [inner = callback, screen](Args... args) {
        return runAndRedraw<Args...>(inner, screen, args...);
    };
}

}  // namespace

GroupScreen::GroupScreen(QString title, Provider getOptions, DoneCheck onDone)
    : title_(std::move(title)), getOptions_(std::move(getOptions)), onDone_(std::move(onDone))
{
    setObjectName(QStringLiteral("GroupScreen"));
}

QString GroupScreen::routSettings(const QString& id)
{
    return SettingsKitRoutes::groupScreenPrefix + id;
}

QCoro::Task<std::optional<QVariant>> GroupScreen::open(PageContext from, QString id, QString title,
                                                       Provider getOptions, DoneCheck onDone)
{
    return open(from, TypedRoute<>{routSettings(id)}, std::move(title), std::move(getOptions),
                std::move(onDone));
}

QCoro::Task<std::optional<QVariant>> GroupScreen::open(PageContext from, TypedRoute<> route, QString title,
                                                       Provider getOptions, DoneCheck onDone)
{
    if (!from.mounted() || !from.navigator())
        co_return std::nullopt;
    auto* screen = new GroupScreen(std::move(title), std::move(getOptions), std::move(onDone));
    co_return co_await from.navigator()->push(screen, route.name);
}

void GroupScreen::setupUi()
{
    header_ = new PageHeader(this);
    if (onDone_) {
        done_ = new GlyphButton(Icon::done, 26);
        done_->setObjectName(QStringLiteral("doneButton"));
        done_->setFixedSize(50, 30);
        connect(done_, &QToolButton::clicked, this, [this] { finish(this, onDone_); });
        header_->setAction(done_);
    }
    QVBoxLayout* layout = PageBody::stack(this, header_);
    scroll_ = new PageBody(this, QStringLiteral("groupScroll"),
                           {.margins = {kPageInset, 0, kPageInset, kPageInset}});
    page_ = new GroupPageView(scroll_->content());
    scroll_->column()->addWidget(page_);
    scroll_->end();
    layout->addWidget(scroll_, 1);
}

void GroupScreen::render()
{
    // The title was read in the language of the moment the page opened; the page follows a change of
    // language (the language page, a restored backup) like every screen that reads its texts anew.
    const auto texts = context().texts();
    if (!titleTexts_)
        titleTexts_ = texts;
    else if (titleTexts_ != texts) {
        title_ = texts->retranslated(title_, *titleTexts_);
        titleTexts_ = texts;
    }
    header_->setTitle(title_);
    load(this, ++latestCall_);
}

QCoro::Task<void> GroupScreen::load(QPointer<GroupScreen> self, int call)
{
    const auto groups = co_await self->getGroupOptionsWithTryCatch();
    // A call that a newer draw has replaced is not shown, however late or early it completes.
    if (!self || call != self->latestCall_)
        co_return;
    self->page_->setGroups(groups);
}

QCoro::Task<QList<GroupItem>> GroupScreen::getGroupOptions()
{
    QPointer<GroupScreen> self = this;
    // Copied, so the provider outlives a screen closed while it runs.
    const Provider provider = getOptions_;
    const PageContext ctx = context();
    ++providerCalls_;
    Refresh refresh = [self] {
        if (self && self->mounted())
            self->setState();
    };
    QList<GroupItem> groups = co_await provider(ctx, refresh);
    if (self)
        self->wrapCallbacks(groups);
    co_return groups;
}

QCoro::Task<QList<GroupItem>> GroupScreen::getGroupOptionsWithTryCatch()
{
    QPointer<GroupScreen> self = this;
    const PageContext ctx = context();
    QString failure;
    try {
        QList<GroupItem> groups = co_await getGroupOptions();
        if (self)
            self->failing_ = false;
        co_return groups;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!self || !ctx.mounted())
        co_return QList<GroupItem>{};
    // A provider that fails on every draw would otherwise stack one alert per draw.
    if (!self->failing_) {
        self->failing_ = true;
        Log::w(QStringLiteral("option page \"%1\" failed: %2").arg(self->title_, failure));
        DialogUtils::showAlertDialog(ctx,
                                     ctx.texts()->meta.optionPageFailed({.p = self->title_, .p1 = failure}),
                                     {.showCopy = true, .showFAQ = true, .withVersion = true});
    }
    co_return QList<GroupItem>{};
}

void GroupScreen::wrapCallbacks(QList<GroupItem>& groups)
{
    const QPointer<GroupScreen> self = this;
    for (auto& group : groups) {
        for (auto& row : group.options) {
            // The first of these kinds that is set and has its callback gets the wrapper; typing into
            // a field and picking a period show their values themselves and do not redraw the page.
            if (row.textOptions && row.textOptions->onPush)
                wrap(row.textOptions->onPush, self);
            else if (row.switchOptions && row.switchOptions->onSwitch)
                wrap(row.switchOptions->onSwitch, self);
            else if (row.pushOptions && row.pushOptions->onPush)
                wrap(row.pushOptions->onPush, self);
            else if (row.timerIntervalPickerOptions && row.timerIntervalPickerOptions->onPicker)
                wrap(row.timerIntervalPickerOptions->onPicker, self);
            else if (row.stringPickerOptions && row.stringPickerOptions->onPicker)
                wrap(row.stringPickerOptions->onPicker, self);
        }
    }
}

QCoro::Task<void> GroupScreen::finish(QPointer<GroupScreen> self, DoneCheck onDone)
{
    const PageContext ctx = self->context();
    bool agreed = false;
    try {
        agreed = co_await onDone(ctx);
    } catch (const std::exception& error) {
        // Nothing is closed and nothing redrawn: the page stays as the user left it.
        Log::w(QStringLiteral("option page check failed: %1").arg(QString::fromUtf8(error.what())));
        co_return;
    }
    if (!self || !ctx.mounted())
        co_return;
    if (agreed && self->navigator())
        self->navigator()->close(self, true);
    if (self && self->mounted())
        self->setState();
}
