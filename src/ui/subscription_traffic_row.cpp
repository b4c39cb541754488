/*
 * Shows a subscription's traffic and expiry, with a control that reloads them. `TrafficReload`
 * forwards to two functions kept in one shared place, which `install` must fill before a reload
 * can work. `setTraffic` fills the row or hides it. A click on the group passes through
 * `eventFilter` to `startReload`, which reports the start and launches `runReload`; that coroutine
 * reports the result and then refreshes the control if the row still exists.
 */
#include "ui/subscription_traffic_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>

#include "i18n/translations.h"
#include "stores/setting_manager.h"
#include "ui/circular_progress_indicator.h"
#include "ui/glyph_icon.h"
#include "ui/page_context.h"
#include "ui/render_utils.h"

namespace {

// Given to both the refresh glyph and the spinner, which take turns in the same spot.
constexpr int kReloadSize = 26;
constexpr int kClockSize = 16;

// What `TrafficReload` asks; empty until `UiHooks::install` or a test sets it.
struct TrafficReloadCalls {
    TrafficReload::IsReloading isReloading;
    TrafficReload::Reload reload;
};

TrafficReloadCalls& trafficReloadCalls()
{
    // Created on first use, so a call during static initialisation finds it ready. All rows share
    // this one instance.
    static TrafficReloadCalls calls;
    return calls;
}

// The row may be gone when the reload ends; the caller's callback is kept by value, so it still hears
// of the result.
QCoro::Task<void> runReload(QPointer<SubscriptionTrafficRow> row, QString groupId,
                            std::function<void(const QString&, const std::optional<ReturnResultError>&)> done)
{
    const std::optional<ReturnResultError> result = co_await TrafficReload::reload(groupId);
    // The callback may itself delete the row, so `row` is tested after it has run.
    if (done)
        done(groupId, result);
    if (row)
        row->renderReloadControl();
}

}  // namespace

bool TrafficReload::isReloading(const QString& groupId)
{
    const IsReloading& isReloading = trafficReloadCalls().isReloading;
    // Before `install` the function is empty, and calling it would throw; the answer is then
    // false.
    return isReloading && isReloading(groupId);
}

// `groupId` is taken by value because the coroutine can outlive the caller's string.
QCoro::Task<std::optional<ReturnResultError>> TrafficReload::reload(QString groupId)
{
    const Reload& reload = trafficReloadCalls().reload;
    // With nothing installed the caller still gets a result, an error it can show, so its done
    // callback runs as usual.
    if (!reload)
        co_return makeError(QStringLiteral("reloadTraffic: not available"));
    QCoro::Task<std::optional<ReturnResultError>> task = reload(std::move(groupId));
    co_return co_await std::move(task);
}

void TrafficReload::install(IsReloading isReloading, Reload reload)
{
    // Replaces both functions together, so a query and a reload come from the same installation.
    trafficReloadCalls() = {std::move(isReloading), std::move(reload)};
}

void TrafficReload::setCallsForTest(IsReloading isReloading, Reload reload)
{
    install(std::move(isReloading), std::move(reload));
}

void TrafficReload::resetForTest()
{
    // Empty functions restore the state before any `install`: nothing is reloading and a reload
    // answers with an error.
    install({}, {});
}

