/*
 * Runs a small HTTP server to pass a backup over the local network and shows a QR code with the
 * link to it. start() works in order: write the archive when sending, pick a free port, open the
 * firewall if the settings ask for it, gather the addresses, listen, then draw the code. After
 * each wait it checks that the screen is still there. What it made is recorded in archivePath_,
 * firewallPort_ and server_, and dispose() undoes it from those fields.
 */
#include "screens/online/backup_and_sync_lan_sync_screen.h"

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include "core/vpn_service/vpn_service_plugin.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/network_utils.h"
#include "foundation/path_utils.h"
#include "foundation/qr_utils.h"
#include "i18n/translations.h"
#include "online/lan_sync_server.h"
#include "screens/online/backup_group_helper.h"
#include "stores/backup_and_sync_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

namespace {

constexpr int kQrMargin = 5;

const AlertOptions kLanSyncAlert{.showCopy = true, .showFAQ = true, .withVersion = true};

// Escapes separators too: "a,b" becomes "a%2Cb", so a value cannot break the link's query apart.
QString uriComponent(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// The code on a white ground: its light modules are transparent, and a reader needs the contrast.
QPixmap qrOnWhite(const QImage& code)
{
    // The margin lies on both sides, so a code 200 pixels wide gives a picture of 210.
    QImage ground(code.width() + 2 * kQrMargin, code.height() + 2 * kQrMargin, QImage::Format_ARGB32);
    ground.fill(Themes::instance().themeData().codeGround);
    QPainter painter(&ground);
    painter.drawImage(kQrMargin, kQrMargin, code);
    // The painter must let go of the image before its pixels are converted.
    painter.end();
    return QPixmap::fromImage(ground);
}

}  // namespace

BackupAndSyncLanSyncScreen::BackupAndSyncLanSyncScreen(QString title, bool receive)
    : title_(std::move(title)), receive_(receive)
{
    setObjectName(QStringLiteral("BackupAndSyncLanSyncScreen"));
}

// Defined here because the header only declares LanSyncServer, and unique_ptr needs the full type
// to delete it.
BackupAndSyncLanSyncScreen::~BackupAndSyncLanSyncScreen() = default;

bool BackupAndSyncLanSyncScreen::serving() const
{
    return server_ != nullptr;
}

// Matches anywhere in the name without regard to case, so "tun0" and "MyVpn" are both left out.
bool BackupAndSyncLanSyncScreen::isSkippedInterface(const QString& name)
{
    for (const char* word : {"VMWare", "VirtualBox", "VPN", "tun"})
        if (name.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    return false;
}

void BackupAndSyncLanSyncScreen::setupUi()
{
    header_ = new PageHeader(this);
    QVBoxLayout* layout = PageBody::stack(this, header_);
    tips_ = new QLabel(this);
    tips_->setObjectName(QStringLiteral("lanSyncTips"));
    tips_->setWordWrap(true);
    tips_->setAlignment(Qt::AlignCenter);
    tips_->setContentsMargins(20, 0, 20, 0);
    QFont font = tips_->font();
    font.setPixelSize(14);
    tips_->setFont(font);
    layout->addWidget(tips_);
    layout->addSpacing(50);
    qr_ = new QLabel(this);
    qr_->setObjectName(QStringLiteral("lanSyncQrCode"));
    qr_->setAlignment(Qt::AlignCenter);
    qr_->setVisible(false);
    layout->addWidget(qr_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

void BackupAndSyncLanSyncScreen::initState()
{
    QMetaObject::invokeMethod(
        this, [this] { start(); }, Qt::QueuedConnection);
}

void BackupAndSyncLanSyncScreen::render()
{
    header_->setTitle(title_);
    RenderUtils::setText(tips_, context().texts()->meta.lanSyncNotQuitTips());
}

void BackupAndSyncLanSyncScreen::dispose()
{
    // The server goes first, so it no longer listens when the port rule and the archive it serves
    // are removed. The reset also makes serving() false.
    if (server_)
        server_->close();
    server_.reset();
    // The port is open for this screen only.
    if (firewallPort_ != 0)
        VpnServicePlugin::firewallRemovePorts({firewallPort_},
                                              PathUtils::appExeName() + PathUtils::exeSuffix());
    if (!archivePath_.isEmpty())
        FileUtils::deletePath(archivePath_);
}

QCoro::Task<void> BackupAndSyncLanSyncScreen::start()
{
    QPointer<BackupAndSyncLanSyncScreen> self(this);
    const PageContext ctx = context();
    try {
        QString archive;
        if (!receive_) {
            QDir().mkpath(PathUtils::cacheDir());
            archive = QDir(PathUtils::cacheDir()).filePath(BackupAndSyncUtils::getZipFileName());
            // Recorded before the writing starts, so dispose() also finds an archive that was left
            // half written.
            archivePath_ = archive;
            // The callback lets the writer ask whether the screen is still open; a value in `made`
            // means failure.
            auto writing = ServerManager::backupToZip([ctx] { return ctx.mounted(); }, archive);
            const std::optional<ReturnResultError> made = co_await std::move(writing);
            if (!self || !self->mounted())
                co_return;
            if (made) {
                DialogUtils::showAlertDialog(ctx, made->message, kLanSyncAlert);
                co_return;
            }
        }
        const SettingConfigItemProxy& proxy = SettingManager::getConfig().proxy;
        // The proxy's own configured ports are kept out of the search, so that the sync server
        // does not occupy one of them.
        const QList<int> excluded{proxy.mixed_port, proxy.mixed_direct_port, proxy.mixed_forword_port,
                                  proxy.control_port, proxy.cluster_port};
        auto choosing = NetworkUtils::getAvaliablePort(excluded);
        const int port = co_await std::move(choosing);
        if (!self || !self->mounted())
            co_return;
        if (port == 0) {
            Log::w(QStringLiteral("BackupAndSyncLanSyncScreen.getAvaliablePort failed"));
            DialogUtils::showAlertDialog(ctx, ctx.texts()->meta.noFreeSyncPort(), kLanSyncAlert);
            co_return;
        }
        // The rule is added only when the setting asks for it, and the port is remembered only
        // when adding succeeded, so dispose() does not remove a rule this screen did not add.
        if (SettingManager::getConfig().proxy.auto_add_to_firewall &&
            VpnServicePlugin::firewallAddPorts({port}, PathUtils::appExeName() + PathUtils::exeSuffix()))
            firewallPort_ = port;

        auto listing = NetworkUtils::getInterfaces(QAbstractSocket::IPv4Protocol);
        const QList<NetInterfacesInfo> interfaces = co_await std::move(listing);
        if (!self || !self->mounted())
            co_return;
        QStringList ips;
        for (const NetInterfacesInfo& info : interfaces)
            if (!isSkippedInterface(info.name))
                ips.append(info.address);

        const QString token = LanSyncServer::newToken();
        // The link is named after what the peer does: a receiving screen asks it to upload, a
        // sending one to download, and the latter adds the file name.
        QString link = QStringLiteral("zelvin://") +
                       (receive_ ? QStringLiteral("sync-upload") : QStringLiteral("sync-download")) +
                       QStringLiteral("/?ips=") + uriComponent(ips.join(QLatin1Char(','))) +
                       QStringLiteral("&port=") + QString::number(port);
        if (!receive_)
            link += QStringLiteral("&filename=") + uriComponent(QFileInfo(archive).fileName());
        // Only a peer that read the code gets in: every route asks for it.
        link += QStringLiteral("&token=") + token;

        auto server = std::make_unique<LanSyncServer>(receive_, archive, token, PathUtils::cacheDir());
        QString error;
        // On failure the local pointer destroys the server, server_ stays null and serving() stays
        // false.
        if (!server->listen(QHostAddress::AnyIPv4, quint16(port), &error)) {
            DialogUtils::showAlertDialog(ctx, error, kLanSyncAlert);
            co_return;
        }
        connect(server.get(), &LanSyncServer::uploadStored, this,
                [this](const QString& path) { restoreUpload(path); });
        server_ = std::move(server);
        link_ = link;
        // If no picture can be made, the server still runs and the label stays hidden; link()
        // holds the same text.
        const ReturnResult<QrPicture> code = QrcodeUtils::toImage(link);
        if (!code.error && code.data) {
            qr_->setPixmap(qrOnWhite(code.data->image));
            qr_->setVisible(true);
        }
        setState();
    } catch (const std::exception& failure) {
        if (self && self->mounted())
            DialogUtils::showAlertDialog(ctx, QString::fromUtf8(failure.what()), kLanSyncAlert);
    }
}

// The path is taken by value because the coroutine can outlive the signal's argument. No member is
// touched after the wait, so the screen may close meanwhile. The uploaded file is deleted whatever
// the user chose.
QCoro::Task<void> BackupAndSyncLanSyncScreen::restoreUpload(QString path)
{
    auto restoring = BackupGroupHelper::backupRestoreFromZip(context(), path, true);
    co_await std::move(restoring);
    FileUtils::deletePath(path);
}
