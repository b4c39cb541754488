/*
 * Shows the version that is ready and, on a press of the button, gets the installer, launches it,
 * waits until it really runs, then stops the VPN and quits. The work sits in static coroutines
 * that hold the screen by a QPointer, because the page can be closed during any wait. When the
 * installer cannot be launched with a password prompt, or does not start after one,
 * runManualInstall() shows the command to the user and the program stays up. The busy_ flag
 * decides which of two stacked buttons render() shows.
 */
#include "screens/online/version_update_screen.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/vpn_service.h"
#include "foundation/log.h"
#include "i18n/translations.h"
#include "online/auto_update_manager.h"
#include "platform/package_installer.h"
#include "screens/frame/biz.h"
#include "stores/setting_manager.h"
#include "ui/circular_progress_indicator.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"

namespace {

// What a test records in place of ending the program; empty to end it.
VersionUpdateScreen::Exit& updateExitSeam()
{
    // A static local handed out by reference, so the test setters and the update run share one
    // value.
    static VersionUpdateScreen::Exit exitCall;
    return exitCall;
}

QString readyText(const Translations& texts, const QString& version, const QString& channel)
{
    return texts.VersionUpdateScreen.versionReadyOnChannel(
        {.p = version, .p1 = AutoUpdateManager::channelName(texts, channel)});
}

}  // namespace

VersionUpdateScreen::VersionUpdateScreen()
{
    setObjectName(QStringLiteral("VersionUpdateScreen"));
}

void VersionUpdateScreen::setupUi()
{
    // The header gives the page its name and the way back, like every other page.
    header_ = new PageHeader(this);
    QVBoxLayout* page = PageBody::stack(this, header_);
    auto* outer = new QVBoxLayout;
    outer->setContentsMargins(20, 0, 20, 0);
    outer->setSpacing(0);
    // This stretch and the one after the buttons share the spare height and keep the content in
    // the vertical middle.
    outer->addStretch(1);
    page->addLayout(outer, 1);

    versionLabel_ = new QLabel(this);
    versionLabel_->setObjectName(QStringLiteral("versionLabel"));
    QFont font = versionLabel_->font();
    font.setPointSizeF(17);
    font.setWeight(QFont::Medium);
    versionLabel_->setFont(font);
    versionLabel_->setWordWrap(true);
    versionLabel_->setAlignment(Qt::AlignHCenter);
    versionLabel_->setForegroundRole(QPalette::Link);
    outer->addWidget(versionLabel_);
    outer->addSpacing(30);

    buttonStack_ = new QStackedWidget(this);
    updateButton_ = new QPushButton(buttonStack_);
    updateButton_->setObjectName(QStringLiteral("updateButton"));
    updateButton_->setProperty("elevated", true);
    RenderUtils::setLook(updateButton_, QStringLiteral("tall"));
    // The returned task is dropped here; a QCoro task starts at once and runs on without its
    // handle.
    connect(updateButton_, &QPushButton::clicked, this, [this] { checkReplace(); });
    // While the installer is launched the button gives way to a disabled one with a ring on it.
    auto* busyButton = new QPushButton(buttonStack_);
    busyButton->setObjectName(QStringLiteral("busyButton"));
    busyButton->setEnabled(false);
    RenderUtils::setLook(busyButton, QStringLiteral("tall"));
    auto* busyLayout = new QVBoxLayout(busyButton);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    progress_ = new CircularProgressIndicator(busyButton);
    progress_->setFixedSize(20, 20);
    RenderUtils::setColorRole(progress_, ColorRole::good);
    busyLayout->addWidget(progress_, 0, Qt::AlignCenter);
    buttonStack_->addWidget(updateButton_);
    buttonStack_->addWidget(busyButton);
    // Both buttons get the same height, so the swap does not shift the page.
    buttonStack_->setFixedHeight(45);
    outer->addWidget(buttonStack_);
    outer->addStretch(1);
}

void VersionUpdateScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->meta.update());
    // Version and channel are read afresh on each render and not kept in the screen.
    const QString version = AutoUpdateManager::versionCheck().version;
    RenderUtils::setText(versionLabel_,
                         readyText(*texts, version, SettingManager::getConfig().auto_update_channel));
    RenderUtils::setText(updateButton_, texts->VersionUpdateScreen.update());
    // The indexes follow the order in which setupUi() added the buttons: 0 is the update button, 1
    // the disabled one with the ring.
    const int page = busy_ ? 1 : 0;
    if (buttonStack_->currentIndex() != page)
        buttonStack_->setCurrentIndex(page);
}