// Members are initialised in the order the class declares them, so `group_` has to be declared
// before the four children that take it as their parent.
SubscriptionTrafficRow::SubscriptionTrafficRow(QString groupId, QWidget* parent)
    : QWidget(parent),
      groupId_(std::move(groupId)),
      traffic_(new QLabel(this)),
      group_(new QWidget(this)),
      clock_(new GlyphIcon(Icon::clock, kClockSize, group_)),
      expiry_(new QLabel(group_)),
      spinner_(new CircularProgressIndicator(group_)),
      refresh_(new GlyphIcon(Icon::refresh, kReloadSize, group_))
{
    setObjectName(QStringLiteral("trafficRow"));
    traffic_->setObjectName(QStringLiteral("trafficText"));
    group_->setObjectName(QStringLiteral("trafficReloadGroup"));
    expiry_->setObjectName(QStringLiteral("trafficExpiry"));
    spinner_->setObjectName(QStringLiteral("trafficSpinner"));
    refresh_->setObjectName(QStringLiteral("trafficRefresh"));
    spinner_->setFixedSize(kReloadSize, kReloadSize);
    group_->setCursor(Qt::PointingHandCursor);
    // Routes the group's mouse events to `eventFilter` below, so the group can stay a plain
    // `QWidget`.
    group_->installEventFilter(this);
    // The group's children must not take the press away from the group.
    for (QWidget* w : {static_cast<QWidget*>(clock_), static_cast<QWidget*>(expiry_),
                       static_cast<QWidget*>(spinner_), static_cast<QWidget*>(refresh_)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* groupLayout = new QHBoxLayout(group_);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->setSpacing(4);
    groupLayout->addWidget(clock_);
    groupLayout->addWidget(expiry_);
    groupLayout->addWidget(spinner_);
    groupLayout->addWidget(refresh_);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(traffic_);
    layout->addWidget(group_);
    // Takes up the spare width, so the text and the reload group stay together at the start of the
    // row.
    layout->addStretch(1);
    // Stays hidden until `setTraffic` brings a value.
    hide();
}

QString SubscriptionTrafficRow::trafficText(const SubscriptionTraffic& t)
{
    // For example "↑ 1 GB ↓ 2 GB / 10 GB".
    return QStringLiteral("↑ ") + t.upload + QStringLiteral(" ↓ ") + t.download + QStringLiteral(" / ") +
           t.total;
}

void SubscriptionTrafficRow::setTraffic(const std::optional<SubscriptionTraffic>& traffic, int width)
{
    // Without a value the row is hidden and keeps its old texts, which the next value overwrites.
    RenderUtils::setVisible(this, traffic.has_value());
    if (!traffic)
        return;
    const int size = width >= kWideFromWidth ? 14 : 12;
    // `fontSize_` remembers the size last applied, so the style sheets are touched when the width
    // crosses the limit and not on every update.
    if (size != fontSize_) {
        fontSize_ = size;
        // The app's style sheet wins over setFont at every repolish (a colour role change is one), so
        // the size goes through the labels' own sheets, which it merges with.
        for (QLabel* label : {traffic_, expiry_})
            RenderUtils::setLook(label, size == 14 ? QStringLiteral("large") : QStringLiteral("small"));
    }
    RenderUtils::setText(traffic_, trafficText(*traffic));
    RenderUtils::setColorRole(traffic_, traffic->over_quota ? ColorRole::bad : ColorRole::plain);
    const auto [dueSoon, expiry] = traffic->getExpireTime(SettingManager::getConfig().language_tag);
    RenderUtils::setText(expiry_, expiry);
    RenderUtils::setColorRole(expiry_, dueSoon ? ColorRole::bad : ColorRole::plain);
    const auto texts = PageContext::of(this).texts();
    RenderUtils::setToolTip(refresh_, texts->meta.refresh() + QLatin1Char(' ') + texts->meta.traffic());
    // Reads the reload state again, so a row that gets new data while a reload runs shows the
    // spinner.
    renderReloadControl();
}

// Shows exactly one of the two, according to the state at this moment. Nothing here listens for
// changes, so it has to be called after anything that may start or end a reload.
void SubscriptionTrafficRow::renderReloadControl()
{
    const bool reloading = TrafficReload::isReloading(groupId_);
    RenderUtils::setVisible(spinner_, reloading);
    RenderUtils::setVisible(refresh_, !reloading);
}

bool SubscriptionTrafficRow::eventFilter(QObject* watched, QEvent* event)
{
    // Qt sends the release to the widget that was pressed even if the pointer has moved away, so
    // the position is checked: dragging out of the group before letting go cancels the click.
    if (watched == group_ && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && group_->rect().contains(mouse->position().toPoint())) {
            startReload();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SubscriptionTrafficRow::startReload()
{
    // A tap while a reload runs starts another: the caller's callbacks decide what to show.
    // The start is told first, so a reload that answers at once still reports in order.
    if (onReloadStart)
        onReloadStart(groupId_);
    // The coroutine gets its own copy, which remains callable after the row and its `onReloadDone`
    // are gone.
    auto done = onReloadDone;
    runReload(QPointer<SubscriptionTrafficRow>(this), groupId_, std::move(done));
    // `runReload` runs up to its first real wait before returning, so the reload may already be
    // under way here and the spinner appears at once.
    renderReloadControl();
}
