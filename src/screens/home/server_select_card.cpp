/*
 * Draws and drives a bar that shows a server's name, its latency and, after a failed test, the
 * reason. The selection handed to setSelection goes through describe, a function without widget
 * state, and the result is kept in shown_, which painting, layout, taps and re-tests read later.
 * Setting a selection and resizing both end in applyWidths, which fits the texts to the present
 * width. A tap on the latency starts retest, which waits for the core and the test and then runs
 * the same selection through setSelection again.
 */
#include "screens/home/server_select_card.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "i18n/translations.h"
#include "screens/frame/biz.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/latency_label.h"
#include "ui/page_context.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

namespace {

// A forward chevron in the widget's text colour: it points to the end of the line, so to the left on a
// right-to-left page.
class ServerSelectArrow : public QWidget {
public:
    explicit ServerSelectArrow(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("serverSelectArrow"));
        setFixedSize(25, ServerSelectCard::kHeight);
        // Clicks fall through to the card underneath, whose mouseReleaseEvent handles the tap for
        // the arrow too.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::WindowText), 1.8);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // All points are offsets from the centre. At 25 by 60 the centre is (12.5, 30), so left to
        // right the stroke runs (9.5, 23), (16.5, 30), (9.5, 37); right to left only the x offsets
        // change sign and the tip lands at x 8.5.
        const QPointF c(width() / 2.0, height() / 2.0);
        const double forward = layoutDirection() == Qt::RightToLeft ? -1 : 1;
        QPainterPath path;
        path.moveTo(c + QPointF(-3 * forward, -7));
        path.lineTo(c + QPointF(4 * forward, 0));
        path.lineTo(c + QPointF(-3 * forward, 7));
        p.drawPath(path);
    }
};

const QString kCardUrltestGroup = QStringLiteral("urltest");
const QString kCardDirectGroup = QStringLiteral("direct");
const QString kCardBlockGroup = QStringLiteral("block");

}  // namespace

// Turns the selection into texts and a re-test target. The group id decides the branch, and a
// running developer profile overrides whatever that branch chose. The target stays empty when
// there is nothing that can be measured, and retest and the latency label both rely on that.
ServerSelectCard::Shown ServerSelectCard::describe(const ProxyConfig& currentServer,
                                                   const CurrentServerForUrltest& currentUrltest,
                                                   const QString& originProfile, const Translations& texts)
{
    Shown shown;
    shown.latency = currentServer.latency();
    const QString& group = currentServer.groupid();
    const QString& tag = currentServer.tag();
    if (group == kCardUrltestGroup) {
        shown.name = texts.outboundRuleMode.urltest();
        // A custom group adds its own tag before the server it has chosen: tag "Asia" with now "HK
        // 01" gives the translated word followed by "[Asia][HK 01]", while the built-in
        // "urltest_out" gives just "[HK 01]".
        if (tag != QLatin1String("urltest_out"))
            shown.name += QLatin1Char('[') + tag + QLatin1Char(']');
        const QString& now = currentUrltest.now;
        // Without a chosen server, or with direct or block chosen, there is no server delay to
        // show, so the latency taken at the top is dropped again.
        if (now.isEmpty()) {
            shown.latency.clear();
        } else if (now == QLatin1String("direct_out")) {
            shown.name += QLatin1Char('[') + texts.outboundRuleMode.direct() + QLatin1Char(']');
            shown.latency.clear();
        } else if (now == QLatin1String("block_out")) {
            shown.name += QLatin1Char('[') + texts.outboundRuleMode.block() + QLatin1Char(']');
            shown.latency.clear();
        } else {
            shown.name += QLatin1Char('[') + now + QLatin1Char(']');
        }
        if (!now.isEmpty()) {
            // The chosen server becomes the target, not the group itself. A tag that no longer
            // resolves stays in the name, but the target is left empty, so the latency cannot be
            // tapped.
            if (const ProxyConfigPtr chosen = ServerManager::getConfig().getByTag(now)) {
                shown.targetTag = now;
                shown.targetGroupId = chosen->groupid();
            }
        }
    } else if (group == kCardDirectGroup) {
        shown.name = texts.outboundRuleMode.direct();
        shown.targetTag = tag;
        shown.targetGroupId = kCardDirectGroup;
    } else if (group == kCardBlockGroup) {
        shown.name = texts.outboundRuleMode.block();
        shown.targetTag = tag;
        shown.targetGroupId = kCardBlockGroup;
    } else {
        shown.name = tag;
        shown.targetTag = tag;
        shown.targetGroupId = group;
    }
    // Comes last because it must win over each branch above: the name becomes the bare file name
    // ("/tmp/test.json" reads "test.json"), and clearing target and latency turns off the re-test
    // along with the tap.
    if (!originProfile.isEmpty()) {
        shown.name = QFileInfo(originProfile).fileName();
        shown.targetTag.clear();
        shown.targetGroupId.clear();
        shown.latency.clear();
        shown.tappable = false;
    }
    return shown;
}

