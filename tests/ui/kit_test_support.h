#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/lasy_rendering_state.h"
#include "ui_fixture.h"

// A plain page to put one widget of the kit on, inside the navigator, so dialogs it opens find their
// screen.
class KitHostScreen : public LasyRenderingState {
public:
    void setupUi() override
    {
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(16, 16, 16, 16);
        layout_->setSpacing(12);
    }
    void render() override {}
    template <typename W>
    W* add(W* widget)
    {
        layout_->addWidget(widget);
        return widget;
    }
    void finish() { layout_->addStretch(1); }

private:
    QVBoxLayout* layout_ = nullptr;
};

// A navigator whose top page is a `KitHostScreen`.
class KitTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        host = new KitHostScreen;
        navigator->push(host, QStringLiteral("kit"));
        settle();
    }
    KitHostScreen* host = nullptr;
};

// A mouse as a user holds it: a press goes to the widget under the pointer (widgets that let pointer
// input through are passed over), and every move and the release go to that same widget, as the
// window system's implicit grab does.
class Pointer {
public:
    explicit Pointer(QWidget* window) : window_(window) {}

    void press(QPoint global)
    {
        const QPoint inWindow = window_->mapFromGlobal(global);
        QWidget* target = window_->childAt(inWindow);
        grabber_ = target ? target : window_.data();
        send(QEvent::MouseButtonPress, global, Qt::LeftButton, Qt::LeftButton);
    }
    // Moves in `steps` equal steps, the way a hand moves, so every widget on the way sees the pointer.
    void moveTo(QPoint global, int steps = 6)
    {
        const QPoint from = last_;
        for (int i = 1; i <= steps; ++i)
            send(QEvent::MouseMove, from + (global - from) * i / steps, Qt::NoButton, Qt::LeftButton);
    }
    void release()
    {
        send(QEvent::MouseButtonRelease, last_, Qt::LeftButton, Qt::NoButton);
        grabber_.clear();
    }
    void click(QPoint global)
    {
        press(global);
        release();
    }
    QWidget* grabber() const { return grabber_; }

private:
    void send(QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        last_ = global;
        if (!grabber_)
            return;
        const QPointF local = grabber_->mapFromGlobal(QPointF(global));
        QMouseEvent event(type, local, QPointF(global), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(grabber_, &event);
    }

    QPointer<QWidget> window_;
    QPointer<QWidget> grabber_;
    QPoint last_;
};

inline QPoint globalCentre(const QWidget* w)
{
    return w->mapToGlobal(w->rect().center());
}
