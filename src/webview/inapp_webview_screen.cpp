/*
 * Shows a web address inside the program, under a title bar with navigation buttons. setupUi()
 * builds the frame without a web view; initState() checks the shared web environment and, once it
 * is ready, createView() makes the view, its page and the optional script bridge, and starts
 * loading. Page signals feed currentUrl_ and progress_, and render() turns that state into the
 * visible body page, texts and progress bar. dispose() takes the web objects down before it gives
 * up its reference to the environment.
 */
#include "webview/inapp_webview_screen.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>

#include "foundation/app_version.h"
#include "foundation/path_utils.h"
#include "i18n/translations.h"
#include "platform/url_launcher_utils.h"
#include "stores/setting_manager.h"
#include "ui/elided_label.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/render_utils.h"
#include "ui/webview_helper.h"
#include "webview/webview_environment.h"
#include "webview/webview_page.h"
#include "webview/webview_scripts.h"

namespace {

QToolButton* makeTitleBarButton(QWidget* parent, const QString& name, Icon icon)
{
    auto* button = new GlyphButton(icon, 22, parent);
    button->setObjectName(name);
    button->setFixedSize(40, 30);
    return button;
}

// Wraps a value that is already known in a task, so handlers that answer at once have the same
// return type as those that wait.
QCoro::Task<QJsonValue> webviewReadyValue(QJsonValue value)
{
    co_return value;
}

// The script runs when the document is created, before the page's own scripts, and in the main
// world, so the page can see what it defines. Embedded frames do not get it.
QWebEngineScript makeDocumentStartScript(const QString& name, const QString& source)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(false);
    script.setWorldId(QWebEngineScript::MainWorld);
    return script;
}

}  // namespace

InAppWebViewScreen::InAppWebViewScreen(QString title, QString url, InAppWebViewOptions options)
    : title_(std::move(title)), url_(std::move(url)), options_(std::move(options))
{
    setObjectName(QStringLiteral("InAppWebViewScreen"));
}

// The developer tools window has no parent, so no other object deletes it. After dispose() the
// pointer is null and this does nothing.
InAppWebViewScreen::~InAppWebViewScreen()
{
    delete devTools_;
}

QString InAppWebViewScreen::routSettings(const QString& name)
{
    return QStringLiteral("InAppWebViewScreen:") + name;
}

