#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QPointer>

#include "settings_kit/group_item.h"
#include "ui/lasy_rendering_state.h"

class GroupPageView;
class PageHeader;
class QLabel;
class PageBody;

// What the program is, its update preferences and improvement-data switch, the privacy policy, and the
// way to the developer options. A double click on the program's icon switches developer mode, which
// lasts for the run and is never saved.
class AboutScreen : public LasyRenderingState {
    Q_OBJECT
public:
    AboutScreen();

    QList<GroupItem> getGroupOptions();
    GroupPageView* pageView() const { return page_; }
    QLabel* appIcon() const { return icon_; }

    static QCoro::Task<void> onTapAutoUpdateChannel(PageContext from);
    static QCoro::Task<void> onTapDevOptions(PageContext from);
    static QCoro::Task<void> onTapUseOriginSBProfile(PageContext context);
    static QCoro::Task<bool> startVPN(PageContext context);

protected:
    void setupUi() override;
    void render() override;
    void dispose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> openSubPage(QPointer<AboutScreen> self, bool devOptions);

    PageHeader* header_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* devBadge_ = nullptr;
    PageBody* scroll_ = nullptr;
    GroupPageView* page_ = nullptr;
};
