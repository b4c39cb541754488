#pragma once

#include <QString>

#include "screens/settings/first_run_page.h"

class GroupPageView;

// The first run's accessibility choice. The switch starts off whatever was stored: the screen reader
// stays on only when the user turns it on here. The forward control stores the choice and closes.
class AccessibilityScreen : public FirstRunPage {
    Q_OBJECT
public:
    explicit AccessibilityScreen(QString nextText);

    bool switchValue() const { return enabled_; }

protected:
    void setupUi() override;
    void render() override;
    void dispose() override;
    void onForward() override;

private:
    QString nextText_;
    bool enabled_ = false;
    GroupPageView* groups_ = nullptr;
};
