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

using test::globalCentre;
using test::Pointer;
