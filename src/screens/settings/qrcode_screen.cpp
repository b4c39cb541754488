/*
 * Shows a text as a QR code, with buttons to copy the text, open it when it is a web link, and
 * share the picture. The constructor makes the image and checks the link; setupUi creates the open
 * and share buttons only where these results allow, so render tests both pointers. layoutCode runs
 * from render and on each resize, and paints a new pixmap when the size has changed. openLink and
 * shareCode are coroutines, and the page may be closed while they wait.
 */
#include "screens/settings/qrcode_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/file_utils.h"
#include "foundation/path_utils.h"
#include "foundation/qr_utils.h"
#include "i18n/translations.h"
#include "screens/settings/tool_pages.h"
#include "ui/dialog_utils.h"
#include "ui/elided_label.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/themes.h"
#include "ui/webview_helper.h"

namespace {

constexpr int kQrCodeMargin = 5;
// What the window keeps for the header, the text and the buttons below the code.
constexpr int kQrBelowCode = 270;
const QString kQrShareFileName = QStringLiteral("qrcode_share.png");

QPushButton* qrButton(QWidget* parent, const QString& name)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFixedHeight(45);
    return button;
}

}  // namespace

QrcodeScreen::QrcodeScreen(QrcodeScreenArgs args) : args_(std::move(args))
{
    setObjectName(QStringLiteral("QrcodeScreen"));
    const ReturnResult<QrPicture> made = QrcodeUtils::toImage(args_.content);
    // When the text cannot be made into a code, image_ stays empty: render then puts a notice in
    // the code's place and no share button is made.
    if (!made.error && made.data)
        image_ = made.data->image;
    link_ = webLink(args_.content);
}

std::optional<QUrl> QrcodeScreen::webLink(const QString& text)
{
    if (!text.startsWith(QStringLiteral("http://")) && !text.startsWith(QStringLiteral("https://")))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

void QrcodeScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(10);
    header_ = new PageHeader(this);
    layout->addWidget(header_);

    code_ = new QLabel(this);
    code_->setObjectName(QStringLiteral("qrcode"));
    code_->setAlignment(Qt::AlignCenter);
    code_->setWordWrap(true);
    // The code's own white ground, in either theme; the notice that stands in for it is drawn there too.
    code_->setAutoFillBackground(true);
    QPalette ground = code_->palette();
    ground.setColor(QPalette::Window, context().theme().codeGround);
    code_->setPalette(ground);
    QFont notice = code_->font();
    notice.setPixelSize(18);
    notice.setWeight(QFont::DemiBold);
    code_->setFont(notice);
    RenderUtils::setColorRole(code_, ColorRole::danger);
    layout->addWidget(code_, 0, Qt::AlignHCenter);

    text_ = new ElidedLabel(this);
    text_->setObjectName(QStringLiteral("qrcodeText"));
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignCenter);
    // Room for two lines of text: with a line spacing of 17 this is 38 px.
    text_->setMaximumHeight(text_->fontMetrics().lineSpacing() * 2 + 4);
    auto* textBox = new QVBoxLayout;
    textBox->setContentsMargins(20, 0, 20, 0);
    textBox->addWidget(text_);
    layout->addLayout(textBox);
    layout->addStretch(1);

    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(20, 0, 20, 0);
    copy_ = qrButton(this, QStringLiteral("copyButton"));
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(args_.content);
    });
    buttons->addWidget(copy_);
    if (link_) {
        open_ = qrButton(this, QStringLiteral("openButton"));
        connect(open_, &QPushButton::clicked, this, [this] { openLink(); });
        buttons->addWidget(open_);
    }
    if (image_ && ToolPages::available()) {
        share_ = qrButton(this, QStringLiteral("shareButton"));
        connect(share_, &QPushButton::clicked, this, [this] { shareCode(); });
        buttons->addWidget(share_);
    }
    layout->addLayout(buttons);
}

void QrcodeScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->meta.qrcode());
    text_->setFullText(args_.content);
    // A QLabel holds either a text or a pixmap, and setting one drops the other, so the notice is
    // set only when there is no image.
    if (!image_)
        RenderUtils::setText(code_, texts->meta.qrcodeTooLong());
    RenderUtils::setText(copy_, texts->meta.copyUrl());
    if (open_)
        RenderUtils::setText(open_, texts->meta.openUrl());
    if (share_)
        RenderUtils::setText(share_, texts->meta.qrcodeShare());
    layoutCode();
}

void QrcodeScreen::resizeEvent(QResizeEvent* event)
{
    LasyRenderingState::resizeEvent(event);
    layoutCode();
}

void QrcodeScreen::layoutCode()
{
    // The label is null until setupUi has run, and a resize may come before that.
    if (!code_)
        return;
    // A page 400 wide and 600 high gives min(600 - 270, 400) = 330. Below a height of 270 the
    // difference is negative, and the outer max holds the side at 0.
    const int side = std::max(0, std::min(height() - kQrBelowCode, width()));
    if (code_->size() != QSize(side, side))
        code_->setFixedSize(side, side);
    if (!image_)
        return;
    // Light modules are transparent: the code is drawn on white so that a dark theme cannot hide it.
    const int inner = std::max(1, side - 2 * kQrCodeMargin);
    const qreal ratio = devicePixelRatioF();
    // Compares sizes in logical pixels: a pixmap of 660 pixels at a ratio of 2 counts as 330. A
    // redraw that leaves the size alone therefore keeps the picture it has.
    if (code_->pixmap().deviceIndependentSize().toSize() == QSize(side, side))
        return;
    // The buffer has the screen's real resolution, so a side of 330 at a ratio of 1.5 takes 495
    // pixels. Once the ratio is set on it, the painter below works in logical pixels.
    QPixmap picture(QSize(side, side) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(context().theme().codeGround);
    QPainter painter(&picture);
    // Smoothing would blur the edges between dark and light modules when the small image is scaled
    // up.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Scales the code into the square inside the margin: a side of 330 leaves 320, starting at 5,
    // 5.
    painter.drawImage(QRectF(kQrCodeMargin, kQrCodeMargin, inner, inner), *image_);
    // The painter has to let go of the pixmap before the label takes its copy.
    painter.end();
    code_->setPixmap(picture);
}

QCoro::Task<void> QrcodeScreen::openLink()
{
    // A caller's own onOpen takes the place of the web view.
    if (args_.onOpen) {
        // Copied into the coroutine's frame, so the function outlives the page if that is deleted
        // during the await.
        const auto onOpen = args_.onOpen;
        auto opened = onOpen();
        co_await std::move(opened);
        co_return;
    }
    // These locals live in the coroutine's frame, so the arguments stay valid for the whole await
    // even if the page goes away.
    const PageContext ctx = context();
    const QString url = args_.content;
    const QString route = QStringLiteral("QrcodeScreen.open");
    auto opened = WebviewHelper::loadUrl(ctx, url, route);
    co_await std::move(opened);
}

QCoro::Task<void> QrcodeScreen::shareCode()
{
    QPointer<QrcodeScreen> self(this);
    const PageContext ctx = context();
    const QString path = PathUtils::cacheDir() + QLatin1Char('/') + kQrShareFileName;
    // The file name is the same for each share, so the picture of an earlier one is removed before
    // the new one is written.
    FileUtils::deletePath(path);
    const QString text = args_.content;
    auto saved = QrcodeUtils::saveAsImage(text, path);
    const bool written = co_await std::move(saved);
    // shareFile runs only after a successful write, and a failed write brings its own error, so
    // one check below covers both steps.
    std::optional<ReturnResultError> failure =
        written ? ToolPages::shareFile(path)
                : makeError(QStringLiteral("saving the QR code failed: ") + path);
    // Success ends without a message. After the await the page may be gone, and then there is
    // nothing left to show the alert over.
    if (!failure || !self || !ctx.mounted())
        co_return;
    auto alert = DialogUtils::showAlertDialog(ctx, failure->message,
                                              {.showCopy = true, .showFAQ = true, .withVersion = true});
    co_await std::move(alert);
}
