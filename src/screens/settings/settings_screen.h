#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QPointer>
#include <functional>

#include "settings_kit/group_item.h"
#include "stores/isp_config.h"
#include "ui/lasy_rendering_state.h"
#include "ui/typed_route.h"

class GroupPageView;
class PageHeader;
class PageBody;
struct NoticeItem;

// The program's main settings page: cards of option rows computed from the stores on every draw, and
// the entries to every other settings page. Edits change the one settings object in memory; the page
// writes the settings file once, when it closes.
class SettingsScreen : public LasyRenderingState {
    Q_OBJECT
public:
    SettingsScreen();

    // The cards as they stand now.
    QList<GroupItem> getGroupOptions();
    GroupPageView* pageView() const { return page_; }

    // Whether the core runs with the current configuration, started or reloaded when needed.
    QCoro::Task<bool> startVPN();

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    struct RowActions;
    // The page's cards, top to bottom.
    GroupItem noviceCard(const RowActions& act);
    GroupItem providerCard();
    GroupItem noticeCard(const RowActions& act);
    GroupItem toolsCard(const RowActions& act);
    GroupItem testSettingsCard(const RowActions& act);
    GroupItem profilesCard(const RowActions& act);
    GroupItem networkCard(const RowActions& act);
    GroupItem connectionCard(const RowActions& act);
    GroupItem systemCard(const RowActions& act);
    GroupItem appearanceCard(const RowActions& act);
    GroupItem resetCard();
    QList<GroupItem> aboutCards(const RowActions& act);

    static QCoro::Task<QList<GroupItem>> noticeGroups(PageContext context, std::function<void()> refresh,
                                                      std::function<void()> redrawSettings);

    // ---- row actions (settings_actions.cpp) ----
    static QCoro::Task<void> openNotice(PageContext from, NoticeItem item, std::function<void()> redraw);
    // Unbinding needs no confirmation: binding again is one visit of the bind page.
    static void unbindIsp();
    static QCoro::Task<void> bindIspThenNotices(RemoteISPConfig config);
    static QCoro::Task<void> onTapBindIsp(QPointer<SettingsScreen> self);
    static QCoro::Task<void> onTapNotice(QPointer<SettingsScreen> self);
    static QCoro::Task<void> onTapNewVersion(QPointer<SettingsScreen> self);
    static QCoro::Task<void> refreshInstaller(QPointer<SettingsScreen> self);
    static QCoro::Task<void> openDownloadPage(PageContext context, QString url);
    static QCoro::Task<void> openHtmlBoard(QPointer<SettingsScreen> self);
    static QCoro::Task<void> openSubPage(QPointer<SettingsScreen> self,
                                         std::function<QCoro::Task<void>(PageContext)> page);
    static QCoro::Task<void> pushAndRedraw(QPointer<SettingsScreen> self, TypedRoute<> route);
    static QCoro::Task<void> editBypassDomains(QPointer<SettingsScreen> self);
    static QCoro::Task<void> setLaunchAtStartup(QPointer<SettingsScreen> self, bool on);
    static QCoro::Task<void> onTapPortableModeOn(QPointer<SettingsScreen> self);
    static QCoro::Task<void> resetSettings(QPointer<SettingsScreen> self);
    static QCoro::Task<void> cleanCache(QPointer<SettingsScreen> self);
    static QCoro::Task<void> openWeb(QPointer<SettingsScreen> self, QString url, QString id, QString title);

    bool accountHidden_ = true;
    // Whether the offered version's installer lies downloaded and verified.
    bool installerReady_ = false;
    PageHeader* header_ = nullptr;
    PageBody* scroll_ = nullptr;
    GroupPageView* page_ = nullptr;
};
