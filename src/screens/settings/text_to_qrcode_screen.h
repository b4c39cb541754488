#pragma once

#include <QImage>
#include <optional>

#include "ui/lasy_rendering_state.h"

class PageHeader;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// Any typed or pasted text as a QR code; the code follows the text only when Convert is pressed.
class TextToQrCodeScreen : public LasyRenderingState {
    Q_OBJECT
public:
    TextToQrCodeScreen();

    bool hasImage() const { return image_.has_value(); }
    const std::optional<QImage>& image() const { return image_; }
    // Encodes the field's trimmed text; an empty one clears the code, a failure keeps the old one.
    void convert();

protected:
    void setupUi() override;
    void render() override;

private:
    std::optional<QImage> image_;

    PageHeader* header_ = nullptr;
    QPlainTextEdit* field_ = nullptr;
    QPushButton* convert_ = nullptr;
    QLabel* code_ = nullptr;
};
