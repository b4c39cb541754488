/*
 * Shows why the program could not start, with one button for the website and one to quit.
 * initState starts a one-shot timer that switches the program to the language displayLocale picks
 * for the device, and render fetches the texts anew on each pass. A click on the website button
 * uses the opener set by a test, or the system's browser if there is none. That opener and the
 * delay are static and shared by all instances, so a test that changes them has to call
 * resetForTest.
 */
#include "screens/settings/launch_failed_screen.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "foundation/log.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "platform/url_launcher_utils.h"
#include "screens/frame/biz.h"
#include "stores/remote_config.h"
#include "ui/icon_set.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

namespace {

// The address is taken by value, since the coroutine can outlive the click handler that starts it.
// A failure goes to the log and is not shown on the page.
QCoro::Task<> openWebsiteWithSystem(QString url)
{
    if (const auto error = co_await UrlLauncherUtils::loadUrl(url))
        Log::w(QStringLiteral("LaunchFailedScreen open website failed: ") + error->message);
}

// What a test opens the website with; empty for the system's browser.
LaunchFailedScreen::BrowserOpener& browserOpenerSeam()
{
    // Created on first use and handed out by reference, so the test functions can replace it in
    // place.
    static LaunchFailedScreen::BrowserOpener opener;
    return opener;
}

}  // namespace

LaunchFailedScreen::LaunchFailedScreen(StartFailedReason reason, QString text)
    : reason_(reason), text_(std::move(text))
{
    setObjectName(QStringLiteral("LaunchFailedScreen"));
}

QString LaunchFailedScreen::reasonText(const Translations& texts, StartFailedReason reason)
{
    const auto& t = texts.LaunchFailedScreen;
    switch (reason) {
        case StartFailedReason::exception:
            return QStringLiteral("Exception");
        case StartFailedReason::invalidProcess:
            return t.invalidProcess();
        case StartFailedReason::invalidProfile:
            return t.invalidProfile();
        case StartFailedReason::invalidVersion:
            return t.invalidVersion();
        case StartFailedReason::systemVersionLow:
            return t.systemVersionLow();
        case StartFailedReason::invalidInstallPath:
            return t.invalidInstallPath();
    }
    // Reached only by a value that has no case above. The switch has no default, so a compiler can
    // warn when a new reason is left out.
    return QStringLiteral("Exception");
}

AppLocale LaunchFailedScreen::displayLocale(const DeviceLocale& device)
{
    // For "fr" and "CA" the tag is "fr-CA"; if no language has it, the loop below takes the first
    // one whose code is "fr". Without a country the tag is "fr" alone, with no trailing hyphen.
    QString tag = device.languageCode;
    if (!device.countryCode.isEmpty())
        tag += QLatin1Char('-') + device.countryCode;
    if (const std::optional<AppLocale> exact = appLocaleFromLanguageTag(tag))
        return *exact;
    // A German device in Austria still reads German; the first language of that code is taken.
    for (const AppLocale locale : AppLocaleUtils::locales()) {
        if (languageCode(locale) == device.languageCode)
            return locale;
    }
    return AppLocale::en;
}

QString LaunchFailedScreen::websiteUrl()
{
    return QStringLiteral("https://") + RemoteConfig::domain();
}

void LaunchFailedScreen::setupUi()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 0, 20, 0);
    outer->setSpacing(0);
    // Shares the spare height equally with the stretch at the end, which keeps the block near the
    // middle of the page.
    outer->addStretch(1);
    outer->addSpacing(20);

    websiteButton_ = new QPushButton(this);
    websiteButton_->setObjectName(QStringLiteral("websiteButton"));
    connect(websiteButton_, &QPushButton::clicked, this, [] {
        // An empty opener counts as false. The address is put together at the click, so it uses
        // the domain RemoteConfig gives at that moment.
        if (const BrowserOpener& open = browserOpenerSeam())
            open(websiteUrl());
        else
            openWebsiteWithSystem(websiteUrl());
    });
    outer->addWidget(websiteButton_);
    outer->addSpacing(20);

    quitButton_ = new QPushButton(this);
    quitButton_->setObjectName(QStringLiteral("quitButton"));
    connect(quitButton_, &QPushButton::clicked, this, [] { Biz::quit(); });
    outer->addWidget(quitButton_);
    outer->addSpacing(30);
    for (QPushButton* button : {websiteButton_, quitButton_}) {
        button->setProperty("elevated", true);
        // 45 high with the theme's padding of 6 above and below.
        RenderUtils::setLook(button, QStringLiteral("tall"));
    }

    QFont font = this->font();
    font.setPointSizeF(14);
    reasonLabel_ = new QLabel(this);
    reasonLabel_->setObjectName(QStringLiteral("reasonLabel"));
    detailLabel_ = new QLabel(this);
    detailLabel_->setObjectName(QStringLiteral("detailLabel"));
    for (QLabel* label : {reasonLabel_, detailLabel_}) {
        label->setFont(font);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignHCenter);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        RenderUtils::setColorRole(label, ColorRole::bad);
    }
    outer->addWidget(reasonLabel_);
    outer->addSpacing(10);
    outer->addWidget(detailLabel_);
    outer->addStretch(1);
}

void LaunchFailedScreen::initState()
{
    // The settings may hold a language the device does not speak; the reason must be readable.
    QTimer::singleShot(localeDelayMs_, this, [] {
        // The device's locale is read when the timer fires, not when the page opens. The page is
        // the timer's context object, so nothing is called if it is destroyed first.
        LocaleSettings::instance().setLocale(displayLocale(AppLocaleUtils::deviceLocale()));
    });
}

void LaunchFailedScreen::render()
{
    const auto texts = context().texts();
    RenderUtils::setText(websiteButton_, texts->meta.website());
    // The globe in the button's own text colour, drawn again only when the look changes.
    const ThemeData& theme = context().theme();
    // The optional starts empty, and an empty optional differs from both true and false, so the
    // first render draws the icon in either theme.
    if (websiteIconDark_ != theme.dark) {
        websiteIconDark_ = theme.dark;
        websiteButton_->setIcon(IconSet::icon(Icon::globe, 18, theme.buttonText));
    }
    RenderUtils::setText(quitButton_, texts->meta.quit());
    RenderUtils::setText(reasonLabel_, reasonText(*texts, reason_));
    // Shown as it was handed in; only the reason line above it goes through the translations.
    RenderUtils::setText(detailLabel_, text_);
}

void LaunchFailedScreen::setOpenInBrowserForTest(BrowserOpener opener)
{
    browserOpenerSeam() = std::move(opener);
}

void LaunchFailedScreen::setLocaleDelayMsForTest(int ms)
{
    // Counts for screens whose initState has yet to run; a timer already started keeps its old
    // delay.
    localeDelayMs_ = ms;
}

void LaunchFailedScreen::resetForTest()
{
    // Empty again, so the button goes back to the system's browser. The delay below has to match
    // the initial value in the class.
    browserOpenerSeam() = {};
    localeDelayMs_ = 1000;
}
