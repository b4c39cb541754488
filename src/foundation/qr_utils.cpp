#include "foundation/qr_utils.h"

// Texts and levels as UTF-8 std::string, the reader's coming default.
#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/ReadBarcode.h>
#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <exception>
#include <vector>

#include "foundation/file_utils.h"
#include "foundation/log.h"

// The installed encoder library exports its QR writer but ships no header for it; the public
// multi-format writer cannot set the FNC1 flag. This mirrors the writer's layout in that release
// (checked against its constructor), and the tests decode every option back from the symbol.
namespace ZXing::QRCode {
enum class ErrorCorrectionLevel { Low, Medium, Quality, High, Invalid };
class Writer {
public:
    Writer();
    BitMatrix encode(const std::wstring& contents, int width, int height) const;

    int margin;
    ErrorCorrectionLevel ecLevel;
    CharacterSet encoding;
    int version;
    bool useGs1Format;
    int maskPattern;
};
}  // namespace ZXing::QRCode

namespace {

struct EncodeOptions {
    ZXing::CharacterSet charset = ZXing::CharacterSet::Unknown;
    bool gs1 = false;
};

bool inAlphanumericSet(const QString& text)
{
    static const QString kAlphanumeric = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:");
    for (const QChar c : text) {
        if (!kAlphanumeric.contains(c))
            return false;
    }
    return true;
}

ReturnResult<QrPicture> encode(const QString& text, const EncodeOptions& options)
{
    // In FNC1 mode a reader turns every "%" of an alphanumeric segment into a field separator, and
    // the escape "%%" is not understood by every reader. The encoder picks alphanumeric mode exactly
    // when every character is in that set; such a text with a "%" goes without the flag so that it
    // reads back as written.
    const bool gs1 = options.gs1 && !(text.contains(QLatin1Char('%')) && inAlphanumericSet(text));
    ZXing::BitMatrix matrix;
    try {
        ZXing::QRCode::Writer writer;
        writer.margin = 0;
        writer.ecLevel = ZXing::QRCode::ErrorCorrectionLevel::High;
        writer.encoding = options.charset;
        writer.useGs1Format = gs1;
        matrix = writer.encode(text.toStdWString(), 0, 0);
    } catch (const std::exception& e) {
        return ReturnResult<QrPicture>::failure(QString::fromUtf8(e.what()));
    }
    const int modules = matrix.width();
    if (modules <= 0 || matrix.height() != modules)
        return ReturnResult<QrPicture>::failure(QStringLiteral("the encoder gave no symbol"));

    constexpr int k = QrcodeUtils::kPixelsPerModule;
    QImage image(modules * k, modules * k, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (int y = 0; y < modules; ++y) {
            for (int x = 0; x < modules; ++x) {
                if (matrix.get(x, y))
                    painter.fillRect(x * k, y * k, k, k, QColor(0, 0, 0, 255));
            }
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return ReturnResult<QrPicture>::failure(QStringLiteral("the picture cannot be encoded as PNG"));
    return ReturnResult<QrPicture>::success(QrPicture{png, image});
}

std::optional<ReturnResult<QString>> scanDevice(QIODevice& device)
{
    QImageReader reader(&device);
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return QrcodeUtils::scanImage(image);
}

}  // namespace

ReturnResult<QrPicture> QrcodeUtils::toImage(const QString& text)
{
    return encode(text, {ZXing::CharacterSet::UTF8, true});
}

QCoro::Task<bool> QrcodeUtils::saveAsImage(QString text, QString filePath)
{
    const ReturnResult<QrPicture> picture = encode(text, {});
    std::optional<QString> error;
    if (picture.error)
        error = picture.error->message;
    else
        error = FileUtils::writeBytes(filePath, picture.data->png);
    if (error) {
        Log::w(QStringLiteral("QrcodeUtils.saveAsImage exception ") + *error);
        co_return false;
    }
    co_return true;
}

std::optional<ReturnResult<QString>> QrcodeUtils::scanImage(const QImage& picture)
{
    if (picture.isNull())
        return std::nullopt;
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    const int width = rgba.width();
    const int height = rgba.height();
    std::vector<uint8_t> luminance(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uchar* row = rgba.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            const uchar* p = row + x * 4;
            luminance[size_t(y) * width + x] = uint8_t((p[0] + 2 * p[1] + p[2]) / 4);
        }
    }
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setBinarizer(ZXing::Binarizer::GlobalHistogram);
    hints.setTryHarder(false);
    hints.setTryRotate(false);
    const ZXing::Result result =
        ZXing::ReadBarcode(ZXing::ImageView(luminance.data(), width, height, ZXing::ImageFormat::Lum), hints);
    if (result.isValid())
        return ReturnResult<QString>::success(QString::fromStdString(result.text()));
    if (result.error())
        return ReturnResult<QString>::failure(QStringLiteral("FormatException: ") +
                                              QString::fromStdString(result.error().msg()));
    return ReturnResult<QString>::failure(kNotFound);
}

QCoro::Task<std::optional<ReturnResult<QString>>> QrcodeUtils::scanFromFile(QString filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    co_return scanDevice(file);
}

QCoro::Task<std::optional<ReturnResult<QString>>> QrcodeUtils::scanFromImageData(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    co_return scanDevice(buffer);
}
