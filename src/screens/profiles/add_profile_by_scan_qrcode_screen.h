#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QImage>
#include <functional>
#include <optional>

#include "foundation/return_result.h"

#include "ui/lasy_rendering_state.h"

class PageHeader;
class QLabel;
class QPushButton;
class QToolButton;

// Reads the text of a QR code from a capture of the screen or from a picture file, shows the picture
// and the text, and hands the text back unchanged when the user saves.
class AddProfileByScanQrcodeScanScreen : public LasyRenderingState {
    Q_OBJECT
public:
    static inline const QStringList kExtensions{QStringLiteral("png"), QStringLiteral("jpg")};
    // The screen capture as PNG bytes; none when it failed. Tests capture in its place.
    using Capture = std::function<QCoro::Task<std::optional<QByteArray>>()>;
    static void setCaptureForTest(Capture capture);
    static void resetForTest();

    AddProfileByScanQrcodeScanScreen();

    QCoro::Task<> onPressScreenshot();
    QCoro::Task<> onPressScanFromImagePC();
    QCoro::Task<> onTapSave();
    const QString& scanned() const { return scanned_; }
    bool hasPreview() const { return !preview_.isNull(); }

protected:
    void setupUi() override;
    void render() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void clear();
    QCoro::Task<> showScan(std::optional<ReturnResult<QString>> result);

    QImage preview_;
    QString scanned_;
    PageHeader* header_ = nullptr;
    QToolButton* save_ = nullptr;
    QPushButton* screenshot_ = nullptr;
    QPushButton* fromImage_ = nullptr;
    QLabel* image_ = nullptr;
    QLabel* text_ = nullptr;
    qint64 shownKey_ = -1;
};
