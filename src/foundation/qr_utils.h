#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

#include "foundation/return_result.h"

// A QR picture: 4 x 4 pixels per module, no quiet zone, dark modules opaque black and light modules
// fully transparent.
struct QrPicture {
    QByteArray png;
    QImage image;
};

class QrcodeUtils {
public:
    static constexpr int kPixelsPerModule = 4;
    // The reader's failure when a readable picture holds no code.
    static inline const QString kNotFound =
        QStringLiteral("NotFoundException: no QR code found in the picture");

    // Error correction H, UTF-8 declared by an ECI marker when the text needs byte mode, and the
    // symbol in FNC1 first-position (GS1) mode. An error holds the encoder's text (a text too long).
    static ReturnResult<QrPicture> toImage(const QString& text);

    // Error correction H with the encoder's defaults (ISO-8859-1, no ECI, no GS1); the PNG replaces
    // the file. False, with a warning in the log, on any failure.
    static QCoro::Task<bool> saveAsImage(QString text, QString filePath);

    // None when the file or bytes are not a picture; otherwise the decoded text, or an error holding
    // the reader's failure (`kNotFound` when the picture holds no code). Transparent pixels read as
    // dark: the luminance ignores alpha.
    static QCoro::Task<std::optional<ReturnResult<QString>>> scanFromFile(QString filePath);
    static QCoro::Task<std::optional<ReturnResult<QString>>> scanFromImageData(QByteArray bytes);

    // The same reading, without the event loop.
    static std::optional<ReturnResult<QString>> scanImage(const QImage& image);
};
