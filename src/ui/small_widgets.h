#pragma once

#include <QFrame>
#include <QGraphicsEffect>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

// The text field every form uses; it adds nothing to QLineEdit and exists so that forms share one type.
class TextFieldEx : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
};

// A plain text label; it never shows a tooltip of its own.
class TooltipText : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
};

// A label that keeps to one line and cuts its text with an ellipsis; the tooltip shows the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return fullText_; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString fullText_;
};

// A thin horizontal line between list rows.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The entrance animation's two values for an animation value t in 0..1.
struct FadeScaleEnterTransition {
    // Rises linearly from 0 to 1 while t goes from 0 to 0.3, then stays 1.
    static double opacityAt(double t);
    // From 0.7 to 1.0 along a decelerating curve.
    static double scaleAt(double t);
};

// Draws its widget scaled about the centre and faded, for an entrance animation value t.
class FadeScaleEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    using QGraphicsEffect::QGraphicsEffect;
    void setProgress(double t);
    double progress() const { return t_; }

protected:
    void draw(QPainter* painter) override;

private:
    double t_ = 1.0;
};

// Shows its child with a 300 ms fade-and-grow entrance when it is created.
class FadeScaleEnterBox : public QWidget {
    Q_OBJECT
public:
    explicit FadeScaleEnterBox(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return child_; }

    // Plays the entrance on `target` itself; answers its effect.
    static FadeScaleEffect* animate(QWidget* target);

private:
    QWidget* child_;
};

// An icon that turns once a second, for as long as it lives.
class Rotation : public QWidget {
    Q_OBJECT
public:
    explicit Rotation(const QIcon& icon, int size = 24, QWidget* parent = nullptr);
    double angle() const { return angle_; }
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon icon_;
    int size_;
    double angle_ = 0;
    QVariantAnimation* animation_;
};

// The spinning ring of the loading dialog (line width 2).
class CircularProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgressIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double angle_ = 0;
};

// Shows its child but lets no pointer event reach it.
class ActivateBox : public QWidget {
    Q_OBJECT
public:
    explicit ActivateBox(QWidget* child, QWidget* parent = nullptr);
};

// The home screen's bottom element: a full-width bar with a convex bump holding the card, and the
// framed round button standing in the bump.
class ConvexButton2 : public QWidget {
    Q_OBJECT
public:
    static ConvexButton2* fab2(QColor barColor, QWidget* button, QColor borderColor, QWidget* card,
                               int size = 60, QWidget* parent = nullptr);

    QWidget* button() const { return button_; }
    QWidget* card() const { return card_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ConvexButton2(QColor barColor, QWidget* button, QColor borderColor, QWidget* card, int size,
                  QWidget* parent);
    void place();

    QColor barColor_;
    QWidget* frame_;
    QWidget* button_;
    QWidget* card_;
    int size_;
};

// The shared page header: a back button at the left that closes the page without result, the title
// centred and cut with an ellipsis, an optional action at the right.
class PageHeader : public QWidget {
    Q_OBJECT
public:
    explicit PageHeader(QWidget* parent = nullptr);
    void setTitle(const QString& title);
    // Takes ownership of `action`; none leaves an empty box.
    void setAction(QWidget* action);
    QWidget* backButton() const { return back_; }

private:
    QWidget* back_;
    ElidedLabel* title_;
    QWidget* actionSlot_;
};
