#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QList>
#include <QMargins>
#include <functional>
#include <optional>

#include "ui/long_press.h"

class QLabel;
class QToolButton;
class ElidedLabel;

enum class CommonCardType { plain };

// A card header's data: icon, title and an optional help text behind an info button.
struct Info {
    QString title;
    QIcon icon;
    QString tips;  // empty: no help
};

// One row: the icon and the title (one line, ellipsis, tooltip with the whole title), the info button
// when there is help, and the actions at the end.
class InfoHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconSize = 20;

    InfoHeader(Info info, QMargins padding, QList<QWidget*> actions = {}, QWidget* parent = nullptr);
    const Info& info() const { return info_; }

private:
    Info info_;
    QLabel* icon_ = nullptr;
    ElidedLabel* title_ = nullptr;
    QToolButton* tipsButton_ = nullptr;
};

// The card shell of the home screen: a clickable, focusable rounded panel around its content, with an
// optional header. The card holds no state of its own; colours are read from the current theme each
// time it paints.
class CommonCard : public QAbstractButton {
    Q_OBJECT
public:
    struct Options {
        bool fadeIn = false;
        std::function<void()> onPressed;
        std::function<void()> onLongPress;
        std::optional<Info> info;
        CommonCardType type = CommonCardType::plain;
        int backgroundAlpha = -1;  // 0..255 replaces the background's alpha; other values keep it
    };

    CommonCard(QWidget* child, Options options, QWidget* parent = nullptr);

    QWidget* child() const { return child_; }
    InfoHeader* header() const { return header_; }

    QColor getBackgroundColor() const;
    // The outline's colour for the card's interaction state.
    QColor getBorderSide(bool hovered, bool focused, bool pressed) const;
    QColor currentBorderColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Options options_;
    QWidget* child_;
    InfoHeader* header_ = nullptr;
    bool hovered_ = false;
    LongPress* longPress_ = new LongPress(this);
};
