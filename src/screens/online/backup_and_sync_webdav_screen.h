#pragma once

#include <qcoro/qcorotask.h>
#include <QStringList>
#include <optional>

#include "online/webdav_utils.h"
#include "ui/lasy_rendering_state.h"

class BackupFileListView;
class CircularProgressIndicator;
class GlyphButton;
class PageHeader;

// The backup archives on the user's WebDAV server: connects with the stored server settings (through
// the core's local ports, direct first, when it runs), lists the folder newest first, uploads a fresh
// archive, downloads one and restores it after the user chose what to take, and deletes one.
class BackupAndSyncWebdavScreen : public LasyRenderingState {
    Q_OBJECT
public:
    BackupAndSyncWebdavScreen();

    bool connecting() const { return connecting_; }
    bool listing() const { return listing_; }
    bool uploading() const { return uploading_; }
    bool connected() const { return client_.has_value(); }
    BackupFileListView* list() const { return list_; }

    QCoro::Task<void> connectAndList();
    // Connects with the stored settings through each local route in turn; answers why it could not,
    // none once connected.
    QCoro::Task<std::optional<QString>> connectServer();
    QCoro::Task<void> onTapSettings();
    QCoro::Task<void> onTapBackup();
    QCoro::Task<void> onTapDownload(QString name);
    QCoro::Task<void> onTapDelete(QString name);

protected:
    void setupUi() override;
    void initState() override;
    void render() override;

private:
    QCoro::Task<void> listFiles();
    void showError(const QString& text);

    bool connecting_ = true;
    bool listing_ = true;
    bool uploading_ = false;
    std::optional<WebdavConnection> client_;
    QStringList names_;

    PageHeader* header_ = nullptr;
    GlyphButton* upload_ = nullptr;
    CircularProgressIndicator* uploadSpinner_ = nullptr;
    GlyphButton* settings_ = nullptr;
    CircularProgressIndicator* spinner_ = nullptr;
    BackupFileListView* list_ = nullptr;
};
