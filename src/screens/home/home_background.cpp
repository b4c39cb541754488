// The home page's background image.
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPointer>

#include "foundation/http_utils.h"
#include "foundation/log.h"
#include "platform/network_image_cache.h"
#include "screens/home/home_background.h"
#include "stores/setting_manager.h"
#include "ui/lasy_rendering_state.h"
#include "ui/local_image_provider.h"

void HomeBackground::render()
{
    const SettingConfigItemUIScreen& ui = SettingManager::getConfig().ui_screen;
    QString path;
    if (ui.background_image_type == QLatin1String("local") && !ui.background_image_local.isEmpty())
        path = ui.background_image_local;
    // Until imageCacheReady is set, the remote image counts as absent. Its turning true changes
    // the key below, so the next call loads the image without any change of address.
    const bool remote = ui.background_image_type == QLatin1String("remote") &&
                        !ui.background_image.isEmpty() && ui.imageCacheReady &&
                        ui.background_image != failedImage_;
    // The prefix keeps an address and a local path with the same text apart; with no image to
    // show, the key is just "local:".
    const QString key =
        remote ? QStringLiteral("remote:") + ui.background_image : QStringLiteral("local:") + path;
    if (key == key_)
        return;
    key_ = key;
    image_ = QImage();
    path_.clear();
    if (remote) {
        const QString entry = NetworkImageCache::entryPath(ui.background_image);
        if (!entry.isEmpty() && QFileInfo(entry).isFile()) {
            path = entry;
        } else {
            // Not awaited: the page shows no background until the download ends and clears key_,
            // which lets a later call get past the comparison above.
            loadRemote(ui.background_image);
            page_.update();
            return;
        }
    }
    if (!path.isEmpty()) {
        const LocalImageProvider provider(path);
        const LocalImageProvider::Loaded loaded = provider.load();
        if (loaded.image) {
            image_ = *loaded.image;
            path_ = path;
        } else {
            Log::w(QStringLiteral("background image load failed: ") + path + QStringLiteral(" error:") +
                   loaded.error);
            if (remote) {
                // The unreadable file must go as well, because failedImage_ lasts only as long as
                // this object and a new one would find the file again.
                QFile::remove(path);
                failedImage_ = ui.background_image;
            }
        }
    }
    page_.update();
}

// Takes the address by value, since the setting it came from may change during the download.
QCoro::Task<> HomeBackground::loadRemote(QString url)
{
    // The same address is already being fetched; a second download would write to the same cache
    // file.
    if (loading_ == url)
        co_return;
    loading_ = url;
    // This part lives as long as its page.
    QPointer<LasyRenderingState> page(&page_);
    const QString entry = NetworkImageCache::entryPath(url);
    const QUrl address(url);
    auto download = HttpUtils::httpDownload(address, entry);
    const ReturnResult<HttpHeaders> result = co_await std::move(download);
    if (!page)
        co_return;
    loading_.clear();
    std::optional<QImage> image;
    if (!result.error) {
        // A download can succeed and still not be a picture, so the file is decoded once as a
        // check. The result is not kept: render reads the cached file itself.
        QImage read(entry);
        if (!read.isNull())
            image = read;
    }
    if (!image) {
        const QString error = result.error ? result.error->message : QStringLiteral("not an image");
        Log::w(QStringLiteral("background image load failed: ") + url + QStringLiteral(" error:") + error);
        QFile::remove(entry);
        // With the address marked as failed, the next render's key changes from "remote:" plus the
        // address to "local:".
        if (failedImage_ != url && page_.mounted())
            page_.setState([this, url] { failedImage_ = url; });
        co_return;
    }
    // Drawn at the next redraw, which finds the cached file.
    key_.clear();
    // render goes by the settings of that moment, so an address replaced during the download is
    // not drawn in place of the new one.
    page_.setState();
}

void HomeBackground::paint(QPainter& painter) const
{
    const int height = page_.height();
    if (image_.isNull() || height <= 0)
        return;
    // Fitted to the page's height, centred across.
    const QSizeF size(image_.width() * double(height) / image_.height(), height);
    // A 1600x800 image on a page 400 wide and 600 high is scaled to 1200x600 and starts at x =
    // -400, so 400 is cut off on either side. A narrow image leaves equal bare strips instead.
    const QRectF target((page_.width() - size.width()) / 2, 0, size.width(), size.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image_);
}