// Builds three body pages, of which render() shows one: the view area, the notice that the engine
// is missing, and the text for an environment that is not initialized. The web view does not exist
// yet, so the buttons that drive it test view_ on each click.
void InAppWebViewScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 20, 0, 0);
    layout->setSpacing(10);

    auto* titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("webTitleBar"));
    auto* bar = new QHBoxLayout(titleBar);
    bar->setContentsMargins(0, 0, 4, 0);
    bar->setSpacing(0);
    auto* back = makeTitleBarButton(titleBar, QStringLiteral("backButton"), Icon::arrowBack);
    back->setIconSize({26, 26});
    back->setFixedSize(50, 30);
    connect(back, &QToolButton::clicked, this, [this] {
        if (auto* nav = navigator())
            nav->close(this);
    });
    titleLabel_ = new ElidedLabel(titleBar);
    titleLabel_->setObjectName(QStringLiteral("pageTitle"));
    titleLabel_->setAlignment(Qt::AlignCenter);
    QFont font = titleLabel_->font();
    font.setPointSize(18);
    font.setWeight(QFont::Bold);
    titleLabel_->setFont(font);
    bar->addWidget(back);
    bar->addWidget(titleLabel_, 1);
    if (options_.showGoBackGoForward) {
        webBack_ = makeTitleBarButton(titleBar, QStringLiteral("webBackButton"), Icon::chevronBack);
        webForward_ = makeTitleBarButton(titleBar, QStringLiteral("webForwardButton"), Icon::chevronForward);
        connect(webBack_, &QToolButton::clicked, this, [this] {
            if (view_)
                view_->back();
        });
        connect(webForward_, &QToolButton::clicked, this, [this] {
            if (view_)
                view_->forward();
        });
        bar->addWidget(webBack_);
        bar->addWidget(webForward_);
    }
    reload_ = makeTitleBarButton(titleBar, QStringLiteral("reloadButton"), Icon::refresh);
    connect(reload_, &QToolButton::clicked, this, [this] {
        if (view_)
            view_->reload();
    });
    bar->addWidget(reload_);
    if (options_.showOpenExternal) {
        openExternal_ = makeTitleBarButton(titleBar, QStringLiteral("openExternalButton"), Icon::globe);
        connect(openExternal_, &QToolButton::clicked, this, &InAppWebViewScreen::openExternal);
        bar->addWidget(openExternal_);
    }
    layout->addWidget(titleBar);

    body_ = new QStackedWidget(this);
    body_->setObjectName(QStringLiteral("webBody"));

    viewArea_ = new QWidget(body_);
    viewArea_->setObjectName(QStringLiteral("webViewArea"));
    // The view and, over its top edge, the progress bar share one cell.
    auto* area = new QGridLayout(viewArea_);
    area->setContentsMargins(0, 0, 0, 0);
    progressBar_ = new QProgressBar(viewArea_);
    progressBar_->setObjectName(QStringLiteral("webProgress"));
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(4);
    area->addWidget(progressBar_, 0, 0, Qt::AlignTop);
    body_->addWidget(viewArea_);

    auto* missing = new QWidget(body_);
    missing->setObjectName(QStringLiteral("runtimeMissing"));
    auto* missingLayout = new QVBoxLayout(missing);
    missingLayout->setContentsMargins(20, 0, 20, 0);
    missingLayout->addStretch(1);
    missingText_ = new QLabel(missing);
    missingText_->setObjectName(QStringLiteral("runtimeMissingText"));
    missingText_->setWordWrap(true);
    missingText_->setAlignment(Qt::AlignCenter);
    missingText_->setStyleSheet(QStringLiteral("color: red; font-size: 14pt;"));
    missingLayout->addWidget(missingText_);
    missingLayout->addSpacing(30);
    download_ = new QPushButton(missing);
    download_->setObjectName(QStringLiteral("openPageButton"));
    download_->setFixedHeight(45);
    // Here the web engine comes with the system's packages, not from a download page: the page itself
    // opens in the browser instead.
    connect(download_, &QPushButton::clicked, this, [this] {
        // The default load options do not ask for the in-app page, so this goes to the system's
        // browser and cannot lead back here. Before a page has reported its address, the one the
        // screen was opened with is used.
        WebviewHelper::loadUrl(context(), currentUrl_.isEmpty() ? url_ : currentUrl_,
                               QStringLiteral("webview"));
    });
    missingLayout->addWidget(download_);
    missingLayout->addStretch(1);
    body_->addWidget(missing);

    notInitedText_ = new QLabel(body_);
    notInitedText_->setObjectName(QStringLiteral("notInitedText"));
    notInitedText_->setAlignment(Qt::AlignCenter);
    notInitedText_->setWordWrap(true);
    body_->addWidget(notInitedText_);
    layout->addWidget(body_, 1);
}

void InAppWebViewScreen::initState()
{
    if (WebviewEnvironment::initStage() != WebViewInitStage::finished) {
        // The screen is a parameter and not a capture: the lambda object is gone after this
        // statement, while the coroutine may still be waiting, and only parameters are copied into
        // its frame. The QPointer turns null if the screen is deleted meanwhile.
        [](QPointer<InAppWebViewScreen> screen) -> QCoro::Task<void> {
            const QString text = co_await WebviewEnvironment::getNotInitedDesc();
            if (screen && screen->mounted())
                screen->setState([&] { screen->notInitedDesc_ = text; });
        }(QPointer<InAppWebViewScreen>(this));
        return;
    }
    // From here on render() chooses between the view area and the missing-engine notice; while
    // this is false it shows the not-initialized text.
    settingsMade_ = true;
    WebviewEnvironment::addRef();
    if (WebviewEnvironment::runtimeAvailable())
        createViewWhenReady(QPointer<InAppWebViewScreen>(this));
}

