/*
 * Implements the small shared widgets: an eliding label, a divider, an entrance effect, spinners,
 * the convex bottom bar and the page header. The moving ones split the work the same way: a
 * QVariantAnimation stores a value and asks for a repaint, and the paint code derives the picture
 * from that value alone. Colours taken from Themes are read at paint time, so a repaint picks up
 * the current theme. Animations are children of the object they drive and end with it.
 */
#include "ui/small_widgets.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/navigator.h"
#include "ui/themes.h"

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    // Plain text keeps markup literal, so what elide() measures is what gets drawn.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // With the width hint ignored, a long text cannot widen the layout around it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text)
{
    fullText_ = text;
    setToolTip(text);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Zero width lets a layout squeeze the label below its text; the height still follows the
    // font.
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    // Cuts from fullText_ rather than the text on show, so a label that grows again gets its words
    // back.
    setText(fontMetrics().elidedText(fullText_, Qt::ElideRight, std::max(0, contentsRect().width())));
}

Divider::Divider(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("divider"));
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*)
{
    // A hairline: 0.3 of a pixel's worth of the text colour.
    QColor line = Themes::instance().themeData().onSurface;
    line.setAlphaF(0.3);
    QPainter(this).fillRect(rect(), line);
}

double FadeScaleEnterTransition::opacityAt(double t)
{
    // For example, t = 0.15 gives 0.5, and 0.3 or more gives 1.
    return std::clamp(t / 0.3, 0.0, 1.0);
}

double FadeScaleEnterTransition::scaleAt(double t)
{
    const double u = std::clamp(t, 0.0, 1.0);
    // Quadratic ease-out: t = 0.5 gives 0.75 here and so a scale of 0.925.
    const double decelerated = 1.0 - (1.0 - u) * (1.0 - u);
    return 0.7 + 0.3 * decelerated;
}

void FadeScaleEffect::setProgress(double t)
{
    t_ = t;
    update();
}

void FadeScaleEffect::draw(QPainter* painter)
{
    // Once the entrance is over the widget is drawn directly, without the detour through a pixmap.
    if (t_ >= 1.0) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
    const double scale = FadeScaleEnterTransition::scaleAt(t_);
    // The device-independent size keeps the centre right on dense screens, where the pixmap has
    // more pixels than the widget has units.
    const QPointF centre = QRectF(offset, pixmap.deviceIndependentSize()).center();
    painter->save();
    painter->setOpacity(painter->opacity() * FadeScaleEnterTransition::opacityAt(t_));
    // Moving the centre to the origin, scaling and moving back leaves the centre fixed while the
    // edges grow outwards.
    painter->translate(centre);
    painter->scale(scale, scale);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

FadeScaleEnterBox::FadeScaleEnterBox(QWidget* child, QWidget* parent) : QWidget(parent), child_(child)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    animate(this);
}

FadeScaleEffect* FadeScaleEnterBox::animate(QWidget* target)
{
    auto* effect = new FadeScaleEffect(target);
    // Progress starts at 1.0 in a new effect, so it is zeroed before installation; otherwise the
    // target could flash at full size first.
    effect->setProgress(0);
    // The target owns the effect from here, and any effect it had before is deleted.
    target->setGraphicsEffect(effect);
    auto* animation = new QVariantAnimation(effect);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(300);
    // The eased value is what opacityAt() and scaleAt() receive. At 75 of 300 ms it is 0.0625,
    // giving an opacity of about 0.21 and a scale of about 0.74.
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
                     [effect](const QVariant& value) { effect->setProgress(value.toDouble()); });
    // Only the animation deletes itself at the end; the effect stays on the target at progress 1.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return effect;
}

namespace {
// One full turn a second, linear, for as long as `owner` lives; repaints it with the new angle.
QVariantAnimation* spinForever(QWidget* owner, double* angle)
{
    // `angle` must point into `owner`: the animation is its child, so the pointer is not written
    // after the owner is gone.
    auto* animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    // 360 looks the same as 0, so the restart of each loop shows no jump.
    animation->setEndValue(360.0);
    animation->setDuration(1000);
    animation->setLoopCount(-1);
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [owner, angle](const QVariant& value) {
                         *angle = value.toDouble();
                         owner->update();
                     });
    animation->start();
    return animation;
}
}  // namespace

Rotation::Rotation(const QIcon& icon, int size, QWidget* parent) : QWidget(parent), icon_(icon), size_(size)
{
    setFixedSize(size, size);
    animation_ = spinForever(this, &angle_);
}

void Rotation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Turns about the widget's middle; dividing by 2.0 keeps the half pixel of an odd size.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(angle_);
    painter.translate(-width() / 2.0, -height() / 2.0);
    icon_.paint(&painter, rect());
}

CircularProgressIndicator::CircularProgressIndicator(QWidget* parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
    spinForever(this, &angle_);
}

void CircularProgressIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Themes::instance().themeData().primary, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The inset leaves room for the pen, which reaches one pixel outside the ring: 36 pixels give
    // a ring 28 wide.
    const QRectF ring = QRectF(rect()).adjusted(4, 4, -4, -4);
    // drawArc counts sixteenths of a degree, counter-clockwise from three o'clock. The minus sign
    // makes the ring turn clockwise, and the 270 degree span leaves a quarter open.
    painter.drawArc(ring, int(-angle_ * 16), 270 * 16);
}

