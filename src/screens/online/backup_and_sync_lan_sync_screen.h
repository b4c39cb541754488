#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <memory>

#include "ui/lasy_rendering_state.h"

class LanSyncServer;
class PageHeader;
class QLabel;

// Moves a backup archive between this computer and a peer on the local network: while the screen is
// open a small HTTP server runs on every IPv4 interface and a QR code tells the peer where it is. The
// sending side serves a fresh archive of the profile directory; the receiving side takes an uploaded
// archive and restores it after the user chose what to take.
class BackupAndSyncLanSyncScreen : public LasyRenderingState {
    Q_OBJECT
public:
    BackupAndSyncLanSyncScreen(QString title, bool receive);
    ~BackupAndSyncLanSyncScreen() override;

    // The link the QR code holds; empty until the server runs.
    QString link() const { return link_; }
    bool serving() const;
    // The interface names whose addresses the link leaves out (virtual, VPN and TUN adapters).
    static bool isSkippedInterface(const QString& name);

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    QCoro::Task<void> start();
    QCoro::Task<void> restoreUpload(QString path);

    QString title_;
    bool receive_;
    QString archivePath_;
    QString link_;
    int firewallPort_ = 0;
    std::unique_ptr<LanSyncServer> server_;
    PageHeader* header_ = nullptr;
    QLabel* tips_ = nullptr;
    QLabel* qr_ = nullptr;
};