// The screen may be closed while the environment is being created, so it is checked again after
// the wait. The test of view_ keeps a second view from being made.
QCoro::Task<void> InAppWebViewScreen::createViewWhenReady(QPointer<InAppWebViewScreen> screen)
{
    const bool ready = co_await WebviewEnvironment::makeSureEnvironmentCreated();
    if (ready && screen && screen->mounted() && !screen->view_)
        screen->createView();
}

// Scripts, channel, handlers and signal connections are all in place before load(), so the first
// document already has the bridge and no early progress or address change is missed.
void InAppWebViewScreen::createView()
{
    view_ = new QWebEngineView(viewArea_);
    view_->setObjectName(QStringLiteral("webView"));
    // The view is the page's parent, so deleting the view deletes the page too.
    page_ = new WebviewPage(WebviewEnvironment::webViewEnvironment(), QUrl(url_), view_);
    QWebEngineSettings* s = page_->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    // Links of other schemes reach the navigation rule only when the user clicked them; a script alone
    // cannot start a mail program or another handler.
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
    if (options_.setJSWindowObject) {
        // Each view gets a new token, handed both to the bridge and to the script that sets up the
        // window object.
        const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QUrl initial(url_);
        QPointer<WebviewPage> page = page_;
        // The check reads the page's address each time it is called, so its answer follows
        // navigation: it compares where the page is now with the address first opened. It answers
        // false once the page is gone.
        bridge_ = new WebviewBridge(
            token, [page, initial] { return page && WebviewPolicy::trustedOrigin(page->url(), initial); },
            page_);
        auto* channel = new QWebChannel(page_);
        channel->registerObject(QString::fromLatin1(WebviewScripts::kBridgeObjectName), bridge_);
        page_->setWebChannel(channel);
        page_->scripts().insert(
            makeDocumentStartScript(QStringLiteral("webChannel"), WebviewScripts::webChannelLibrary()));
        page_->scripts().insert(makeDocumentStartScript(QStringLiteral("windowObject"),
                                                        WebviewScripts::windowObjectScript(token)));
        setJavaScriptHandler();
    }
    if (!options_.injectJs.isEmpty()) {
        // Belongs to the page's script collection, so it runs again for each document the page
        // loads, not just the first.
        page_->scripts().insert(makeDocumentStartScript(QStringLiteral("injectJs"),
                                                        WebviewScripts::scriptLoader(options_.injectJs)));
    }
    if (options_.enableDebug) {
        auto* inspect = new QShortcut(QKeySequence(Qt::Key_F12), this);
        connect(inspect, &QShortcut::activated, this, &InAppWebViewScreen::openDevTools);
    }
    view_->setPage(page_);
    // Keeps currentUrl_ in step with redirects and clicked links. It is empty until one of these
    // signals arrives, so openExternal() and the notice's button fall back to url_.
    const auto follow = [this](const QUrl& address) { currentUrl_ = address.toString(); };
    connect(page_, &QWebEnginePage::urlChanged, this, follow);
    connect(page_, &QWebEnginePage::loadStarted, this, [this] { currentUrl_ = page_->url().toString(); });
    connect(page_, &QWebEnginePage::loadFinished, this, [this] { currentUrl_ = page_->url().toString(); });
    connect(page_, &QWebEnginePage::loadProgress, this, &InAppWebViewScreen::setProgressPercent);

    static_cast<QGridLayout*>(viewArea_->layout())->addWidget(view_, 0, 0);
    // The view was created after the bar and fills the same grid cell, so it would cover the bar
    // without this.
    progressBar_->raise();
    page_->load(QUrl(url_));
    // Redraws so that the reload button, disabled while there was no view, becomes usable.
    setState();
}

