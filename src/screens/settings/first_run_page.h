#pragma once

#include <QString>

#include "ui/lasy_rendering_state.h"

class ElidedLabel;
class GroupPageView;
class QPushButton;
class QVBoxLayout;

// The frame of the small preference pages of the first run (agreement aside): no title bar, one top row
// of a back arrow or a blank 50 wide, the centred title, and a forward control 65 by 30 or a blank 50
// wide. The right arrow key puts the focus on the forward control, which Enter then presses. A page
// that may not be left refuses every back road (canPop).
class FirstRunPage : public LasyRenderingState {
    Q_OBJECT
public:
    QPushButton* forwardButton() const { return forward_; }
    bool canPop() const override { return canPop_; }

protected:
    // Builds the top row and answers the layout the page's body goes into.
    QVBoxLayout* setupFrame(bool showBack, bool hasForward, bool canPop);
    void renderFrame(const QString& title, const QString& forwardText);
    // A scrolling column of option cards under the top row.
    GroupPageView* addOptionCards(QVBoxLayout* body, const QString& name);
    // The forward control was pressed; the default closes the page.
    virtual void onForward() { closePage(); }
    void closePage();

    // Sees the keys of every widget of the page before they do, as the forward key must work from any
    // of them.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool canPop_ = true;
    ElidedLabel* title_ = nullptr;
    QPushButton* forward_ = nullptr;
};