ServerSelectCard::ServerSelectCard(QWidget* parent)
    : QWidget(parent), currentServer_(std::make_shared<ProxyConfig>())
{
    setObjectName(QStringLiteral("serverSelectCard"));
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(0);
    // As wide as the arrow at the other end, which keeps the name near the middle of the card.
    row->addSpacing(25);
    // The name, and below it, after a failed test, why: a server that answers nothing must not read
    // as a working one.
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("serverSelectName"));
    name_->setAlignment(Qt::AlignCenter);
    // The text font first, the emoji font for the flags: the emoji font's own digits and blanks are wide
    // keycap bases ("HK 01" would read "HK 0 1").
    QFont font = name_->font();
    font.setFamilies({font.family(), QStringLiteral("Emoji")});
    font.setPointSize(14);
    font.setWeight(QFont::Normal);
    name_->setFont(font);
    name_->setAttribute(Qt::WA_TransparentForMouseEvents);
    reason_ = new QLabel(this);
    reason_->setObjectName(QStringLiteral("serverSelectFailure"));
    reason_->setAlignment(Qt::AlignCenter);
    QFont small = reason_->font();
    small.setPointSize(9);
    reason_->setFont(small);
    RenderUtils::setColorRole(reason_, ColorRole::bad);
    // Hidden until setSelection finds a failed latency.
    reason_->hide();
    column->addStretch(1);
    column->addWidget(name_);
    column->addWidget(reason_);
    column->addStretch(1);
    row->addLayout(column);
    row->addSpacing(5);
    latency_ = new LatencyLabel(LatencyLabel::kDefaultHeight, this);
    latency_->setObjectName(QStringLiteral("serverSelectLatency"));
    row->addWidget(latency_);
    row->addStretch(1);
    arrow_ = new ServerSelectArrow(this);
    row->addWidget(arrow_);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle, so retest has to guard itself against the card going away.
    latency_->onTapLatencyReload = [this] { retest(); };
}

