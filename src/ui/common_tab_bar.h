#pragma once

#include <QColor>
#include <QList>
#include <QMargins>
#include <QRectF>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/spring_animation.h"

class QVariantAnimation;

// A sliding segmented control: equal segments with a rounded thumb on the selected one. The user taps a
// segment, or presses the thumb and slides it across; the thumb glides on a spring and shrinks a little
// while it is held, and a pressed segment dims. It keeps no selection of its own: it reports the user's
// choice through `onChanged`, and its owner moves the thumb with `setSelectedValue`. In a right-to-left
// layout the first segment is drawn at the right end.
class CommonTabBar : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        QVariant value;
        QString text;
    };

    // Every spring of the control (critically damped).
    static constexpr SpringDescription kThumbSpring{1, 503.551, 44.8799};
    static constexpr double kPressedThumbScale = 0.95;
    static constexpr double kPressedOpacity = 0.2;
    static constexpr double kSeparatorWidth = 1;
    static constexpr double kMinHeight = 28;

    explicit CommonTabBar(QList<Segment> segments, QWidget* parent = nullptr);

    void setDisabledValues(QList<QVariant> values);
    // Absent (or a value that is not among the segments) shows no thumb. Ignored for the thumb while
    // the user drags it: the drag's end reports and the owner's answer follows.
    void setSelectedValue(std::optional<QVariant> value);
    std::optional<QVariant> selectedValue() const { return selectedValue_; }
    void setThumbColor(QColor color);
    void setPadding(QMargins padding);

    // Told the value the user chose.
    std::function<void(const QVariant&)> onChanged;

    // The value of the segment at `x` (the control's coordinates), mirrored in a right-to-left layout.
    QVariant segmentForXPosition(double x) const;
    // The first segment, in visual order, whose right edge is at or past `x`; the last when none.
    int getClosestSegmentIndex(double x) const;
    // The common width of `count` segments whose widest content is `widestContent`, given the width
    // bounds of the segment row.
    static double segmentWidth(int count, double minWidth, double maxWidth, double widestContent);

    // State the paint shows, for tests and the owner's checks.
    std::optional<QVariant> highlightedValue() const { return highlightedValue_; }
    std::optional<QVariant> pressedValue() const { return pressedValue_; }
    std::optional<QRectF> currentThumbRect() const { return currentThumbRect_; }
    double thumbScale() const { return thumbScale_; }
    double segmentOpacity(int index) const;
    double segmentContentScale(int index) const;
    // The rectangle of segment `index` (the segments' order, not the visual one).
    QRectF segmentRect(int index) const;
    bool thumbAnimating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct SegmentState {
        double opacity = 1;
        double scale = 1;
        QVariantAnimation* opacityAnimation = nullptr;
        QVariantAnimation* scaleAnimation = nullptr;
    };

    int indexOf(const std::optional<QVariant>& value) const;
    bool isDisabled(const QVariant& value) const;
    bool thumbDragging() const { return startedOnSelected_.value_or(false) && !startedOnDisabled_; }
    int visualIndex(int index) const;
    QRectF rowRect() const;
    double rowSegmentWidth() const;
    QFont segmentFont(bool highlighted) const;
    double widestContent() const;
    QRectF moveThumbRectInBound(QRectF rect) const;
    QRectF thumbRectForPaint();

    void dragDown(double x);
    void dragUpdate(QPointF position);
    void dragEnd();
    void dragCancel();
    void tapUp(double x);
    bool hasDraggedTooFar(QPointF position) const;
    void onPressedChangedByGesture(std::optional<QVariant> value);
    void onHighlightChangedByGesture(const QVariant& value);
    void startThumbSlide();
    void playThumbScaleAnimation(bool shrink);
    void updateSegmentTargets();
    void report(const QVariant& value);

    QList<Segment> segments_;
    QList<QVariant> disabledValues_;
    std::optional<QVariant> selectedValue_;
    std::optional<QVariant> highlightedValue_;
    std::optional<QVariant> pressedValue_;
    std::optional<bool> startedOnSelected_;
    bool startedOnDisabled_ = false;
    QColor thumbColor_;
    QMargins padding_{2, 2, 2, 2};

    SpringAnimation* thumbController_;
    SpringAnimation* thumbScaleController_;
    double thumbScale_ = 1;
    // The running slide: from where the thumb was towards `tweenTarget_`, over the controller's values
    // from `tweenBegin_` to 1.
    std::optional<QRectF> tweenFrom_;
    QRectF tweenTarget_;
    double tweenBegin_ = 0;
    std::optional<QRectF> currentThumbRect_;
    QList<SegmentState> segmentStates_;

    bool pointerDown_ = false;
    bool dragging_ = false;
    QPointF downPosition_;
};
