/*
 * Draws the shield button from two flags and an angle. `setLook` stores the flags and owns the
 * endless animation, which exists only while busy; each of its ticks writes `angle_` and asks for
 * a repaint. `paintEvent` turns that state into a picture and reads the theme's colours afresh on
 * each paint.
 */
#include "screens/home/home_connect_button.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "ui/themes.h"

namespace {

QPainterPath connectShieldPath(const QRectF& box)
{
    // Every point is a fraction of `box`, so the outline scales with it. For the 28 by 32 box of
    // `paintEvent` the upper right corner lies 1.68 px inside the right edge and 5.44 px below the
    // top.
    const double w = box.width();
    const double h = box.height();
    QPainterPath path;
    path.moveTo(box.left() + w * 0.5, box.top());
    path.lineTo(box.right() - w * 0.06, box.top() + h * 0.17);
    path.cubicTo(box.right() - w * 0.06, box.top() + h * 0.62, box.left() + w * 0.72, box.top() + h * 0.88,
                 box.left() + w * 0.5, box.bottom());
    path.cubicTo(box.left() + w * 0.28, box.top() + h * 0.88, box.left() + w * 0.06, box.top() + h * 0.62,
                 box.left() + w * 0.06, box.top() + h * 0.17);
    path.closeSubpath();
    return path;
}

}  // namespace

HomeConnectButton::HomeConnectButton(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("connectButton"));
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setCheckable(false);
}

void HomeConnectButton::setLook(bool connected, bool busy)
{
    if (connected == connected_ && busy == busy_)
        return;
    connected_ = connected;
    busy_ = busy;
    // A change of `connected` during a busy phase leaves the running animation alone, so the turn
    // does not jump back to its start.
    if (busy_ && !spin_) {
        spin_ = new QVariantAnimation(this);
        spin_->setStartValue(0.0);
        spin_->setEndValue(360.0);
        spin_->setDuration(1000);
        spin_->setLoopCount(-1);
        connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            angle_ = v.toDouble();
            QWidget::update();
        });
        spin_->start();
    } else if (!busy_ && spin_) {
        spin_->stop();
        // The object dies later, in the event loop; clearing the pointer now lets the next busy
        // phase build a new animation.
        spin_->deleteLater();
        spin_ = nullptr;
        angle_ = 0;
    }
    QWidget::update();
}

void HomeConnectButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    // With the origin in the middle the shield turns about its own centre, and the mark's
    // coordinates below are offsets from it.
    p.translate(centre);
    if (busy_)
        p.rotate(angle_);
    const ThemeData& theme = Themes::instance().themeData();
    const QColor colour = connected_ && !busy_ ? theme.good : theme.danger;
    const double half = kIconSize / 2.0;
    const QRectF box(-half + 2, -half, kIconSize - 4, kIconSize);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(connectShieldPath(box));
    QPen mark(theme.onAccent, 2.6);
    mark.setCapStyle(Qt::RoundCap);
    mark.setJoinStyle(Qt::RoundJoin);
    p.setPen(mark);
    p.setBrush(Qt::NoBrush);
    if (connected_ || busy_) {
        QPainterPath check;
        check.moveTo(-6, 0);
        check.lineTo(-1.5, 4.5);
        check.lineTo(6.5, -4.5);
        p.drawPath(check);
    } else {
        p.drawLine(QPointF(-5, -5), QPointF(5, 5));
        p.drawLine(QPointF(-5, 5), QPointF(5, -5));
    }
    if (hasFocus()) {
        // The ring is given in widget coordinates and must stay still while the shield turns.
        p.resetTransform();
        QPen focus(palette().color(QPalette::Highlight), 1.5, Qt::DotLine);
        p.setPen(focus);
        p.drawEllipse(rect().adjusted(3, 3, -3, -3));
    }
}
