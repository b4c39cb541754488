/*
 * Turns texts into QR pictures and reads them back, checking the pixels, the options of the
 * symbol, saving to disk and the handling of unreadable input. Generated pictures have a
 * transparent background and no margin, so they are painted on a white page before a reader sees
 * them. Scans go through QrcodeUtils for the text, and through ZXing directly where a test needs
 * the symbol's error correction level or encoding flags. A scan has three outcomes: no result when
 * the bytes are no picture, otherwise a result holding either the text or an error.
 */
#include <gtest/gtest.h>
// Texts and levels as UTF-8 std::string, the reader's coming default.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include "foundation/log.h"
#include "foundation/qr_utils.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

// The picture as a page shows it: on white, with room around it.
QImage onWhite(const QImage& picture, int margin = 16)
{
    // The default margin of 16 pixels is four modules of 4 pixels, the quiet zone a QR code calls
    // for. A picture 84 pixels wide gives a page of 116.
    QImage page(picture.width() + 2 * margin, picture.height() + 2 * margin, QImage::Format_RGB32);
    // A new QImage has undefined pixels, and the light modules are transparent, so the white has
    // to be there before the picture is drawn.
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.drawImage(margin, margin, picture);
    return page;
}

// A quality of -1 leaves the choice to Qt's default for the format.
QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// The symbol's own options, read back by the reader with nothing left out.
ZXing::Result decodeDirectly(const QImage& image)
{
    // The view only points into the gray image, which must therefore live until the read is done.
    // The row length is passed because QImage pads rows to four bytes: 118 gray pixels take 120
    // bytes.
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    return ZXing::ReadBarcode(ZXing::ImageView(gray.constBits(), gray.width(), gray.height(),
                                               ZXing::ImageFormat::Lum, int(gray.bytesPerLine())));
}

std::optional<ReturnResult<QString>> scanBytes(const QByteArray& bytes)
{
    return test::run(QrcodeUtils::scanFromImageData(bytes));
}

class QrcodeUtilsTest : public test::TempProfileDir {};

TEST_F(QrcodeUtilsTest, PictureGeometryIsFourPixelsPerModuleWithoutQuietZone)
{
    const auto result = QrcodeUtils::toImage("https://example.com/s/abc");
    ASSERT_TRUE(result.data) << result.error->message.toStdString();
    // A PNG may load in a smaller pixel format. Four bytes per pixel are needed for the quint32
    // comparison of rows below.
    const QImage picture = QImage::fromData(result.data->png, "PNG").convertToFormat(QImage::Format_RGBA8888);
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.hasAlphaChannel());
    ASSERT_EQ(picture.width(), picture.height());
    ASSERT_EQ(picture.width() % 4, 0);
    // A symbol of version v has 17 + 4v modules a side, so version 1 has 21 modules and is 84
    // pixels wide.
    const int modules = picture.width() / 4;
    EXPECT_EQ((modules - 17) % 4, 0) << modules;  // 21, 25, ... modules: versions 1 to 40
    EXPECT_EQ(result.data->image.size(), picture.size());

    // The finder pattern starts in the very corner (no quiet zone); the separator beside it is light.
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(0, 0, 0, 255));
    EXPECT_EQ(picture.pixelColor(picture.width() - 1, 0), QColor(0, 0, 0, 255));
    const QColor transparent(0, 0, 0, 0);
    // The finder pattern covers modules 0 to 6, pixels 0 to 27, so the separator starts at pixel
    // 28. The next check takes the last pixel of module (7, 7), at (31, 31).
    EXPECT_EQ(picture.pixelColor(7 * 4, 0), transparent);
    EXPECT_EQ(picture.pixelColor(7 * 4 + 3, 7 * 4 + 3), transparent);

    // Every pixel is opaque black or fully transparent, uniform in each 4 x 4 module.
    for (int y = 0; y < picture.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(picture.constScanLine(y));
        // Each pixel is compared with the top left one of its module: the pixel at (10, 6) with
        // the one at (8, 4).
        const auto* moduleRow = reinterpret_cast<const quint32*>(picture.constScanLine(y - y % 4));
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = QColor::fromRgba(picture.pixel(x, y));
            ASSERT_TRUE(c == QColor(0, 0, 0, 255) || c == transparent) << x << "," << y;
            ASSERT_EQ(row[x], moduleRow[x - x % 4]) << x << "," << y;
        }
    }
}

