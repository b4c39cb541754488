#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "i18n/app_locale.h"
#include "screens/frame/start_failed_reason.h"
#include "ui/lasy_rendering_state.h"

class QLabel;
class QPushButton;
class Translations;

// The only page of a run whose start checks failed: why the program cannot run, the detail, the
// maker's website and a way out. It has no back control, and back never closes it (it is the root).
class LaunchFailedScreen : public LasyRenderingState {
    Q_OBJECT
public:
    LaunchFailedScreen(StartFailedReason reason, QString text);

    StartFailedReason reason() const { return reason_; }

    // The main line for a reason in the given language ("Exception" in every language).
    static QString reasonText(const Translations& texts, StartFailedReason reason);
    // The language the screen switches to: the one whose tag is the device's language and country
    // joined by "-", else the first one of the device's language code, else English.
    static AppLocale displayLocale(const DeviceLocale& device);
    // "https://" and the maker's domain.
    static QString websiteUrl();

    // Opens an address in the system's browser; tests replace it.
    using BrowserOpener = std::function<void(const QString& url)>;
    static void setOpenInBrowserForTest(BrowserOpener opener);
    // How long after opening the screen it selects the device's language again.
    static void setLocaleDelayMsForTest(int ms);
    static void resetForTest();

protected:
    void setupUi() override;
    void initState() override;
    void render() override;

private:
    static inline int localeDelayMs_ = 1000;
    StartFailedReason reason_;
    QString text_;
    QPushButton* websiteButton_ = nullptr;
    // The look the website button's icon was drawn for.
    std::optional<bool> websiteIconDark_;
    QPushButton* quitButton_ = nullptr;
    QLabel* reasonLabel_ = nullptr;
    QLabel* detailLabel_ = nullptr;
};
