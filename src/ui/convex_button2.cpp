/*
 * Paints a bottom bar with a bump in its middle and places a round framed button over the bump and
 * a card across the bar. The constructor takes both widgets in as children, resizeEvent places
 * them through place(), and paintEvent draws the bar, its shadow and the button's ring beneath
 * them. The ring is taken from the frame's geometry, so it follows each placement, and the colour
 * setters need only a repaint.
 */
#include "ui/convex_button2.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/page_context.h"
#include "ui/themes.h"

namespace {
constexpr int kBarHeight = 60;
constexpr int kBumpHeight = 60;
constexpr int kBumpWidth = 80;
constexpr int kRingWidth = 2;
}  // namespace

ConvexButton2* ConvexButton2::fab2(QColor barColor, QWidget* button, QColor borderColor, QWidget* card,
                                   int size, QWidget* parent)
{
    return new ConvexButton2(barColor, button, borderColor, card, size, parent);
}

ConvexButton2::ConvexButton2(QColor barColor, QWidget* button, QColor borderColor, QWidget* card, int size,
                             QWidget* parent)
    : QWidget(parent),
      barColor_(barColor),
      borderColor_(borderColor),
      button_(button),
      card_(card),
      size_(size)
{
    setObjectName(QStringLiteral("convexButton"));
    frame_ = new QWidget(this);
    frame_->setObjectName(QStringLiteral("convexButtonFrame"));
    frame_->setFixedSize(size, size);
    auto* frameLayout = new QVBoxLayout(frame_);
    // The margins keep the button off the ring, which this widget paints underneath: a size of 56
    // leaves 52 for the button.
    frameLayout->setContentsMargins(kRingWidth, kRingWidth, kRingWidth, kRingWidth);
    if (button)
        frameLayout->addWidget(button);
    if (card)
        card->setParent(this);
    // At this minimum of 120 the frame fits up to a size of 60; a larger one needs a taller
    // widget, or its top gets a negative position.
    setMinimumHeight(kBarHeight + kBumpHeight);
}

void ConvexButton2::setBorderColor(QColor color)
{
    if (color == borderColor_)
        return;
    borderColor_ = color;
    update();
}

void ConvexButton2::setBarColor(QColor color)
{
    if (color == barColor_)
        return;
    barColor_ = color;
    update();
}

QSize ConvexButton2::sizeHint() const
{
    return {400, kBarHeight + kBumpHeight};
}

void ConvexButton2::resizeEvent(QResizeEvent*)
{
    place();
}

// At a height of 120 and a size of 56 the bar starts at 60 and the frame spans 4 to 60, resting on
// the bar's top edge.
void ConvexButton2::place()
{
    const int barTop = height() - kBarHeight;
    if (card_)
        card_->setGeometry(0, barTop, width(), kBarHeight);
    // The framed button stands `size` above the bottom edge, centred in the bump.
    frame_->move((width() - size_) / 2, height() - kBarHeight - size_);
    // Keeps the button above the card, which became a child later and would otherwise be stacked
    // over it.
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
    // At a width of 400 the bump leaves the bar at 140, peaks at 200 and returns at 260. The
    // control points at 160 and 240 share the height of the ends they belong to, so the curve
    // meets the bar and the peak without a corner.
    path.lineTo(mid - kBumpWidth / 2.0 - 20, barTop);
    path.cubicTo(mid - kBumpWidth / 2.0, barTop, mid - kBumpWidth / 2.0, barTop - kBumpHeight, mid,
                 barTop - kBumpHeight);
    path.cubicTo(mid + kBumpWidth / 2.0, barTop - kBumpHeight, mid + kBumpWidth / 2.0, barTop,
                 mid + kBumpWidth / 2.0 + 20, barTop);
    path.lineTo(width(), barTop);
    path.lineTo(width(), height());
    path.lineTo(0, height());
    path.closeSubpath();
    // A soft shadow in the contrasting colour, then the bar itself.
    QColor shadow = PageContext::of(this).themes().getThemeInvertBgColor();
    // The wide faint stroke comes first, 4 wide with alpha 20, then one 2 wide with alpha 40. The
    // fill afterwards covers the inner half of both.
    for (int blur = 2; blur >= 1; --blur) {
        shadow.setAlpha(40 / blur);
        painter.strokePath(path, QPen(shadow, blur * 2));
    }
    painter.fillPath(path, barColor_);
    // The ring around the button, drawn here so a new state colour costs a repaint, not a restyle.
    const QRectF ring =
        QRectF(frame_->geometry())
            .adjusted(kRingWidth / 2.0, kRingWidth / 2.0, -kRingWidth / 2.0, -kRingWidth / 2.0);
    // A pen is centred on its path, so the ellipse is inset by half the ring's width and the
    // stroke stays within the frame.
    painter.setPen(QPen(borderColor_, kRingWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ring);
}
