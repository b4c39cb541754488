#pragma once

#include <QString>

#include "ui/lasy_rendering_state.h"

class QLabel;
class QPushButton;
class PageHeader;

// The root page of a successful start until the home screen lands. It does the home screen's duties
// toward the event hub (the first layout shows the window and lets the all-finish work run) and offers
// the way out, so the window is never a dead end.
class HomePlaceholderScreen : public LasyRenderingState {
    Q_OBJECT
public:
    explicit HomePlaceholderScreen(QString launchUrl);

    const QString& launchUrl() const { return launchUrl_; }

protected:
    void setupUi() override;
    void initState() override;
    void render() override;

private:
    void firstLayoutDone();

    QString launchUrl_;
    PageHeader* header_ = nullptr;
    QLabel* versionLabel_ = nullptr;
    QPushButton* exitButton_ = nullptr;
};