// Needs the bridge, so createView() calls it after making one. The handlers hold the screen
// through a QPointer, because a page's call may arrive when the screen is already gone.
void InAppWebViewScreen::setJavaScriptHandler()
{
    if (!options_.setJSWindowObject || !bridge_)
        return;
    QPointer<InAppWebViewScreen> self(this);
    bridge_->setHandler(QStringLiteral("close"), [self](QJsonArray) {
        // After the reply has gone out: the bridge goes with the page.
        QTimer::singleShot(0, self, [self] {
            if (self && self->navigator())
                self->navigator()->close(self);
        });
        return webviewReadyValue(QJsonValue());
    });
    bridge_->setHandler(QStringLiteral("version"),
                        [](QJsonArray) { return webviewReadyValue(AppUtils::getBuildinVersion()); });
    for (const auto& [name, handler] : options_.javaScriptHandlers) {
        const QVariant argument = options_.javaScriptHandlerArgument;
        // The address is read at the time of the call, so the handler learns which page is asking,
        // while the argument is the copy taken at registration.
        bridge_->setHandler(name, [self, handler, argument](QJsonArray args) {
            if (!self)
                return webviewReadyValue(QJsonValue());
            return handler(self->context(), self->currentUrl_, argument, std::move(args));
        });
    }
}

// Removes the same names that setJavaScriptHandler() added; a name added there must be removed
// here too. Without a bridge, as when no view was ever made, there is nothing to do.
void InAppWebViewScreen::resetJavaScriptHandler()
{
    if (!options_.setJSWindowObject || !bridge_)
        return;
    bridge_->removeHandler(QStringLiteral("close"));
    bridge_->removeHandler(QStringLiteral("version"));
    for (const auto& entry : options_.javaScriptHandlers)
        bridge_->removeHandler(entry.first);
}

// Stores the progress as a fraction from 0 to 1: 50 becomes 0.5, and a value above 100 is held at
// 1, which hides the bar.
void InAppWebViewScreen::setProgressPercent(int percent)
{
    setState([&] { progress_ = std::clamp(percent, 0, 100) / 100.0; });
}

void InAppWebViewScreen::openExternal()
{
    UrlLauncherUtils::loadUrl(currentUrl_.isEmpty() ? url_ : currentUrl_);
}

// The window is made on the first use and kept: closing it only hides it, and the next F12 shows
// the same one, still attached to the page.
void InAppWebViewScreen::openDevTools()
{
    if (!page_)
        return;
    if (!devTools_) {
        devTools_ = new QWebEngineView;
        devTools_->setAttribute(Qt::WA_DeleteOnClose, false);
        devTools_->setPage(new QWebEnginePage(WebviewEnvironment::webViewEnvironment(), devTools_));
        page_->setDevToolsPage(devTools_->page());
        devTools_->resize(900, 600);
    }
    devTools_->show();
}

void InAppWebViewScreen::render()
{
    const auto texts = context().texts();
    titleLabel_->setFullText(title_);
    if (reload_)
        reload_->setEnabled(view_ != nullptr);
    // The not-initialized text is the fallback; the other two body pages need settingsMade_, and
    // the engine's availability decides between them.
    QWidget* shown = notInitedText_;
    if (settingsMade_ && WebviewEnvironment::runtimeAvailable())
        shown = viewArea_;
    else if (settingsMade_)
        shown = missingText_->parentWidget();
    if (body_->currentWidget() != shown)
        body_->setCurrentWidget(shown);
    RenderUtils::setText(notInitedText_, notInitedDesc_);
    RenderUtils::setText(missingText_, texts->webEngineMissing({.p = WebviewEnvironment::kEnginePackage}));
    RenderUtils::setText(download_, texts->meta.openUrl());
    if (openExternal_ && openExternal_->toolTip() != texts->meta.openUrl())
        openExternal_->setToolTip(texts->meta.openUrl());
    // The bar's range is 0 to 1000, so a progress of 0.5 gives 500.
    const int value = int(progress_ * 1000);
    if (progressBar_->value() != value)
        progressBar_->setValue(value);
    RenderUtils::setVisible(progressBar_, progress_ < 1);
}

// The order matters: the handlers are removed while the bridge still exists, then the developer
// tools go before the page they inspect, then the view. The pointers are cleared so that later
// checks find no view, and the environment's reference is dropped last.
void InAppWebViewScreen::dispose()
{
    resetJavaScriptHandler();
    // The pages must go before the shared profile may.
    delete devTools_;
    devTools_ = nullptr;
    delete view_;  // and with it its page, the channel and the bridge
    view_ = nullptr;
    page_ = nullptr;
    bridge_ = nullptr;
    WebviewEnvironment::delRef();
}
