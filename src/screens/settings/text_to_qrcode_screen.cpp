/*
 * Turns typed text into a QR picture on a settings page. setupUi builds the field, the button and
 * the picture label; the button runs convert, which encodes the text and keeps the image through
 * setState. render shows the label only while an image is held, but convert itself sets the
 * label's pixmap, so image_ and the label's content must change together.
 */
#include "screens/settings/text_to_qrcode_screen.h"

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/qr_utils.h"
#include "i18n/translations.h"
#include "ui/dialog_utils.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

namespace {

constexpr int kQrTextLines = 6;
constexpr int kQrMargin = 5;
constexpr int kQrSide = 300;

QPixmap qrOnWhite(const QImage& code, int side, qreal ratio)
{
    // Sized in device pixels but painted in logical ones: a side of 300 at ratio 2 makes 600 by
    // 600 pixels, and the code takes 290 by 290 logical units inside the margin.
    QPixmap picture(QSize(side, side) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Themes::instance().themeData().codeGround);
    QPainter painter(&picture);
    // Without a smoothing hint the scaled squares keep hard edges.
    painter.drawImage(QRectF(kQrMargin, kQrMargin, side - 2 * kQrMargin, side - 2 * kQrMargin), code);
    return picture;
}

}  // namespace

TextToQrCodeScreen::TextToQrCodeScreen()
{
    setObjectName(QStringLiteral("TextToQrCodeScreen"));
}

void TextToQrCodeScreen::setupUi()
{
    header_ = new PageHeader(this);
    QVBoxLayout* outer = PageBody::stack(this, header_);
    auto* scroll =
        new PageBody(this, QStringLiteral("textToQrScroll"), {.margins = {20, 10, 20, 10}, .spacing = 10});
    QWidget* content = scroll->content();
    QVBoxLayout* layout = scroll->column();
    field_ = new QPlainTextEdit(content);
    field_->setObjectName(QStringLiteral("qrText"));
    // Tab moves on to the button instead of typing a tab into the text.
    field_->setTabChangesFocus(true);
    field_->setFixedHeight(field_->fontMetrics().lineSpacing() * kQrTextLines + 12);
    layout->addWidget(field_);
    convert_ = new QPushButton(content);
    convert_->setObjectName(QStringLiteral("convertButton"));
    convert_->setFixedHeight(45);
    connect(convert_, &QPushButton::clicked, this, [this] { convert(); });
    layout->addWidget(convert_);
    code_ = new QLabel(content);
    code_->setObjectName(QStringLiteral("qrcode"));
    code_->setAlignment(Qt::AlignCenter);
    layout->addWidget(code_, 0, Qt::AlignHCenter);
    scroll->end();
    outer->addWidget(scroll, 1);
}

void TextToQrCodeScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->meta.textToQrcode());
    RenderUtils::setText(convert_, texts->meta.convert());
    RenderUtils::setVisible(code_, image_.has_value());
}

void TextToQrCodeScreen::convert()
{
    const QString text = field_->toPlainText().trimmed();
    // Text of blanks alone counts as empty after trimming.
    if (text.isEmpty()) {
        setState([this] {
            image_.reset();
            code_->clear();
        });
        return;
    }
    const ReturnResult<QrPicture> made = QrcodeUtils::toImage(text);
    if (made.error || !made.data) {
        // A result with neither error nor data still raises the alert, with an empty message.
        const QString failure = made.error ? made.error->message : QString();
        DialogUtils::showAlertDialog(context(), failure,
                                     {.showCopy = true, .showFAQ = true, .withVersion = true});
        setState();
        return;
    }
    setState([this, image = made.data->image] {
        image_ = image;
        code_->setPixmap(qrOnWhite(image, kQrSide, devicePixelRatioF()));
    });
}
