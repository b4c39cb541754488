#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <optional>

#include "screens/home/home_routes.h"
#include "screens/home/server_select_list.h"
#include "screens/home/server_select_view.h"
#include "screens/profiles/profile_group_actions.h"
#include "settings_kit/group_item.h"
#include "ui/lasy_rendering_state.h"

class CircularProgressIndicator;
class GlyphButton;
class PageHeader;
class TextFieldEx;

// The page on which the user picks an outbound (single mode: a tap closes the page with that server) or
// ticks servers and keywords for a custom automatic selection (multi mode: done closes it with both).
// Enabled profiles are collapsible groups; above them come the pseudo-servers and the recommended,
// recent and favourite servers. The list is one model/view list painted by a delegate.
class ServerSelectScreen : public LasyRenderingState {
    Q_OBJECT
public:
    explicit ServerSelectScreen(ServerSelectScreenArgs args);

    // The groups shown expanded, shared by every opening of the screen for the life of the process.
    static GroupExpansion& expandGroup();

    const ServerSelectScreenArgs& args() const { return args_; }
    bool multi() const { return args_.multiSelectedOption != nullptr; }
    const QString& searchText() const { return input_.searchText; }
    const QList<ProxyConfigPtr>& recommended() const { return input_.recommended; }
    ServerSelectModel& model() { return model_; }
    ServerSelectListView* list() const { return list_; }
    bool historyTimerActive() const { return historyTimer_.isActive(); }

    // ---- list ----
    void buildData();
    void loadRecommend();
    void loadSearch(const QString& text);
    void clearSearch();
    QCoro::Task<> pushSearchSelect();
    void onTapGroupTitle(const QString& groupId);
    void onTapExpandAllGroup();
    QCoro::Task<> onTapTestOutboundLatencyAll();
    QCoro::Task<> onTapSetting();
    QCoro::Task<bool> startVPN();
    // The rows of the display-settings page.
    static QCoro::Task<QList<GroupItem>> settingGroups(PageContext context, bool single,
                                                       ServerSelectScreenSingleSelectedOption option);

    // ---- rows ----
    QCoro::Task<> onTapServer(ProxyConfigPtr server);
    void toggleFav(const ProxyConfigPtr& server);
    void toggleDisable(const ProxyConfigPtr& server);
    QCoro::Task<> onTapLatency(ProxyConfigPtr server);
    QCoro::Task<> onTapGroupTest(QString groupId);
    QCoro::Task<> onTapFavTest();
    void onTapClearRecent();
    QCoro::Task<> onTapUpdateProfile(QString groupId);
    QCoro::Task<> onTapTrafficReload(QString groupId);
    QCoro::Task<> onLongPressServer(ProxyConfigPtr server);
    // The one entry of a server's menu: "Enable[...]" or "Disable[...]"; empty when there is none.
    QString serverMenuText(const ProxyConfig& server) const;

    // ---- multi-select ----
    void toggleServerTick(const ProxyConfigPtr& server);
    void toggleGroupTick(const ServerConfigGroupItemPtr& group);
    void toggleWordTick(const QString& word);
    void done();

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    void onPartTapped(int row, ServerSelectHit part);
    void repaintLatencies();
    // The servers a pass over the core's history changed: their rows repaint at the next tick.
    void latenciesChanged(const QList<ProxyConfigPtr>& servers);
    // Sorted, or with the failed servers hidden: the list's order follows the latencies and the tests.
    bool orderFollowsLatency() const;
    // Once a second: the recommendation when results came, then a rebuild or the changed rows.
    void repaintTick();
    void showContextMenu(int row, QPoint globalPos);
    void setRows();
    // What the shared profile-group actions act on.
    ProfileGroupActions::Screen groupScreen();

    ServerSelectScreenArgs args_;
    ServerSelectListInput input_;
    ServerSelectModel model_;
    ServerSelectLook look_;
    QTimer repaintTimer_;
    QTimer historyTimer_;
    bool latencyChanged_ = false;
    bool testStateChanged_ = false;
    bool recommendPending_ = false;
    bool rebuildPending_ = false;
    QSet<QString> latencyKeys_;  // the rows a latency result repaints at the next tick

    PageHeader* header_ = nullptr;
    GlyphButton* expandAll_ = nullptr;
    GlyphButton* testAll_ = nullptr;
    CircularProgressIndicator* testAllBusy_ = nullptr;
    GlyphButton* done_ = nullptr;
    GlyphButton* setting_ = nullptr;
    TextFieldEx* search_ = nullptr;
    GlyphButton* clear_ = nullptr;
    GlyphButton* keywords_ = nullptr;
    ServerSelectListView* list_ = nullptr;
};
