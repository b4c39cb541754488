#pragma once

#include <qcoro/qcorotask.h>
#include <QList>

#include "settings_kit/group_item.h"
#include "stores/server_config.h"
#include "ui/lasy_rendering_state.h"
#include "ui/row_list.h"

class GroupPageView;
class PageHeader;
class QLabel;
class QToolButton;

// The page that folds the servers of checked local profiles into one chosen local profile. Profiles
// that are downloaded again (remote ones) and the "custom" profile take no part.
class MyProfilesMergeScreen : public LasyRenderingState {
    Q_OBJECT
public:
    MyProfilesMergeScreen();

    // Local and not "custom".
    static bool eligible(const ServerConfigGroupItem& group);

    const ServerConfigGroupItemPtr& target() const { return target_; }
    const QList<ServerConfigGroupItemPtr>& sources() const { return sources_; }
    const QList<ServerConfigGroupItemPtr>& selected() const { return selected_; }
    RowListView* list() const { return list_; }

    QList<GroupItem> getGroupOptions();
    QCoro::Task<> onTapTargetProfile();
    void chooseTarget(const ServerConfigGroupItemPtr& group);
    void setChecked(const ServerConfigGroupItemPtr& group, bool checked);
    QCoro::Task<> onTapSave();

protected:
    void setupUi() override;
    void render() override;

private:
    ServerConfigGroupItemPtr target_;
    QList<ServerConfigGroupItemPtr> sources_;
    QList<ServerConfigGroupItemPtr> selected_;
    QString shownTarget_;
    bool saving_ = false;

    KeyedRowModel<ServerConfigGroupItemPtr> model_;
    PageHeader* header_ = nullptr;
    QToolButton* done_ = nullptr;
    GroupPageView* targetPage_ = nullptr;
    QLabel* sourceTitle_ = nullptr;
    QLabel* tips_ = nullptr;
    RowListView* list_ = nullptr;
};
