/*
 * Draws and drives a segmented control whose thumb follows the pointer first and the owner's
 * answer second. Mouse events become dragDown, dragUpdate and then dragEnd or tapUp; these change
 * the pressed and highlighted values, which updateSegmentTargets turns into animation targets. The
 * animations supply numbers and ask for repaints, while paintEvent computes where the sliding
 * thumb is. selectedValue_ is the owner's choice and highlightedValue_ is where the thumb belongs;
 * the two can differ from a drag until the owner calls setSelectedValue.
 */
#include "ui/common_tab_bar.h"

#include <QApplication>
#include <QEasingCurve>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/themes.h"

namespace {

constexpr double kFrameRadius = 9;
constexpr double kThumbRadius = 8;
constexpr int kSegmentFadeMs = 470;
// The total for both sides, not for each: a text 40 wide asks for a segment of 60.
constexpr double kContentPadding = 20;
// The square of 50 pixels, compared with a squared distance so that no root is needed.
constexpr double kTooFarSquared = 2500;

QEasingCurve easeCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1), QPointF(1, 1));
    return curve;
}

// Mixes each edge separately, so position and size change together. t is not clamped.
QRectF lerp(const QRectF& a, const QRectF& b, double t)
{
    auto mix = [t](double x, double y) { return x + (y - x) * t; };
    return QRectF(QPointF(mix(a.left(), b.left()), mix(a.top(), b.top())),
                  QPointF(mix(a.right(), b.right()), mix(a.bottom(), b.bottom())));
}

}  // namespace

CommonTabBar::CommonTabBar(QList<Segment> segments, QWidget* parent)
    : QWidget(parent),
      segments_(std::move(segments)),
      thumbController_(new SpringAnimation(kThumbSpring, this)),
      thumbScaleController_(new SpringAnimation(kThumbSpring, this))
{
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // 0 to 1 is the progress of a slide, not a position. thumbRectForPaint maps it onto rectangles
    // at paint time, so a resize during a slide needs no new animation.
    thumbController_->setStartValue(0.0);
    thumbController_->setEndValue(1.0);
    connect(thumbController_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(thumbScaleController_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        thumbScale_ = v.toDouble();
        if (highlightedValue_ && indexOf(highlightedValue_) >= 0)
            update();
    });
    // segmentStates_ gets one entry per segment in the same order, and segments_ does not change
    // afterwards, so the lambdas can hold the index. They must not hold the address of `state`, a
    // local that is copied into the list.
    for (int i = 0; i < segments_.size(); ++i) {
        SegmentState state;
        state.opacityAnimation = new QVariantAnimation(this);
        state.opacityAnimation->setDuration(kSegmentFadeMs);
        state.opacityAnimation->setEasingCurve(easeCurve());
        connect(state.opacityAnimation, &QVariantAnimation::valueChanged, this, [this, i](const QVariant& v) {
            segmentStates_[i].opacity = v.toDouble();
            update();
        });
        state.scaleAnimation = new SpringAnimation(kThumbSpring, this);
        connect(state.scaleAnimation, &QVariantAnimation::valueChanged, this, [this, i](const QVariant& v) {
            segmentStates_[i].scale = v.toDouble();
            update();
        });
        segmentStates_.append(state);
    }
}

void CommonTabBar::setDisabledValues(QList<QVariant> values)
{
    if (values == disabledValues_)
        return;
    disabledValues_ = std::move(values);
    updateSegmentTargets();
    update();
}

void CommonTabBar::setSelectedValue(std::optional<QVariant> value)
{
    selectedValue_ = std::move(value);
    // The owner's value is stored, but the thumb stays with the pointer; dragEnd later compares
    // the highlight with this stored value.
    if (thumbDragging())
        return;
    if (highlightedValue_ != selectedValue_) {
        highlightedValue_ = selectedValue_;
        startThumbSlide();
        updateSegmentTargets();
        update();
    }
}

void CommonTabBar::setThumbColor(QColor color)
{
    if (color == thumbColor_)
        return;
    thumbColor_ = color;
    update();
}

void CommonTabBar::setPadding(QMargins padding)
{
    if (padding == padding_)
        return;
    padding_ = padding;
    // The padding is part of sizeHint, so the layout has to ask again, not just repaint.
    updateGeometry();
    update();
}