void ServerSelectCard::setSelection(ProxyConfigPtr currentServer,
                                    const CurrentServerForUrltest& currentUrltest)
{
    // A null selection becomes an empty config, so currentServer_ can be dereferenced everywhere
    // without a check.
    currentServer_ = currentServer ? std::move(currentServer) : std::make_shared<ProxyConfig>();
    currentUrltest_ = currentUrltest;
    const PageContext ctx = PageContext::of(this);
    shown_ = describe(*currentServer_, currentUrltest_, SettingManager::getConfig().origin_sb_profile,
                      *ctx.texts());
    RenderUtils::setText(name_, shown_.name);
    RenderUtils::setToolTip(this, ctx.texts()->ServerSelectScreen.title());
    RenderUtils::setVisible(latency_, !shown_.latency.isEmpty());
    latency_->setLatency(false, false, shown_.latency);
    // The label sorts the text into its kinds itself, so the kind may be read only after
    // setLatency; read earlier, it would belong to the previous selection.
    const bool failed = latency_->kind() == LatencyLabel::Kind::failed;
    failure_ = failed ? ctx.texts()->meta.latencyFailed({.p = shown_.latency.simplified()}) : QString();
    // The core's reasons nest ("dial tcp 127.0.0.1:2801: connect: connection refused"); the last clause
    // is the one a user can act on.
    const QString cause = shown_.latency.simplified().section(QStringLiteral(": "), -1).trimmed();
    failureBrief_ =
        failed ? ctx.texts()->meta.latencyFailed({.p = cause.isEmpty() ? shown_.latency.simplified() : cause})
               : QString();
    RenderUtils::setVisible(reason_, failed);
    // Without a target the latency stays a plain view.
    latency_->setAttribute(Qt::WA_TransparentForMouseEvents, shown_.targetTag.isEmpty());
    RenderUtils::setVisible(arrow_, shown_.tappable);
    setCursor(shown_.tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Needs shown_, failure_ and failureBrief_ to be set already, since it chooses and shortens
    // the texts from them.
    applyWidths();
    QWidget::update();
}

// Fits name and reason to the card's present width. It starts from the whole texts in shown_ and
// failure_ each time, not from what the labels hold, so a card that grows again gets its full text
// back.
void ServerSelectCard::applyWidths()
{
    // The name's box leaves room for the gaps, the arrow and, when shown, the latency.
    const int reserved = shown_.latency.isEmpty() ? 70 : 135;
    // A card 400 wide leaves 330 for the name without a latency and 265 with one. The lower bound
    // keeps a very narrow card from asking for a negative width.
    const int width = std::max(0, this->width() - reserved);
    // Setting a fixed width makes the layout run again, and this method is itself called from
    // resizeEvent, so an unchanged width is left alone.
    if (name_->width() != width)
        name_->setFixedWidth(width);
    const QString elided = name_->fontMetrics().elidedText(shown_.name, Qt::ElideRight, width);
    RenderUtils::setText(name_, elided);
    if (reason_->width() != width)
        reason_->setFixedWidth(width);
    const QFontMetrics reasonMetrics = reason_->fontMetrics();
    // The whole reason is shown if it fits, otherwise the brief one, which is then cut with an
    // ellipsis if even that is too long. The tooltip keeps the whole text in each case.
    const QString told = reasonMetrics.horizontalAdvance(failure_) <= width ? failure_ : failureBrief_;
    RenderUtils::setText(reason_, reasonMetrics.elidedText(told, Qt::ElideRight, width));
    RenderUtils::setToolTip(reason_, failure_);
}

void ServerSelectCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The labels have fixed widths and would not follow the card on their own.
    applyWidths();
}

void ServerSelectCard::paintEvent(QPaintEvent*)
{
    const PageContext ctx = PageContext::of(this);
    QColor colour =
        ctx.theme().surfaceContainerLow.isValid() ? ctx.theme().surfaceContainerLow : ctx.theme().surface;
    // The alpha comes from the user's settings and is read at each paint, so a changed setting
    // shows with the next repaint.
    colour.setAlpha(SettingManager::getConfig().ui_screen.getWidgetAlpha());
    QPainter p(this);
    p.fillRect(rect(), colour);
}

void ServerSelectCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that took the press, even if the pointer has left it, so
    // the position check lets the user cancel by dragging off the card. onTap may be unset, and
    // calling an empty std::function would throw.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        shown_.tappable && onTap)
        onTap();
}

QCoro::Task<> ServerSelectCard::retest()
{
    // Copied before the first wait: a redraw may call setSelection meanwhile and replace shown_,
    // and the test must still measure the server that was tapped.
    const QString tag = shown_.targetTag;
    const QString groupId = shown_.targetGroupId;
    if (tag.isEmpty())
        co_return;
    const PageContext ctx = PageContext::of(this);
    // The page can close during either wait, which destroys the card while this coroutine lives
    // on. No member may be touched after a wait until self has been checked.
    QPointer<ServerSelectCard> self(this);
    const QString caller = QStringLiteral("ServerSelectCard");
    const bool ready = co_await Biz::startForLatencyTests(ctx, caller);
    if (!ready)
        co_return;
    const auto error = co_await ServerManager::testOutboundLatencyForServer(tag, groupId);
    if (!self || !ctx.mounted())
        co_return;
    // Derives name, latency and failure line again from the selection held now, which may be newer
    // than the one tested. This comes before the alert, so the card is already up to date behind
    // the dialog and is not touched after that last wait.
    setSelection(currentServer_, currentUrltest_);
    if (error)
        co_await DialogUtils::showAlertDialog(ctx, *error, AlertOptions{true, true, true});
}
