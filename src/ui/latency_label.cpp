/*
 * Maps a latency string and two test flags to one appearance, and shows that appearance with one
 * of four child widgets stacked in the same place. Deciding the appearance is a pure static step,
 * so it can be used without a label. Applying it compares with the last one and touches the
 * children only on a difference. A left click then acts on the stored appearance: a delay calls
 * the reload callback directly, while a failure goes through a dialog first.
 */
#include "ui/latency_label.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>

#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "ui/circular_progress_indicator.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_icon.h"
#include "ui/page_context.h"
#include "ui/themes.h"

namespace {

constexpr int kSpinnerSize = 20;
constexpr int kWarningSize = 30;

// The label may be gone when the dialog closes: only a live one calls its callback.
QCoro::Task<void> askRetry(QPointer<LatencyLabel> label, PageContext context, QString latency)
{
    const auto texts = context.texts();
    const QString question = latency + QStringLiteral("\n\n") + texts->meta.retry();
    const std::optional<bool> answer = co_await DialogUtils::showConfirmDialog(context, question);
    // A dialog closed without an answer counts as no. The callback is tested again here because it
    // may have been cleared while the dialog was open.
    if (answer.value_or(false) && label && label->onTapLatencyReload)
        label->onTapLatencyReload();
}

}  // namespace

// With nothing pending, "" stays empty, "timeout" becomes a failure and "1200" becomes a delay. A
// pending test hides any earlier result, whatever the string holds.
LatencyLabel::Appearance LatencyLabel::appearanceOf(bool pending, bool running, const QString& latency)
{
    Appearance a;
    if (pending) {
        a.kind = Kind::spinner;
        a.running = running;
        return a;
    }
    if (latency.isEmpty())
        return a;
    bool isNumber = false;
    // The whole string must be an integer: "120 ms" or "12.5" does not parse and counts as a
    // failure.
    const qlonglong ms = latency.toLongLong(&isNumber);
    if (!isNumber) {
        a.kind = Kind::failed;
        a.role = ColorRole::bad;
        return a;
    }
    a.kind = Kind::delay;
    // Isolated left to right, so a right-to-left row keeps the figure before its unit.
    a.text = QChar(0x2066) + QString::number(ms) + QStringLiteral(" ms") + QChar(0x2069);
    // The good bound is exclusive and the bad one inclusive: 799 is good, 800 and 1499 take the
    // middle role, 1500 is bad.
    a.role = ms < kGoodBelowMs ? ColorRole::good : ms >= kBadFromMs ? ColorRole::bad : ColorRole::invert;
    return a;
}

// Works from the role alone, so a failed look, which carries the bad role, gets the danger colour
// too.
QColor LatencyLabel::delayColor(const Appearance& look, const QColor& plain, const ThemeData& theme)
{
    if (look.role == ColorRole::good)
        return theme.good;
    if (look.role == ColorRole::bad)
        return theme.danger;
    return plain;
}

LatencyLabel::LatencyLabel(int height, QWidget* parent)
    : QWidget(parent),
      waitingSpinner_(new CircularProgressIndicator(this)),
      runningSpinner_(new CircularProgressIndicator(this)),
      delay_(new QLabel(this)),
      warning_(new GlyphIcon(Icon::warning, kWarningSize, this))
{
    setObjectName(QStringLiteral("latencyLabel"));
    setFixedSize(kWidth, height);
    waitingSpinner_->setObjectName(QStringLiteral("latencySpinner"));
    runningSpinner_->setObjectName(QStringLiteral("latencySpinnerRunning"));
    for (auto* spinner : {waitingSpinner_, runningSpinner_})
        spinner->setFixedSize(kSpinnerSize, kSpinnerSize);
    // The running spinner is always green; the waiting one keeps the theme's colour.
    QPalette green = runningSpinner_->palette();
    green.setColor(QPalette::Highlight, QColor::fromRgba(Themes::checkGreen));
    runningSpinner_->setPalette(green);
    delay_->setObjectName(QStringLiteral("latencyText"));
    QFont font = delay_->font();
    font.setPixelSize(14);
    delay_->setFont(font);
    delay_->setAlignment(Qt::AlignCenter);
    warning_->setObjectName(QStringLiteral("latencyWarning"));
    RenderUtils::setColorRole(warning_, ColorRole::bad);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : {static_cast<QWidget*>(waitingSpinner_), static_cast<QWidget*>(runningSpinner_),
                       static_cast<QWidget*>(delay_), static_cast<QWidget*>(warning_)}) {
        // All four share one grid cell and start hidden; setLatency() shows at most one of them,
        // so switching never moves the layout.
        layout->addWidget(w, 0, 0, Qt::AlignCenter);
        w->setAttribute(Qt::WA_TransparentForMouseEvents);  // the label takes every tap itself
        w->hide();
    }
}

void LatencyLabel::setLatency(bool pending, bool running, const QString& latency)
{
    // Stored before the early return below: two different error texts give equal appearances, yet
    // a tap must show the newest one.
    latency_ = latency;
    const Appearance a = appearanceOf(pending, running, latency);
    // A red mark alone says nothing the user can act on: the pointer finds the reason.
    RenderUtils::setToolTip(
        this, a.kind == Kind::failed
                  ? LocaleSettings::instance().translations()->meta.latencyFailed({.p = latency.simplified()})
                  : QString());
    // The applied_ flag lets the first call through even when its result equals the default empty
    // appearance.
    if (applied_ && a.kind == appearance_.kind && a.running == appearance_.running &&
        a.text == appearance_.text && a.role == appearance_.role)
        return;
    appearance_ = a;
    applied_ = true;
    RenderUtils::setVisible(waitingSpinner_, a.kind == Kind::spinner && !a.running);
    RenderUtils::setVisible(runningSpinner_, a.kind == Kind::spinner && a.running);
    RenderUtils::setVisible(warning_, a.kind == Kind::failed);
    RenderUtils::setVisible(delay_, a.kind == Kind::delay);
    if (a.kind == Kind::delay) {
        RenderUtils::setText(delay_, a.text);
        RenderUtils::setColorRole(delay_, a.role);
    }
    // Reached only when the appearance changed, so the reload callback has to be set before a
    // delay is first shown for the hand cursor to appear over it.
    setCursor(a.kind == Kind::failed || (a.kind == Kind::delay && onTapLatencyReload) ? Qt::PointingHandCursor
                                                                                      : Qt::ArrowCursor);
}

void LatencyLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing the button outside the label cancels the tap.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return QWidget::mouseReleaseEvent(event);
    // A spinner or an empty label matches neither branch, so a tap cannot ask for another test
    // while one is pending.
    if (appearance_.kind == Kind::failed)
        tapFailure();
    else if (appearance_.kind == Kind::delay && onTapLatencyReload)
        onTapLatencyReload();
}

void LatencyLabel::tapFailure()
{
    const PageContext context = PageContext::of(this);
    if (!onTapLatencyReload) {
        DialogUtils::showAlertDialog(context, latency_);
        return;
    }
    // The task is not awaited: it runs as far as the dialog, and the rest follows after this
    // function has returned. It therefore takes the text by value, and the question keeps the
    // error that was tapped even if a poll changes it meanwhile.
    askRetry(QPointer<LatencyLabel>(this), context, latency_);
}
