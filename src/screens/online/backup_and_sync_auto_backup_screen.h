#pragma once

#include <qcoro/qcorotask.h>
#include <QStringList>

#include "ui/lasy_rendering_state.h"

class BackupFileListView;
class CircularProgressIndicator;
class GroupPageView;
class PageHeader;

// The two switches of the automatic backup and the archives it wrote into the backup folder, newest
// first: a row restores its archive at once (every member, no question) or deletes it. The switches
// change the settings at once; the settings file is written when the screen goes.
class BackupAndSyncAutoBackupScreen : public LasyRenderingState {
    Q_OBJECT
public:
    BackupAndSyncAutoBackupScreen();

    BackupFileListView* list() const { return list_; }
    bool loading() const { return loading_; }
    // The archive names of the backup folder, as the list shows them.
    static QStringList archiveNames();
    QCoro::Task<void> reloadList();
    QCoro::Task<void> onTapRestore(QString name);
    void onTapDelete(const QString& name);

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    bool loading_ = false;
    QStringList names_;
    PageHeader* header_ = nullptr;
    GroupPageView* switches_ = nullptr;
    CircularProgressIndicator* spinner_ = nullptr;
    BackupFileListView* list_ = nullptr;
};