TEST_F(QrcodeUtilsTest, PicturesScanBackToTheSameText)
{
    // UTF-8 is declared (ECI) exactly when the text needs byte mode; FNC1 first position (GS1) is set
    // unless it would turn a "%" of an alphanumeric text into a field separator.
    const struct {
        const char* text;
        bool eci;
        bool gs1;
    } cases[] = {
        {"https://example.com/api/v1/client/subscribe?token=0123456789abcdef", true, true},
        {"vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?security=tls#Zürich ✓", true, true},
        {"中文订阅 テキスト 한국어 😀", true, true},
        {"https://example.com/a%20b", true, true},
        {"ABC%20DEF%", false, false},
        {"HTTP://EXAMPLE.COM/ABC", false, true},
        {"0123456789012345", false, true},
        {"http://192.168.1.20:8080/backup", true, true},
    };
    for (const auto& [raw, eci, gs1] : cases) {
        const QString text = QString::fromUtf8(raw);
        const auto picture = QrcodeUtils::toImage(text);
        ASSERT_TRUE(picture.data) << raw;
        // Scanning the encoded bytes, not the image in memory, takes the picture through the PNG
        // decoder as well.
        const auto scanned = scanBytes(encoded(onWhite(picture.data->image), "PNG"));
        ASSERT_TRUE(scanned) << raw;
        ASSERT_TRUE(scanned->data) << raw << ": " << scanned->error->message.toStdString();
        EXPECT_EQ(*scanned->data, text) << raw;

        // The scan above yields only the text, so the symbol is read a second time for its
        // options.
        const ZXing::Result symbol = decodeDirectly(onWhite(picture.data->image));
        ASSERT_TRUE(symbol.isValid()) << raw;
        EXPECT_EQ(symbol.ecLevel(), "H") << raw;
        // The digit shows FNC1 alone: "]Q3" is expected with and without ECI, which has its own
        // check below. "ABC%20DEF%" is the case that gives "]Q1".
        EXPECT_EQ(symbol.symbologyIdentifier(), gs1 ? "]Q3" : "]Q1") << raw;
        EXPECT_EQ(symbol.hasECI(), eci) << raw;
    }
}

TEST_F(QrcodeUtilsTest, TooLongATextIsAnError)
{
    // Lower case letters need byte mode, where the largest QR code holds 2953 bytes even at the
    // lowest error correction level, so 3000 can never fit.
    const auto result = QrcodeUtils::toImage(QString(3000, QChar('x')));
    ASSERT_TRUE(result.error);
    EXPECT_FALSE(result.error->message.isEmpty());
    EXPECT_FALSE(result.data);
}

TEST_F(QrcodeUtilsTest, SavedPicturesUseTheEncoderDefaults)
{
    const QString path = file("code.png");
    // A file already at the path must be replaced by the picture.
    writeFile("code.png", "old content");
    ASSERT_TRUE(test::run(QrcodeUtils::saveAsImage("Grüße aus Köln", path)));
    const QImage saved(path, "PNG");
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.pixelColor(0, 0), QColor(0, 0, 0, 255));
    EXPECT_EQ(saved.pixelColor(7 * 4, 0).alpha(), 0);

    const ZXing::Result symbol = decodeDirectly(onWhite(saved));
    ASSERT_TRUE(symbol.isValid());
    EXPECT_EQ(QString::fromStdString(symbol.text()), "Grüße aus Köln");
    EXPECT_EQ(symbol.ecLevel(), "H");
    // Unlike toImage, saving sets neither FNC1 nor ECI, even for a text with umlauts; the reader
    // has to detect UTF-8 by itself.
    EXPECT_EQ(symbol.symbologyIdentifier(), "]Q1");
    EXPECT_FALSE(symbol.hasECI());

    // The log has to be running before the failing save, whose warning is looked for in app.log
    // below.
    ASSERT_EQ(Log::init(), std::nullopt);
    EXPECT_FALSE(test::run(QrcodeUtils::saveAsImage("text", file("missing_folder/code.png"))));
    EXPECT_FALSE(QFile::exists(file("missing_folder/code.png")));
    // The file is polled, as the line may reach it only after the save has returned.
    EXPECT_TRUE(test::waitUntil(
        [&] { return readFile("app.log").contains("WARNING QrcodeUtils.saveAsImage exception "); }));
}