QCoro::Task<> VersionUpdateScreen::checkReplace()
{
    return runCheckReplace(QPointer<VersionUpdateScreen>(this));
}

// Static, with the screen as a guarded pointer, so that after a wait the coroutine can find out
// that the page is gone without touching a dead object.
QCoro::Task<> VersionUpdateScreen::runCheckReplace(QPointer<VersionUpdateScreen> screen)
{
    std::optional<QString> installer = co_await AutoUpdateManager::checkReplace();
    if (!screen || !screen->mounted())
        co_return;
    // Without an installer there is nothing left to do on this page, so it closes itself.
    if (!installer) {
        screen->navigator()->pop();
        co_return;
    }
    // Tested after the wait, not before it: two quick presses can both get this far, and the first
    // to arrive sets the flag while the second ends here. Nothing may suspend between this test
    // and setting the flag, or both would launch an installer.
    if (screen->busy_)
        co_return;
    screen->setState([&] { screen->busy_ = true; });

    // Without a way to ask for the administrator's password the package waits for the user's own
    // terminal: its place and the command, and the program goes on.
    const std::optional<PackageInstaller::Kind> kind = PackageInstaller::kindOf(*installer);
    // A package of no known kind skips this branch and goes straight to start(), whose error is
    // then reported below.
    if (kind && PackageInstaller::needsManualInstall(*kind)) {
        auto told = runManualInstall(screen, *installer, false);
        co_await std::move(told);
        co_return;
    }

    // The connection and the program go only once the installer runs: a package the system cannot
    // take leaves the user connected, with the reason in front of them.
    std::optional<ReturnResultError> failure =
        PackageInstaller::start(*installer, QCoreApplication::applicationPid());
    if (!failure) {
        // Through pkexec the package manager runs only once the password was given.
        const bool started = co_await PackageInstaller::whenStarted();
        // A successful start() alone is not enough, since the password prompt may end without the
        // installer running; the connection is still up at this point.
        if (!started) {
            auto told = runManualInstall(screen, *installer, true);
            co_await std::move(told);
            co_return;
        }
        // From here on the screen is not consulted: the installer is running, so the program stops
        // the VPN and ends even if the page was closed meanwhile. The stop is awaited so that it
        // finishes before the quit.
        co_await VPNService::stop();
        if (const VersionUpdateScreen::Exit& exitCall = updateExitSeam())
            exitCall();
        else
            Biz::quit();
        co_return;
    }
    Log::w(QStringLiteral("VersionUpdateScreen.checkReplace exception ") + failure->message);
    if (!screen)
        co_return;
    // Only the field changes here; the setState() after the alert makes sure the update button is
    // drawn again for another try.
    screen->busy_ = false;
    if (screen->mounted()) {
        const PageContext context = screen->context();
        AlertOptions options;
        options.showCopy = true;
        options.showFAQ = true;
        options.withVersion = true;
        QCoro::Task<void> alert = DialogUtils::showAlertDialog(context, failure->message, options);
        co_await std::move(alert);
    }
    // The page may have gone while the alert was open, so the pointer is tested once more.
    if (screen)
        screen->setState();
}

// Both callers arrive with busy_ set. promptEnded is true when a launch was tried but the
// installer never ran, and false when no launch was tried; it picks the log line and the text of
// the dialog.
QCoro::Task<> VersionUpdateScreen::runManualInstall(QPointer<VersionUpdateScreen> screen, QString package,
                                                    bool promptEnded)
{
    Log::w(QStringLiteral("VersionUpdateScreen.checkReplace: ") +
           (promptEnded ? QStringLiteral("the installer did not start for ")
                        : QStringLiteral("no pkexec to install ")) +
           package);
    if (!screen)
        co_return;
    // The flag is cleared before the dialog opens, so the update button is usable again whatever
    // the user answers.
    screen->setState([&] { screen->busy_ = false; });
    if (!screen->mounted())
        co_return;
    const PageContext context = screen->context();
    auto shown = DialogUtils::showChoiceDialog(
        context,
        [promptEnded, package](const Translations& t) {
            // The package path is captured by copy, so the text builder does not depend on this
            // coroutine's frame.
            return promptEnded ? t.VersionUpdateScreen.installerNotStarted({.p = package})
                               : t.VersionUpdateScreen.manualInstall({.p = package});
        },
        {}, PackageInstaller::manualCommand(package));
    co_await std::move(shown);
}

void VersionUpdateScreen::setExitForTest(Exit exit)
{
    updateExitSeam() = std::move(exit);
}

void VersionUpdateScreen::resetForTest()
{
    // An empty function makes the next update end the program for real again.
    updateExitSeam() = nullptr;
}
