#include "screens/settings/user_agreement_screen.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "i18n/app_locale.h"
#include "i18n/translations.h"
#include "platform/assets_utils.h"
#include "stores/remote_config.h"
#include "ui/navigator.h"
#include "ui/render_utils.h"
#include "ui/webview_helper.h"

namespace {

constexpr double kAgreementHeightShare = 0.68;

// In the in-app page under its title; the system's browser only where that page cannot run.
QCoro::Task<> openPrivacyPolicy(PageContext context)
{
    const QString url = RemoteConfigManager::getConfig().privacy_policy;
    const WebviewLoadOptions options{.title = context.texts()->meta.privacyPolicy(),
                                     .useInappWebViewForPC = true};
    co_await WebviewHelper::loadUrl(context, url, QStringLiteral("privacyPolicy"), options);
}

}  // namespace

UserAgreementScreen::UserAgreementScreen()
{
    setObjectName(QStringLiteral("UserAgreementScreen"));
}

bool UserAgreementScreen::wantsChinese(const QString& deviceLanguageCode)
{
    return deviceLanguageCode.toLower().contains(QLatin1String("zh"));
}

void UserAgreementScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 20, 18, 20);
    layout->setSpacing(0);
    layout->addSpacing(20);

    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("agreementHeading"));
    QFont headingFont = heading_->font();
    headingFont.setPointSize(17);
    headingFont.setWeight(QFont::Medium);
    heading_->setFont(headingFont);
    layout->addWidget(heading_);
    layout->addSpacing(20);

    // A fixed share of the window, cut off below: the page has one way on and nothing to scroll past.
    body_ = new QLabel(this);
    body_->setObjectName(QStringLiteral("agreementText"));
    body_->setWordWrap(true);
    body_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body_->setTextFormat(Qt::PlainText);
    body_->setTextInteractionFlags(Qt::NoTextInteraction);
    body_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(body_);
    layout->addStretch(1);

    accept_ = new QPushButton(this);
    accept_->setObjectName(QStringLiteral("acceptButton"));
    accept_->setProperty("elevated", true);
    accept_->setAutoDefault(true);
    // 45 high with the theme's padding of 6 above and below.
    RenderUtils::setLook(accept_, QStringLiteral("tall"));
    connect(accept_, &QPushButton::clicked, this, [this] {
        if (Navigator* nav = navigator())
            nav->close(this);
    });
    layout->addWidget(accept_);
    layout->addSpacing(20);

    privacy_ = new QPushButton(this);
    privacy_->setObjectName(QStringLiteral("privacyPolicyLink"));
    privacy_->setFlat(true);
    privacy_->setCursor(Qt::PointingHandCursor);
    RenderUtils::setLook(privacy_, QStringLiteral("link"));
    connect(privacy_, &QPushButton::clicked, this, [this] { openPrivacyPolicy(context()); });
    layout->addWidget(privacy_, 0, Qt::AlignHCenter);
}

void UserAgreementScreen::initState()
{
    accept_->setFocus(Qt::OtherFocusReason);
    loadAgreement();
}

QCoro::Task<> UserAgreementScreen::loadAgreement()
{
    QPointer<UserAgreementScreen> self(this);
    const bool chinese = wantsChinese(AppLocaleUtils::deviceLocale().languageCode);
    const QString text = co_await AssetsUtils::loadUserAgreement(chinese);
    if (!self || !self->mounted())
        co_return;
    self->setState([self, text] { self->text_ = text; });
}

void UserAgreementScreen::render()
{
    const auto texts = context().texts();
    RenderUtils::setText(heading_, texts->UserAgreementScreen.privacyFirst());
    RenderUtils::setText(body_, text_);
    // "&" marks a shortcut letter on a button; these texts mean the sign itself.
    const auto buttonText = [](QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); };
    RenderUtils::setText(accept_, buttonText(texts->UserAgreementScreen.agreeAndContinue()));
    RenderUtils::setText(privacy_, buttonText(texts->meta.privacyPolicy()));
}

void UserAgreementScreen::resizeEvent(QResizeEvent* event)
{
    LasyRenderingState::resizeEvent(event);
    const int height = int(window()->height() * kAgreementHeightShare);
    if (body_ && body_->height() != height)
        body_->setFixedHeight(height);
}

void UserAgreementScreen::showEvent(QShowEvent* event)
{
    LasyRenderingState::showEvent(event);
    // The page is put up while the window is still hidden at start; a focus set then does not hold, so
    // it is set again once the page shows, and Enter accepts.
    if (accept_)
        accept_->setFocus(Qt::OtherFocusReason);
}
