#pragma once

#include <QImage>
#include <QUrl>
#include <optional>

#include "screens/settings/settings_routes.h"
#include "ui/lasy_rendering_state.h"

class ElidedLabel;
class PageHeader;
class QLabel;
class QPushButton;

// A text as a QR code with the text beneath it; the text can be copied, opened when it is a web
// link, and the code shared as a picture.
class QrcodeScreen : public LasyRenderingState {
    Q_OBJECT
public:
    explicit QrcodeScreen(QrcodeScreenArgs args);

    // Whether the code could be made (a text too long for one cannot).
    bool hasImage() const { return image_.has_value(); }
    const std::optional<QUrl>& link() const { return link_; }

    // The link a text opens: only texts that begin with "http://" or "https://" and parse.
    static std::optional<QUrl> webLink(const QString& text);

protected:
    void setupUi() override;
    void render() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutCode();
    QCoro::Task<void> openLink();
    QCoro::Task<void> shareCode();

    QrcodeScreenArgs args_;
    std::optional<QImage> image_;
    std::optional<QUrl> link_;

    PageHeader* header_ = nullptr;
    QLabel* code_ = nullptr;
    ElidedLabel* text_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* share_ = nullptr;
};