int CommonTabBar::indexOf(const std::optional<QVariant>& value) const
{
    if (!value)
        return -1;
    for (int i = 0; i < segments_.size(); ++i) {
        if (segments_[i].value == *value)
            return i;
    }
    return -1;
}

bool CommonTabBar::isDisabled(const QVariant& value) const
{
    return disabledValues_.contains(value);
}

// Its own inverse: with three segments in a right-to-left layout 0 and 2 change places and 1
// stays, so the same formula maps either way.
int CommonTabBar::visualIndex(int index) const
{
    return layoutDirection() == Qt::RightToLeft ? int(segments_.size()) - 1 - index : index;
}

QFont CommonTabBar::segmentFont(bool highlighted) const
{
    QFont f = font();
    f.setPixelSize(13);
    // Bold, not semi-bold: the chosen segment of a script without a bold face (Chinese) is drawn bold
    // only at that weight.
    f.setWeight(highlighted ? QFont::Bold : QFont::Medium);
    return f;
}

double CommonTabBar::widestContent() const
{
    // Measured in the bold weight, so a segment keeps its size when it becomes the highlighted one.
    const QFontMetricsF bold(segmentFont(true));
    double widest = 0;
    for (const Segment& s : segments_)
        widest = std::max(widest, bold.horizontalAdvance(s.text));
    return widest;
}

// Gives each segment its share of the minimum width or its content plus padding, whichever is
// larger, but no more than its share of the maximum. Three segments with both bounds at 302 lose 2
// to separators and get 100 each. With a minimum of 0 and a widest text of 50 they get 70.
double CommonTabBar::segmentWidth(int count, double minWidth, double maxWidth, double widestContent)
{
    if (count <= 0)
        return 0;
    const double separators = (count - 1) * kSeparatorWidth;
    const double wanted = std::max((minWidth - separators) / count, widestContent + kContentPadding);
    return std::min(wanted, (maxWidth - separators) / count);
}

QRectF CommonTabBar::rowRect() const
{
    return QRectF(rect()).marginsRemoved(QMarginsF(padding_));
}

double CommonTabBar::rowSegmentWidth() const
{
    // The owner's layout gives the control its exact width, so the segments share the whole row.
    const double width = rowRect().width();
    // With equal bounds the text has no say: the result is the equal share, and paintEvent elides
    // what does not fit. The floor of 0 covers a row narrower than its separators.
    return std::max(0.0, segmentWidth(int(segments_.size()), width, width, widestContent()));
}

QRectF CommonTabBar::segmentRect(int index) const
{
    const QRectF row = rowRect();
    const double w = rowSegmentWidth();
    const double x = row.left() + visualIndex(index) * (w + kSeparatorWidth);
    return QRectF(x, row.top(), w, row.height());
}

// Returns a visual index, counted from the left in both layout directions. With the row starting
// at 2 and segments 100 wide, the right edges are 102, 203 and 304: x = 102.5 lies in the
// separator and gives 1, any x left of the row gives 0, and 400 gives 2. Without segments the
// result is -1, so callers check for that first.
int CommonTabBar::getClosestSegmentIndex(double x) const
{
    const int n = int(segments_.size());
    const QRectF row = rowRect();
    const double w = rowSegmentWidth();
    for (int i = 0; i < n; ++i) {
        const double right = row.left() + i * (w + kSeparatorWidth) + w;
        if (right >= x)
            return i;
    }
    return n - 1;
}

QVariant CommonTabBar::segmentForXPosition(double x) const
{
    if (segments_.isEmpty())
        return {};
    int index = getClosestSegmentIndex(x);
    if (layoutDirection() == Qt::RightToLeft)
        index = int(segments_.size()) - 1 - index;
    return segments_[index].value;
}

double CommonTabBar::segmentOpacity(int index) const
{
    // value() gives a default state for an index out of range, so the answer is then 1 instead of
    // an assertion.
    return segmentStates_.value(index).opacity;
}

double CommonTabBar::segmentContentScale(int index) const
{
    return segmentStates_.value(index).scale;
}

bool CommonTabBar::thumbAnimating() const
{
    return thumbController_->state() == QAbstractAnimation::Running;
}