TEST_F(QrcodeUtilsTest, ScansFromFilesInTheCommonFormats)
{
    const QString text = QStringLiteral("https://example.com/sub?token=abc");
    const QImage page = onWhite(QrcodeUtils::toImage(text).data->image);
    // JPEG has no transparency and blurs hard edges, so this also checks that a code survives
    // lossy compression.
    writeFile("code.jpg", encoded(page, "JPEG", 80));
    writeFile("code.png", encoded(page, "PNG"));
    for (const char* name : {"code.jpg", "code.png"}) {
        const auto scanned = test::run(QrcodeUtils::scanFromFile(file(name)));
        ASSERT_TRUE(scanned && scanned->data) << name;
        EXPECT_EQ(*scanned->data, text) << name;
    }
}

TEST_F(QrcodeUtilsTest, PicturesWithoutACodeFailWithTheReadersFailure)
{
    QImage blank(200, 120, QImage::Format_RGB32);
    blank.fill(Qt::white);
    QImage noise(160, 160, QImage::Format_RGB32);
    // The fixed seed gives the same noise on every run.
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random.bounded(2) ? 0xffffffff : 0xff000000);
    // A transparent background reads as dark, so the bare picture holds no readable code.
    const QImage bare = QrcodeUtils::toImage("https://example.com").data->image;

    for (const auto& [label, image] :
         {std::pair{"blank", blank}, {"noise", noise}, {"transparent background", bare}}) {
        const auto scanned = scanBytes(encoded(image, "PNG"));
        ASSERT_TRUE(scanned) << label;
        // These are valid pictures, so a result must come back and carry the error; no result at
        // all is kept for bytes that are no picture.
        ASSERT_TRUE(scanned->error) << label;
        EXPECT_EQ(scanned->error->message, QrcodeUtils::kNotFound) << label;
    }
}

TEST_F(QrcodeUtilsTest, BytesThatAreNoPictureGiveNoneAndNeverCrash)
{
    writeFile("notes.txt", "just some text\n");
    EXPECT_FALSE(test::run(QrcodeUtils::scanFromFile(file("notes.txt"))));
    EXPECT_FALSE(test::run(QrcodeUtils::scanFromFile(file("missing.png"))));

    const QImage page = onWhite(QrcodeUtils::toImage("https://example.com").data->image);
    const QByteArray png = encoded(page, "PNG");
    const QByteArray jpeg = encoded(page, "JPEG");
    QRandomGenerator random(11);
    // Nothing at all, the start of a PNG signature, and a single byte.
    QList<QByteArray> inputs{{}, "\x89PNG", QByteArray(1, '\xff')};
    // The PNG signature takes 8 bytes and the header chunk after it ends at byte 33, so these cuts
    // fall after each of them and further into the file.
    for (int cut : {8, 33, 60, int(png.size()) / 2})
        inputs.append(png.left(cut));
    // Two bytes are just the JPEG start marker.
    for (int cut : {2, 20, int(jpeg.size()) / 3})
        inputs.append(jpeg.left(cut));
    for (int i = 0; i < 30; ++i) {
        QByteArray damaged = i % 2 ? png : jpeg;
        // Up to six bytes change, at positions from 8 to the end: for 1000 bytes, bounded(992) + 8
        // gives 8 to 999. The first eight stay, so the data is still recognised as its format and
        // the damage reaches the decoder.
        for (int j = 0; j < 6; ++j)
            damaged[int(random.bounded(damaged.size() - 8)) + 8] = char(random.bounded(256));
        inputs.append(damaged);
    }
    for (const QByteArray& bytes : inputs) {
        const auto scanned = scanBytes(bytes);
        // The short inputs, of 0 to 33 bytes, contain no pixels and must give no result. Longer
        // ones may still decode in part, so there any outcome is accepted as long as a result
        // holds a text or an error.
        if (bytes.size() < 40) {
            EXPECT_FALSE(scanned) << bytes.size();
        } else if (scanned) {
            EXPECT_TRUE(scanned->data || scanned->error);
        }
    }
}

}  // namespace
