#pragma once

#include <QColor>
#include <QWidget>

// The home screen's bottom element: a full-width bar with a convex bump holding the card, and the
// round button, framed by a ring in the border colour, standing in the bump.
//
// The colours are plain values the home screen sets from its state (green ring while connected); each
// setter repaints only when the value changed, so a render may call them every time.
class ConvexButton2 : public QWidget {
    Q_OBJECT
public:
    // "fab2": the floating action button in its second (convex) form, built around the connect button
    // and the card it carries.
    static ConvexButton2* fab2(QColor barColor, QWidget* button, QColor borderColor, QWidget* card,
                               int size = 60, QWidget* parent = nullptr);

    QWidget* button() const { return button_; }
    QWidget* card() const { return card_; }
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(QColor color);
    void setBarColor(QColor color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ConvexButton2(QColor barColor, QWidget* button, QColor borderColor, QWidget* card, int size,
                  QWidget* parent);
    void place();

    QColor barColor_;
    QColor borderColor_;
    QWidget* frame_;
    QWidget* button_;
    QWidget* card_;
    int size_;
};