ActivateBox::ActivateBox(QWidget* child, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

namespace {
constexpr int kBarHeight = 60;
constexpr int kBumpHeight = 60;
constexpr int kBumpWidth = 80;
}  // namespace

ConvexButton2* ConvexButton2::fab2(QColor barColor, QWidget* button, QColor borderColor, QWidget* card,
                                   int size, QWidget* parent)
{
    return new ConvexButton2(barColor, button, borderColor, card, size, parent);
}

ConvexButton2::ConvexButton2(QColor barColor, QWidget* button, QColor borderColor, QWidget* card, int size,
                             QWidget* parent)
    : QWidget(parent), barColor_(barColor), button_(button), card_(card), size_(size)
{
    setObjectName(QStringLiteral("convexButton"));
    frame_ = new QWidget(this);
    frame_->setObjectName(QStringLiteral("convexButtonFrame"));
    frame_->setFixedSize(size, size);
    // The selector names the frame so that the border does not spread to the button inside it.
    // Half the size as radius makes a circle: 60 gives 30.
    frame_->setStyleSheet(QStringLiteral("#convexButtonFrame { border: 2px solid %1; border-radius: %2px; }")
                              .arg(borderColor.name(QColor::HexArgb))
                              .arg(size / 2));
    frame_->setAttribute(Qt::WA_StyledBackground);
    auto* frameLayout = new QVBoxLayout(frame_);
    frameLayout->setContentsMargins(2, 2, 2, 2);
    if (button)
        frameLayout->addWidget(button);
    // The card joins no layout; place() sets its geometry.
    if (card)
        card->setParent(this);
    setMinimumHeight(kBarHeight + kBumpHeight);
}

QSize ConvexButton2::sizeHint() const
{
    return {400, kBarHeight + kBumpHeight};
}

void ConvexButton2::resizeEvent(QResizeEvent*)
{
    place();
}

void ConvexButton2::place()
{
    const int barTop = height() - kBarHeight;
    if (card_)
        card_->setGeometry(0, barTop, width(), kBarHeight);
    // The framed button stands `size` above the bottom edge, centred in the bump.
    frame_->move((width() - size_) / 2, height() - kBarHeight - size_);
    // The card was parented after the frame and would stack above it.
    frame_->raise();
}

void ConvexButton2::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double barTop = height() - kBarHeight;
    const double mid = width() / 2.0;
    QPainterPath path;
    path.moveTo(0, barTop);
    path.lineTo(mid - kBumpWidth / 2.0 - 20, barTop);
    // Each curve's control points lie level with its ends, so the bump leaves the bar and passes
    // its top without a kink. At 400 by 120 it starts at x = 140, peaks at (200, 0) and ends at x
    // = 260.
    path.cubicTo(mid - kBumpWidth / 2.0, barTop, mid - kBumpWidth / 2.0, barTop - kBumpHeight, mid,
                 barTop - kBumpHeight);
    path.cubicTo(mid + kBumpWidth / 2.0, barTop - kBumpHeight, mid + kBumpWidth / 2.0, barTop,
                 mid + kBumpWidth / 2.0 + 20, barTop);
    path.lineTo(width(), barTop);
    path.lineTo(width(), height());
    path.lineTo(0, height());
    path.closeSubpath();
    // A soft shadow in the contrasting colour, then the bar itself.
    QColor shadow = Themes::instance().getThemeInvertBgColor();
    // The wide faint stroke goes first (4 pixels, alpha 20), then the narrow stronger one (2
    // pixels, alpha 40). Strokes straddle the outline, and the fill afterwards paints over their
    // inner half.
    for (int blur = 2; blur >= 1; --blur) {
        shadow.setAlpha(40 / blur);
        painter.strokePath(path, QPen(shadow, blur * 2));
    }
    painter.fillPath(path, barColor_);
}

PageHeader::PageHeader(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pageHeader"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 20, 0, 10);
    layout->setSpacing(0);
    auto* back = new QToolButton(this);
    back->setObjectName(QStringLiteral("backButton"));
    back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    back->setIconSize({26, 26});
    back->setFixedSize(50, 30);
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, [this] {
        // The navigator is looked up at the click, so the header can be built before it is placed
        // in a page; without one the click does nothing.
        if (auto* navigator = Navigator::navigatorOf(this))
            navigator->close(this);
    });
    back_ = back;
    title_ = new ElidedLabel(this);
    title_->setObjectName(QStringLiteral("pageTitle"));
    title_->setAlignment(Qt::AlignCenter);
    QFont font = title_->font();
    font.setPointSize(18);
    font.setWeight(QFont::DemiBold);
    // Set before any title arrives, because elide() measures with the font of that moment.
    title_->setFont(font);
    actionSlot_ = new QWidget(this);
    // Matches the back button's size even when empty, so the title between them stays centred on
    // the page.
    actionSlot_->setFixedSize(50, 30);
    auto* slotLayout = new QHBoxLayout(actionSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(back_);
    layout->addWidget(title_, 1);
    layout->addWidget(actionSlot_);
}

void PageHeader::setTitle(const QString& title)
{
    title_->setFullText(title);
}

void PageHeader::setAction(QWidget* action)
{
    auto* slotLayout = actionSlot_->layout();
    while (auto* item = slotLayout->takeAt(0)) {
        // A layout item does not own its widget, so both are deleted. The old action goes before
        // the new one is added, so `action` must be a different widget.
        delete item->widget();
        delete item;
    }
    if (action)
        slotLayout->addWidget(action);
}
