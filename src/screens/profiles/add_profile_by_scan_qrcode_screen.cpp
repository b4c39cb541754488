/*
 * Turns a screenshot or a picked picture into the text of its QR code and closes with that text as
 * the screen's result. Both buttons take the same path: clear() drops the last scan, the picture
 * is fetched and put in preview_, QrcodeUtils decodes it, and showScan() fills scanned_ or raises
 * an alert. render() draws from preview_ and scanned_, and onTapSave() hands scanned_ to whoever
 * pushed the route. The button handlers are coroutines, so after a wait they check that the screen
 * still exists before touching it.
 */
#include "screens/profiles/add_profile_by_scan_qrcode_screen.h"

#include <QBuffer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/qr_utils.h"
#include "i18n/translations.h"
#include "screens/profiles/file_picker.h"
#include "screens/profiles/profile_form_parts.h"
#include "screens/profiles/profiles_routes.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

namespace {

constexpr double kQrPreviewShare = 0.7;

// The whole primary screen as PNG bytes.
QCoro::Task<std::optional<QByteArray>> qrCaptureScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        co_return std::nullopt;
    // Window id 0 stands for the whole screen. A null pixmap means the platform gave no picture,
    // which is answered like a missing screen.
    const QPixmap shot = screen->grabWindow(0);
    if (shot.isNull())
        co_return std::nullopt;
    QByteArray bytes;
    // The buffer writes straight into bytes, so bytes is declared first and outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!shot.save(&buffer, "PNG"))
        co_return std::nullopt;
    co_return bytes;
}

// What a test captures in place of the screen; empty for the screen itself.
AddProfileByScanQrcodeScanScreen::Capture& captureSeam()
{
    static AddProfileByScanQrcodeScanScreen::Capture capture;
    return capture;
}

}  // namespace

void AddProfileByScanQrcodeScanScreen::setCaptureForTest(Capture capture)
{
    captureSeam() = std::move(capture);
}

void AddProfileByScanQrcodeScanScreen::resetForTest()
{
    // An empty function makes onPressScreenshot() fall back to qrCaptureScreen().
    captureSeam() = nullptr;
}

AddProfileByScanQrcodeScanScreen::AddProfileByScanQrcodeScanScreen()
{
    setObjectName(QStringLiteral("AddProfileByScanQrcodeScanScreen"));
}

// Builds the widgets without their texts; render() sets those, so a change of language needs no
// rebuild.
void AddProfileByScanQrcodeScanScreen::setupUi()
{
    header_ = new PageHeader(this);
    save_ = ProfileFormParts::saveButton();
    connect(save_, &QToolButton::clicked, this, [this] { onTapSave(); });
    header_->setAction(save_);
    QVBoxLayout* layout = PageBody::stack(this, header_);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 6, 12, 12);
    buttons->setSpacing(12);
    screenshot_ = new QPushButton(this);
    screenshot_->setObjectName(QStringLiteral("screenshotButton"));
    fromImage_ = new QPushButton(this);
    fromImage_->setObjectName(QStringLiteral("scanFromImageButton"));
    for (QPushButton* button : {screenshot_, fromImage_})
        button->setMinimumHeight(36);
    connect(screenshot_, &QPushButton::clicked, this, [this] { onPressScreenshot(); });
    connect(fromImage_, &QPushButton::clicked, this, [this] { onPressScanFromImagePC(); });
    // Equal stretches on both sides keep the two buttons centred at any width.
    buttons->addStretch(1);
    buttons->addWidget(screenshot_);
    buttons->addWidget(fromImage_);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    image_ = new QLabel(this);
    image_->setObjectName(QStringLiteral("qrPreview"));
    image_->setAlignment(Qt::AlignCenter);
    image_->setAutoFillBackground(true);
    // The preview sits on white whatever the theme, as a printed code would.
    QPalette white = image_->palette();
    white.setColor(QPalette::Window, context().theme().codeGround);
    image_->setPalette(white);
    layout->addWidget(image_, 0, Qt::AlignHCenter);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("qrText"));
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(text_);
    layout->addStretch(1);
}

// Resetting shownKey_ makes the next render() size the label and scale the picture again.
void AddProfileByScanQrcodeScanScreen::resizeEvent(QResizeEvent* event)
{
    LasyRenderingState::resizeEvent(event);
    shownKey_ = -1;
    setState();
}

void AddProfileByScanQrcodeScanScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->meta.qrcodeScan());
    RenderUtils::setToolTip(save_, texts->meta.save());
    RenderUtils::setText(screenshot_, texts->meta.screenshot());
    RenderUtils::setText(fromImage_, texts->meta.qrcodeScanFromImage());
    const QWidget* window = this->window();
    // The side follows the shorter edge of the window: 900 by 705 gives 0.7 * 705 = 493.5, cut to
    // 493.
    const int side = int(kQrPreviewShare * std::min(window->width(), window->height()));
    // The key mixes the image's identity with the side, so redraws that change neither skip the
    // costly smooth scaling.
    const qint64 key = preview_.cacheKey() ^ side;
    if (key != shownKey_) {
        shownKey_ = key;
        image_->setFixedSize(side, side);
        image_->setPixmap(preview_.isNull()
                              ? QPixmap()
                              : QPixmap::fromImage(preview_.scaled(side, side, Qt::KeepAspectRatio,
                                                                   Qt::SmoothTransformation)));
    }
    // At most five lines of the text.
    const QFontMetrics metrics(text_->font());
    // The 24 is the label's top and bottom margin of 12 each, so a line spacing of 17 allows 5 *
    // 17 + 24 = 109 pixels.
    text_->setMaximumHeight(metrics.lineSpacing() * 5 + 24);
    RenderUtils::setText(text_, scanned_);
}

// Runs before each new scan, so that a failed or cancelled one leaves no older text behind for
// onTapSave() to return.
void AddProfileByScanQrcodeScanScreen::clear()
{
    preview_ = QImage();
    scanned_.clear();
    setState();
}

// Ends both kinds of scan. No result and a result with an error each raise an alert and leave
// scanned_ empty; otherwise the text is stored and drawn.
QCoro::Task<> AddProfileByScanQrcodeScanScreen::showScan(std::optional<ReturnResult<QString>> result)
{
    if (!mounted())
        co_return;
    const auto texts = context().texts();
    if (!result) {
        auto alert = DialogUtils::showAlertDialog(context(), texts->meta.qrcodeScanResultFailed());
        co_await std::move(alert);
        co_return;
    }
    if (result->error) {
        auto alert = DialogUtils::showAlertDialog(
            context(), result->error->message,
            AlertOptions{.showCopy = true, .showFAQ = true, .withVersion = true});
        co_await std::move(alert);
        co_return;
    }
    // A result without data becomes an empty string, which onTapSave() refuses.
    setState([this, result] { scanned_ = result->data.value_or(QString()); });
}

QCoro::Task<> AddProfileByScanQrcodeScanScreen::onPressScreenshot()
{
    // The screen can be destroyed during a wait; the QPointer then turns null and no member is
    // touched.
    QPointer<AddProfileByScanQrcodeScanScreen> self(this);
    clear();
    auto capture = captureSeam() ? captureSeam()() : qrCaptureScreen();
    const std::optional<QByteArray> bytes = co_await std::move(capture);
    // A failed capture ends quietly, with preview and text still cleared.
    if (!self || !self->mounted() || !bytes || bytes->isEmpty())
        co_return;
    // The picture is set before the decoding is awaited, so it stays in view even when no text
    // comes out of it.
    setState([this, bytes] { preview_ = QImage::fromData(*bytes); });
    auto scan = QrcodeUtils::scanFromImageData(*bytes);
    auto result = co_await std::move(scan);
    // Only the object's existence matters here, since showScan() checks mounted() itself.
    if (!self)
        co_return;
    auto shown = showScan(std::move(result));
    co_await std::move(shown);
}

QCoro::Task<> AddProfileByScanQrcodeScanScreen::onPressScanFromImagePC()
{
    QPointer<AddProfileByScanQrcodeScanScreen> self(this);
    clear();
    auto pick = FilePicker::pickFile(this, kExtensions);
    const std::optional<QString> picked = co_await std::move(pick);
    if (!self || !picked)
        co_return;
    // A path that is not a regular file gets no preview, but it is still scanned and the outcome
    // goes through showScan().
    if (QFileInfo(*picked).isFile())
        setState([this, picked] { preview_ = QImage(*picked); });
    auto scan = QrcodeUtils::scanFromFile(*picked);
    auto result = co_await std::move(scan);
    if (!self)
        co_return;
    auto shown = showScan(std::move(result));
    co_await std::move(shown);
}

QCoro::Task<> AddProfileByScanQrcodeScanScreen::onTapSave()
{
    // An empty text keeps the screen open, so a saved result is never empty.
    if (scanned_.isEmpty()) {
        auto alert = DialogUtils::showAlertDialog(context(), context().texts()->meta.qrcodeScanResultEmpty());
        co_await std::move(alert);
        co_return;
    }
    if (navigator())
        navigator()->close(this, ProfilesRoutes::addProfileByScanQrcodeScanScreen.result(scanned_));
}
