#pragma once

#include "screens/settings/first_run_page.h"

class GroupPageView;

// The first run's last page: novice mode, on unless the user turns it off here.
class NoviceScreen : public FirstRunPage {
    Q_OBJECT
public:
    NoviceScreen();

protected:
    void setupUi() override;
    void initState() override;
    void render() override;

private:
    GroupPageView* groups_ = nullptr;
};