QSize CommonTabBar::sizeHint() const
{
    const int n = int(segments_.size());
    // Three segments with a widest text of 40 ask for 3 * 60 + 2 = 182, and 186 with the default
    // padding. The text height counts only when it exceeds kMinHeight.
    const double row = n * (widestContent() + kContentPadding) + std::max(0, n - 1) * kSeparatorWidth;
    const double height = std::max(kMinHeight, QFontMetricsF(segmentFont(true)).height());
    return QSize(int(std::ceil(row)) + padding_.left() + padding_.right(),
                 int(std::ceil(height)) + padding_.top() + padding_.bottom());
}

QSize CommonTabBar::minimumSizeHint() const
{
    return sizeHint();
}

// Fits an old thumb rectangle into the present row after a resize. The extra pixel on either side
// matches the one by which thumbRectForPaint widens the thumb beyond its segment.
QRectF CommonTabBar::moveThumbRectInBound(QRectF r) const
{
    if (segments_.isEmpty())
        return r;
    const QRectF row = rowRect();
    r.setLeft(std::max(r.left(), row.left() - 1));
    r.setRight(std::min(r.right(), row.right() + 1));
    r.setTop(row.top());
    r.setBottom(row.bottom());
    return r;
}

// Needs a highlighted value that is among the segments; paintEvent checks this first. It also
// updates the tween fields, so a slide takes its starting rectangle at the first paint after
// startThumbSlide. That start is currentThumbRect_, still the rectangle of the previous paint,
// because paintEvent stores the new one only after this returns.
QRectF CommonTabBar::thumbRectForPaint()
{
    const int index = indexOf(highlightedValue_);
    const QRectF target = segmentRect(index).adjusted(-1, 0, 1, 0);
    const double value = thumbController_->currentValue().toDouble();
    if (!thumbAnimating()) {
        tweenFrom_.reset();
        return target;
    }
    if (!tweenFrom_ || tweenTarget_ != target) {
        // A new target while sliding (a resize, another segment): go on from where the thumb is, so the
        // slide still ends together with the running spring.
        tweenFrom_ = currentThumbRect_ ? moveThumbRectInBound(*currentThumbRect_) : target;
        tweenTarget_ = target;
        tweenBegin_ = value;
    }
    // Rescales the rest of the spring to 0..1. If the target changes at 0.4, a controller value of
    // 0.7 gives (0.7 - 0.4) / 0.6 = 0.5, halfway along the new path. A start at 1 or beyond has
    // nothing left to divide by and goes straight to the target.
    const double t = tweenBegin_ >= 1 ? 1 : (value - tweenBegin_) / (1 - tweenBegin_);
    return lerp(*tweenFrom_, tweenTarget_, t);
}

void CommonTabBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()), kFrameRadius, kFrameRadius);
    painter.setClipPath(frame);

    const int n = int(segments_.size());
    const int highlighted = indexOf(highlightedValue_);
    if (highlighted < 0) {
        // Forgets the old place, so a thumb that comes back appears on its segment instead of
        // sliding in from where it once was.
        currentThumbRect_.reset();
    } else {
        const QRectF unscaled = thumbRectForPaint();
        // Stored without the press scale: the next slide starts from this rectangle, and the scale
        // is applied again on top of it.
        currentThumbRect_ = unscaled;
        // A shrunken thumb at either end keeps touching the outer edge.
        QPointF centre = unscaled.center();
        // Half the width lost by shrinking. At 100 wide and scale 0.95 it is 2.5, and moving the
        // centre by that much leaves the outer edge where it was.
        const double shift = (unscaled.width() - unscaled.width() * thumbScale_) / 2;
        const int visual = visualIndex(highlighted);
        if (visual == 0)
            centre.rx() -= shift;
        else if (visual == n - 1)
            centre.rx() += shift;
        QRectF thumb(0, 0, unscaled.width() * thumbScale_, unscaled.height() * thumbScale_);
        thumb.moveCenter(centre);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Themes::instance().themeData().thumbOutline);
        // The outline is a filled shape half a pixel larger on each side; the thumb painted over
        // it leaves just the rim visible.
        painter.drawRoundedRect(thumb.adjusted(-0.5, -0.5, 0.5, 0.5), kThumbRadius + 0.5, kThumbRadius + 0.5);
        painter.setBrush(thumbColor_.isValid() ? thumbColor_ : palette().color(QPalette::Base));
        painter.drawRoundedRect(thumb, kThumbRadius, kThumbRadius);
    }

    for (int i = 0; i < n; ++i) {
        const Segment& segment = segments_[i];
        const bool isHighlighted = i == highlighted;
        const QRectF r = segmentRect(i);
        const SegmentState& state = segmentStates_[i];
        painter.save();
        painter.setOpacity(state.opacity);
        // Shrinks towards the outer edge at either end, towards the middle elsewhere.
        const int visual = visualIndex(i);
        QPointF anchor = r.center();
        if (visual == 0)
            anchor.setX(r.left());
        else if (visual == n - 1)
            anchor.setX(r.right());
        painter.translate(anchor);
        painter.scale(state.scale, state.scale);
        painter.translate(-anchor);
        painter.setFont(segmentFont(isHighlighted));
        painter.setPen(isDisabled(segment.value) ? Themes::instance().themeData().disabledText
                                                 : palette().color(QPalette::WindowText));
        painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine,
                         QFontMetricsF(painter.font()).elidedText(segment.text, Qt::ElideRight, r.width()));
        painter.restore();
    }
}

