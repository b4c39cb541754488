/*
 * Builds a minimal root page and reports its first layout to the rest of the program. The widgets
 * are made without text in setupUi and get it in render, so a later render can refresh the wording
 * without rebuilding them. From initState a queued call leads to firstLayoutDone, which sets off
 * the work registered with Biz for a finished home screen.
 */
#include "app/home_placeholder_screen.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/app_lifecycle_state_nofity.h"
#include "foundation/app_version.h"
#include "i18n/translations.h"
#include "screens/frame/biz.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"

HomePlaceholderScreen::HomePlaceholderScreen(QString launchUrl) : launchUrl_(std::move(launchUrl))
{
    setObjectName(QStringLiteral("HomeScreen"));
}

void HomePlaceholderScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    header_ = new PageHeader(this);
    layout->addWidget(header_);
    layout->addStretch(1);
    versionLabel_ = new QLabel(this);
    versionLabel_->setObjectName(QStringLiteral("versionLabel"));
    versionLabel_->setAlignment(Qt::AlignHCenter);
    RenderUtils::setColorRole(versionLabel_, ColorRole::muted);
    layout->addWidget(versionLabel_);
    layout->addSpacing(20);
    exitButton_ = new QPushButton(this);
    exitButton_->setObjectName(QStringLiteral("exitButton"));
    exitButton_->setProperty("elevated", true);
    exitButton_->setStyleSheet(QStringLiteral("QPushButton { min-height: 33px; }"));
    connect(exitButton_, &QPushButton::clicked, this, [] { Biz::quit(); });
    layout->addWidget(exitButton_);
    // With the stretch of 1 above, this splits the spare height one to two: 300 spare pixels give
    // 100 above the label and 200 below the button.
    layout->addStretch(2);
    layout->setContentsMargins(20, 0, 20, 20);
}

void HomePlaceholderScreen::initState()
{
    // After the first layout, as the home screen reports it.
    QMetaObject::invokeMethod(this, &HomePlaceholderScreen::firstLayoutDone, Qt::QueuedConnection);
}

void HomePlaceholderScreen::firstLayoutDone()
{
    // The call was queued, so the page may have been taken down before it arrives.
    if (!mounted())
        return;
    // Visibility is recorded first, so handlers run by initHomeFinish find it up to date.
    AppLifecycleStateNofity::updateState(window()->isVisible());
    Biz::initHomeFinish();
}

void HomePlaceholderScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(QStringLiteral("Zelvin"));
    RenderUtils::setText(versionLabel_,
                         texts->meta.version() + QLatin1Char(' ') + AppUtils::getBuildinVersion());
    RenderUtils::setText(exitButton_, texts->main.tray.menuExit());
}
