#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <optional>

#include "foundation/return_result.h"
#include "screens/profiles/my_profiles_view.h"
#include "screens/profiles/profile_group_actions.h"
#include "settings_kit/group_item.h"
#include "ui/lasy_rendering_state.h"

class CircularProgressIndicator;
class GlyphButton;
class PageHeader;

// One entry of a server's menu (the long-press sheet and the context menu list the same ones).
struct MyProfilesServerMenuEntry {
    enum class Action { toggleDisable, share, view, remove, edit };
    Action action;
    QString text;
};

// The page listing every profile with its servers, from which every profile and server action starts.
// Profiles are blocks of one painted list; an expanded profile's servers follow its block. The set of
// expanded profiles lives for the whole run. Edits made here stay in memory and are written when the
// page closes.
class MyProfilesScreen : public LasyRenderingState {
    Q_OBJECT
public:
    MyProfilesScreen();

    // The profiles shown expanded, kept across openings of the page.
    static GroupExpansion& expandGroup();

    MyProfilesModel& model() { return model_; }
    MyProfilesListView* list() const { return list_; }
    bool latencyRepaintPending() const { return latencyRepaintPending_; }

    // ---- the list ----
    void _buildData();
    QCoro::Task<bool> startVPN();
    void onTapGroupTitle(const QString& groupId);
    void onTapExpandAllGroup();
    QCoro::Task<> onTapTestOutboundLatencyAll();
    QCoro::Task<> onTapMore();
    QCoro::Task<> onTapSetting();
    QCoro::Task<> onTapAddProfile();
    void onTapReloadAll();
    void onTapSort();
    QCoro::Task<> onTapMerge();
    // What the reorder page reports: the profile ids in their new order.
    void onReorder(const QStringList& groupIds);
    static QCoro::Task<QList<GroupItem>> settingGroups(PageContext context);

    // ---- profile actions ----
    QCoro::Task<> onChangedGroup(QString groupId, bool enable);
    QCoro::Task<> onTapRemoveGroup(QString groupId);
    QCoro::Task<> onTapUpdate(QString groupId);
    void onTapQrcode(const QString& groupId);
    QCoro::Task<> onTapAdd(QString groupId);
    QCoro::Task<> onTapShare(QString groupId);
    QCoro::Task<> onTapEdit(QString groupId);
    QCoro::Task<> onTapGroupLatency(QString groupId);
    void onTapWebsite(const QString& groupId);
    QCoro::Task<> onTapDeleted(QString groupId);
    QCoro::Task<> onTapTrafficReload(QString groupId);

    // ---- server actions ----
    void toggleFav(const ProxyConfigPtr& server);
    QCoro::Task<> onTapServerLatency(ProxyConfigPtr server);
    // The entries of a server's menu; `indented` puts two blanks before every text (the context menu).
    QList<MyProfilesServerMenuEntry> getLongPressServerWidgets(const ProxyConfig& server,
                                                               bool indented) const;
    QCoro::Task<> onLongPressServer(ProxyConfigPtr server);
    QCoro::Task<> runServerMenuEntry(MyProfilesServerMenuEntry::Action action, ProxyConfigPtr server);
    void toggleDisable(const ProxyConfigPtr& server);
    void removeServer(const ProxyConfigPtr& server);
    // "ulink://install/?content=…&format=json#tag": the server as a link another program can add.
    static QString serverShareLink(ProxyConfig& server);

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    void onPartTapped(int row, MyProfilesHit part);
    void showContextMenu(int row, QPoint globalPos);
    // What the shared profile-group actions act on.
    ProfileGroupActions::Screen groupScreen();
    QCoro::Task<> writeAndShare(QString groupId);

    MyProfilesModel model_;
    MyProfilesLook look_;
    QTimer repaintTimer_;
    bool latencyRepaintPending_ = false;

    PageHeader* header_ = nullptr;
    // The double arrow points down while every profile is collapsed, up otherwise.
    GlyphButton* expandDown_ = nullptr;
    GlyphButton* expandUp_ = nullptr;
    GlyphButton* testAll_ = nullptr;
    CircularProgressIndicator* testAllBusy_ = nullptr;
    GlyphButton* more_ = nullptr;
    MyProfilesListView* list_ = nullptr;
};