void CommonTabBar::mousePressEvent(QMouseEvent* event)
{
    // Other buttons, and a press while the thumb is already held, go on to the parent and leave
    // the running gesture alone.
    if (event->button() != Qt::LeftButton || thumbDragging()) {
        event->ignore();
        return;
    }
    pointerDown_ = true;
    dragging_ = false;
    downPosition_ = event->position();
    dragDown(event->position().x());
}

void CommonTabBar::mouseMoveEvent(QMouseEvent* event)
{
    if (!pointerDown_)
        return;
    // Once the pointer has moved it is no tap any more, whichever way it went.
    if (!dragging_ && QLineF(downPosition_, event->position()).length() >= QApplication::startDragDistance())
        dragging_ = true;
    if (dragging_)
        dragUpdate(event->position());
}

void CommonTabBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pointerDown_ || event->button() != Qt::LeftButton)
        return;
    pointerDown_ = false;
    if (dragging_) {
        dragging_ = false;
        dragEnd();
    } else {
        tapUp(event->position().x());
    }
}

void CommonTabBar::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

// Records where the gesture began before changing the pressed value, because updateSegmentTargets
// asks thumbDragging(), which reads both flags. A press on a disabled segment marks the whole
// gesture as dead until its release.
void CommonTabBar::dragDown(double x)
{
    const QVariant v = segmentForXPosition(x);
    startedOnSelected_ = highlightedValue_ && v == *highlightedValue_;
    startedOnDisabled_ = isDisabled(v);
    if (startedOnDisabled_)
        return;
    onPressedChangedByGesture(v);
    if (thumbDragging())
        playThumbScaleAnimation(true);
}

void CommonTabBar::dragUpdate(QPointF position)
{
    if (startedOnDisabled_)
        return;
    // Over a disabled segment nothing changes, so a dragged thumb waits on the last enabled
    // segment it reached.
    const QVariant v = segmentForXPosition(position.x());
    if (isDisabled(v))
        return;
    // A held thumb moves the highlight at once, without a report. A drag begun on another segment
    // only moves the dimming, and straying too far clears it, so that a release there chooses
    // nothing.
    if (thumbDragging()) {
        onPressedChangedByGesture(v);
        onHighlightChangedByGesture(v);
    } else {
        onPressedChangedByGesture(hasDraggedTooFar(position) ? std::nullopt : std::optional<QVariant>(v));
    }
}

void CommonTabBar::dragEnd()
{
    if (thumbDragging()) {
        playThumbScaleAnimation(false);
        // Must come before the report: while thumbDragging() holds, a setSelectedValue called from
        // inside onChanged would store the value but not move the thumb.
        startedOnSelected_.reset();
        if (highlightedValue_ != selectedValue_ && highlightedValue_)
            report(*highlightedValue_);
    } else if (pressedValue_) {
        // The thumb moves before the owner has agreed. To refuse the choice, the owner calls
        // setSelectedValue with the old value, which slides the thumb back.
        onHighlightChangedByGesture(*pressedValue_);
        if (highlightedValue_ != selectedValue_ && highlightedValue_)
            report(*highlightedValue_);
    }
    pressedValue_.reset();
    startedOnSelected_.reset();
    startedOnDisabled_ = false;
    updateSegmentTargets();
    update();
}

void CommonTabBar::dragCancel()
{
    // Asked before the flags are reset; afterwards thumbDragging() is false and the thumb would
    // stay shrunken.
    if (thumbDragging())
        playThumbScaleAnimation(false);
    pressedValue_.reset();
    startedOnSelected_.reset();
    startedOnDisabled_ = false;
    updateSegmentTargets();
    update();
}

void CommonTabBar::tapUp(double x)
{
    // The press began a drag that the tap now wins over.
    const QVariant v = segmentForXPosition(x);
    dragCancel();
    // The segment itself takes the tap: the selected one reports its value again.
    if (!isDisabled(v))
        report(v);
}

// Measures how far the point lies outside the control; inside, both parts are 0. In a control of
// 300 by 32, the point (340, 62) is 40 and 30 outside: 1600 + 900 = 2500, which is just not too
// far.
bool CommonTabBar::hasDraggedTooFar(QPointF p) const
{
    const double dx = std::max(std::abs(p.x() - width() / 2.0) - width() / 2.0, 0.0);
    const double dy = std::max(std::abs(p.y() - height() / 2.0) - height() / 2.0, 0.0);
    return dx * dx + dy * dy > kTooFarSquared;
}

void CommonTabBar::onPressedChangedByGesture(std::optional<QVariant> value)
{
    if (value == pressedValue_)
        return;
    pressedValue_ = std::move(value);
    updateSegmentTargets();
    update();
}

void CommonTabBar::onHighlightChangedByGesture(const QVariant& value)
{
    if (highlightedValue_ && *highlightedValue_ == value)
        return;
    highlightedValue_ = value;
    startThumbSlide();
    updateSegmentTargets();
    update();
}

// Dropping tweenFrom_ makes the next paint take the thumb's present place as the start. The stop
// is needed because start() does nothing on a running animation.
void CommonTabBar::startThumbSlide()
{
    tweenFrom_.reset();
    thumbController_->stop();
    thumbController_->start();
}

void CommonTabBar::playThumbScaleAnimation(bool shrink)
{
    thumbScaleController_->stop();
    // Starts from the scale shown now, so a release halfway through the shrinking, say at 0.97,
    // grows back without a jump.
    thumbScaleController_->setStartValue(thumbScale_);
    thumbScaleController_->setEndValue(shrink ? kPressedThumbScale : 1.0);
    thumbScaleController_->start();
}

// Derives both targets of each segment from the gesture state, so it has to run after any change
// of the pressed, highlighted or disabled values. Dimming needs a pressed segment without the
// thumb and shrinking needs the held one, so no segment has both as its target.
void CommonTabBar::updateSegmentTargets()
{
    for (int i = 0; i < segments_.size(); ++i) {
        const QVariant& value = segments_[i].value;
        const bool pressed = pressedValue_ && *pressedValue_ == value;
        const bool highlighted = highlightedValue_ && *highlightedValue_ == value;
        const bool enabled = !isDisabled(value);
        SegmentState& state = segmentStates_[i];
        const double opacity = pressed && !highlighted && enabled ? kPressedOpacity : 1.0;
        // Starts only for a new target. An animation already heading there is not restarted by
        // further mouse moves, and a segment at rest that has never been animated is left alone
        // because its value already matches.
        if (state.opacityAnimation->endValue() != QVariant(opacity) &&
            (state.opacityAnimation->state() == QAbstractAnimation::Running || state.opacity != opacity)) {
            state.opacityAnimation->stop();
            state.opacityAnimation->setStartValue(state.opacity);
            state.opacityAnimation->setEndValue(opacity);
            state.opacityAnimation->start();
        }
        const double scale = pressed && highlighted && enabled && thumbDragging() ? kPressedThumbScale : 1.0;
        if (state.scaleAnimation->endValue() != QVariant(scale) &&
            (state.scaleAnimation->state() == QAbstractAnimation::Running || state.scale != scale)) {
            state.scaleAnimation->stop();
            state.scaleAnimation->setStartValue(state.scale);
            state.scaleAnimation->setEndValue(scale);
            state.scaleAnimation->start();
        }
    }
}

void CommonTabBar::report(const QVariant& value)
{
    if (onChanged)
        onChanged(value);
}
