// The in-app web page against loopback pages: title, progress, the scripts it adds, the handlers the
// page may call (and may not, from another origin), the navigation and permission rules, the shared
// profile, and the runtime-missing notice. Grabs of the page in both themes.
#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>
#include <QApplication>
#include <QDir>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "foundation/app_version.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "platform/url_launcher_utils.h"
#include "stores/setting_manager.h"
#include "support/http_stub_server.h"
#include "support/screen_harness.h"
#include "support/screenshot.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/elided_label.h"
#include "ui/navigator.h"
#include "ui/themes.h"
#include "ui/webview_helper.h"
#include "webview/inapp_webview_screen.h"
#include "webview/webview_hooks.h"
#include "webview/webview_page.h"

namespace {

// Before the application object: the engine shares the window's graphics context, and tests may run
// as root, where the engine's sandbox refuses to start.
[[maybe_unused]] const bool kWebEngineTestEnvironment = [] {
    // This initialiser runs before `main`, which puts both settings ahead of the application
    // object; Qt needs this attribute set before that object is created, so setting it later would
    // be too late.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}();

// The bare page under the web pages. It draws nothing; the tests need its context to open pages
// from and its route, "root", to see that a web page has closed.
class WebviewRootScreen : public LasyRenderingState {
protected:
    void setupUi() override { new QVBoxLayout(this); }
    void render() override {}
};

// The tests find the three links by id, and the title is what the loaded page must report.
const QByteArray kWebviewIndexPage = R"html(<!doctype html>
<html><head><title>Stub page</title></head>
<body style="font: 16px sans-serif; padding: 12px">
<h2>Loopback page</h2>
<p>Served on 127.0.0.1 for the in-app view.</p>
<a id="mail" href="mailto:help@zelvin.example">mail</a>
<a id="tg" href="tg://resolve?domain=zelvin">tg</a>
<a id="own" href="zelvin://install-config?url=https%3A%2F%2Fevil.example%2Fsub">own</a>
</body></html>)html";

// Counts its own runs in the page, so a second injection would show as 2 instead of 1.
const QByteArray kWebviewInjectedScript =
    "window.injectedRuns = (window.injectedRuns || 0) + 1; document.body.dataset.injected = 'yes';";

// The page, once it has loaded, evaluates a script and answers its value (also of a promise) as JSON
// text: {"v": value} or {"e": error message}.
QString evalInPage(QWebEnginePage* target, const QString& script, int timeoutMs = 10000)
{
    // Gives each question its own slot in the page, so an answer left by an earlier question is
    // not read as this one's.
    static int next = 0;
    const QString slot = QStringLiteral("__testResult%1").arg(++next);
    // The script is put inside parentheses, so it must be one expression. Running it inside `then`
    // turns a throw and a rejected promise alike into the error answer. `arg` with both strings
    // replaces them in one pass, so a `%2` inside the script stays untouched.
    target->runJavaScript(
        QStringLiteral("Promise.resolve().then(() => (%1)).then(v => { window.%2 = {v: v}; }, "
                       "e => { window.%2 = {e: String(e && e.message || e)}; });")
            .arg(script, slot));
    // Answers may come after this function has returned (or never, when the page goes): they write into
    // shared state, and only one question is out at a time.
    struct Poll {
        QString answer;
        bool asking = false;
    };
    auto poll = std::make_shared<Poll>();
    // Turns null when the page is destroyed, which ends the wait early instead of asking a page
    // that is gone.
    QPointer<QWebEnginePage> page(target);
    test::waitUntil(
        [&] {
            if (!page)
                return true;
            // An empty reply means the slot is not filled yet; the flag drops and a later round
            // asks again. For the script `1 + 1` the rounds end with {"v":2}; a value of undefined
            // gives {}, since JSON leaves such members out.
            if (!poll->asking) {
                poll->asking = true;
                page->runJavaScript(QStringLiteral("window.%1 ? JSON.stringify(window.%1) : ''").arg(slot),
                                    [poll](const QVariant& v) {
                                        poll->asking = false;
                                        if (!v.toString().isEmpty())
                                            poll->answer = v.toString();
                                    });
            }
            return !poll->answer.isEmpty();
        },
        timeoutMs);
    return poll->answer.isEmpty() ? QStringLiteral("<no answer>") : poll->answer;
}

}  // namespace

// Runs the in-app page against two loopback servers with the same content, one standing for the
// page's own origin and one for a foreign one. Links handed to the system end up in `opened`
// instead of starting a program, and the page count in `WebviewEnvironment` must be back at zero
// when a test ends.
class InAppWebViewTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        WebviewEnvironment::resetForTest();
        WebviewHooks::install();
        UrlLauncherUtils::setOpenerForTest([this](const QUrl& url) {
            opened << url.toString();
            return true;
        });
        server.setHandler([this](const test::StubRequest& request) { return answer(request); });
        ASSERT_TRUE(server.listen());
        other.setHandler([this](const test::StubRequest& request) { return answer(request); });
        ASSERT_TRUE(other.listen());
        root = new WebviewRootScreen;
        navigator = harness.open(root);
        test::spin();
    }

    void TearDown() override
    {
        // Closing the pages and running the event loop comes first: the count is read only when
        // the pages have had their chance to let go, and before the reset below could hide one
        // that did not.
        harness.close();
        test::spin();
        EXPECT_EQ(WebviewEnvironment::refCount(), 0);
        WebviewEnvironment::resetForTest();
        WebviewHelper::setInAppOpener(nullptr);
        server.close();
        other.close();
        // The engine writes the profile's last files a moment after the profile is gone; waiting for them
        // lets the temporary folder go whole.
        const QDir cache(appSupportDir() + QStringLiteral("/webviewCache"));
        // Without the folder there is nothing to wait for. The result of the wait is not checked:
        // after 3 seconds the teardown goes on either way.
        if (cache.exists()) {
            test::waitUntil(
                [&] {
                    return cache.exists(QStringLiteral("user_prefs.json")) &&
                           cache.exists(QStringLiteral("Network Persistent State"));
                },
                3000);
        }
        TempProfileDir::TearDown();
    }

    // Looks only at the start of the target, so a query string does not matter. Any path other
    // than the script and the icon gets the index page, with the response's default status.
    static test::StubResponse answer(const test::StubRequest& request)
    {
        test::StubResponse response;
        if (request.target.startsWith("/inject.js")) {
            response.headers << std::pair<QByteArray, QByteArray>("Content-Type", "text/javascript");
            response.body = kWebviewInjectedScript;
        } else if (request.target.startsWith("/favicon")) {
            response.status = 404;
            response.reason = "Not Found";
        } else {
            response.headers << std::pair<QByteArray, QByteArray>("Content-Type", "text/html; charset=utf-8");
            response.body = kWebviewIndexPage;
        }
        return response;
    }

    QString pageUrl() const { return QString::fromLatin1(server.baseUrl()) + "/index.html"; }
    // Same host and path as `pageUrl`, so only the port tells the two origins apart.
    QString otherUrl() const { return QString::fromLatin1(other.baseUrl()) + "/index.html"; }

    // Null while the top route shows some other widget, so it can be polled until a web page has
    // arrived.
    InAppWebViewScreen* topWebview() const
    {
        const Route* top = navigator->topRoute();
        return top ? qobject_cast<InAppWebViewScreen*>(top->widget.data()) : nullptr;
    }

    // Pushes a page (the profile first, as the program's callers do) and waits until it has loaded.
    InAppWebViewScreen* openPage(InAppWebViewOptions options, const QString& url = {})
    {
        // A fatal assertion needs a function returning void, so failures here are only recorded
        // and the caller still gets the screen.
        EXPECT_TRUE(test::run(WebviewEnvironment::makeSureEnvironmentCreated()));
        auto* screen = new InAppWebViewScreen(QStringLiteral("Stub help"), url.isEmpty() ? pageUrl() : url,
                                              std::move(options));
        navigator->push(screen, InAppWebViewScreen::routSettings(QStringLiteral("test")));
        EXPECT_TRUE(waitLoaded(screen));
        return screen;
    }

    static bool waitLoaded(InAppWebViewScreen* screen)
    {
        // `page()` can be null, so it is tested first. Progress is a fraction here, with 1 for a
        // whole load.
        return test::waitUntil([&] { return screen->page() && screen->progress() >= 1; }, 20000);
    }

    test::HttpStubServer server;
    test::HttpStubServer other;
    Navigator* navigator = nullptr;
    test::ScreenHarness harness;
    WebviewRootScreen* root = nullptr;
    QStringList opened;
};

TEST_F(InAppWebViewTest, WithoutTheInAppAskTheBrowserOpensAndTheEngineIsNeverStarted)
{
    test::run(WebviewHelper::loadUrl(root->context(), "https://zelvin.app/help", "help"));
    // Asked for, but no in-app page installed (a program without the web view library).
    WebviewHelper::setInAppOpener(nullptr);
    test::run(WebviewHelper::loadUrl(root->context(), "https://zelvin.app/other", "help",
                                     WebviewLoadOptions{.useInappWebViewForPC = true}));
    EXPECT_EQ(opened, (QStringList{"https://zelvin.app/help", "https://zelvin.app/other"}));
    // The stage shows that neither call touched the engine; an address that goes to the browser
    // needs no profile.
    EXPECT_EQ(WebviewEnvironment::initStage(), WebViewInitStage::notStarted);
    EXPECT_EQ(WebviewEnvironment::webViewEnvironment(), nullptr);
}

TEST_F(InAppWebViewTest, LoadUrlInAppShowsTheTitleAndProgressAndBackClosesIt)
{
    bool closed = false;
    // The coroutine gets its values as parameters, which are copied into its frame. Captures would
    // live in the lambda object, and that temporary is gone at the end of this statement while the
    // coroutine still waits for the page to close.
    [](PageContext context, QString url, bool* closedFlag) -> QCoro::Task<void> {
        co_await WebviewHelper::loadUrl(context, url, QStringLiteral("faq"),
                                        WebviewLoadOptions{.title = QStringLiteral("FAQ[FAQ]"),
                                                           .useInappWebViewForPC = true,
                                                           .inappWebViewOpenExternal = true});
        *closedFlag = true;
    }(root->context(), pageUrl(), &closed);
    ASSERT_TRUE(test::waitUntil([&] { return topWebview() != nullptr; }, 10000));
    auto* screen = topWebview();
    EXPECT_EQ(navigator->routeNames().last(), "InAppWebViewScreen:faq");
    EXPECT_EQ(screen->findChild<ElidedLabel*>("pageTitle")->fullText(), "FAQ[FAQ]");
    EXPECT_NE(screen->findChild<QToolButton*>("openExternalButton"), nullptr);
    EXPECT_EQ(screen->findChild<QToolButton*>("webBackButton"), nullptr);
    ASSERT_TRUE(waitLoaded(screen));
    test::spin();
    EXPECT_TRUE(screen->findChild<QProgressBar*>("webProgress")->isHidden());
    EXPECT_EQ(screen->page()->title(), "Stub page");
    EXPECT_EQ(screen->currentUrl(), pageUrl());
    EXPECT_EQ(WebviewEnvironment::refCount(), 1);
    EXPECT_EQ(screen->page()->profile(), WebviewEnvironment::webViewEnvironment());
    // `loadUrl` is still waiting: it finishes when the page closes, not when it has loaded.
    EXPECT_FALSE(closed);

    // Let the page paint before the grabs.
    evalInPage(screen->page(), "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))");
    for (const char* theme : {"light", "dark"}) {
        Themes::instance().setTheme(theme, true);
        test::drainPostedEvents();
        test::spin(50);
        EXPECT_FALSE(test::saveScreenshot(navigator->window(), QStringLiteral("webview_page_%1").arg(theme))
                         .isEmpty());
    }

    screen->findChild<QToolButton*>("openExternalButton")->click();
    EXPECT_TRUE(test::waitUntil([&] { return opened.contains(pageUrl()); }));

    // Closing the page resumes the waiting coroutine and gives back the last count, and with it
    // the profile goes.
    screen->findChild<QToolButton*>("backButton")->click();
    ASSERT_TRUE(test::waitUntil([&] { return closed; }));
    EXPECT_EQ(navigator->routeNames(), QStringList{"root"});
    EXPECT_EQ(WebviewEnvironment::refCount(), 0);
    EXPECT_EQ(WebviewEnvironment::webViewEnvironment(), nullptr);
}

TEST_F(InAppWebViewTest, TheProgressBarShowsUntilTheLoadIsWhole)
{
    auto* screen = openPage({});
    auto* bar = screen->findChild<QProgressBar*>("webProgress");
    struct Step {
        int percent;
        bool shown;
        int value;
    };
    // The page has already loaded, so the first step also shows that new progress brings the
    // hidden bar back. The bar counts in tenths of a percent: 30 becomes 300, and 99 is 990 and
    // still shown.
    for (const Step step :
         {Step{30, true, 300}, Step{0, true, 0}, Step{99, true, 990}, Step{100, false, 1000}}) {
        SCOPED_TRACE(step.percent);
        Q_EMIT screen->page()->loadProgress(step.percent);
        test::drainPostedEvents();
        // `isHidden` reports the widget's own state, whether or not its parents are on screen.
        EXPECT_EQ(!bar->isHidden(), step.shown);
        EXPECT_EQ(bar->value(), step.value);
    }
}

TEST_F(InAppWebViewTest, TheWindowObjectReachesTheBuiltInAndCustomHandlers)
{
    QStringList seen;
    InAppWebViewOptions options;
    options.setJSWindowObject = true;
    options.injectJs = QString::fromLatin1(server.baseUrl()) + "/inject.js";
    options.javaScriptHandlerArgument = QStringLiteral("isp-42");
    // Besides the page's own arguments a handler is given the screen's context, the address of the
    // page that calls and the fixed argument from the options; `seen` records these three.
    options.javaScriptHandlers << std::pair<QString, JavaScriptHandler>(
        "echo",
        [&seen](PageContext context, QString currentUrl, QVariant argument,
                QJsonArray args) -> QCoro::Task<QJsonValue> {
            seen << QString::number(context.mounted()) << currentUrl << argument.toString();
            // For the call with 7 and 'two' this gives count 2 and first 7; without arguments
            // `first` is null.
            QJsonObject answer{{"count", args.size()}, {"first", args.isEmpty() ? QJsonValue() : args[0]}};
            co_return answer;
        });
    auto* screen = openPage(options);
    QWebEnginePage* page = screen->page();
    // Polled, so the test does not depend on the alias being there the moment the load is
    // complete.
    ASSERT_TRUE(
        test::waitUntil([&] { return evalInPage(page, "typeof window.zelvin") == R"({"v":"object"})"; }));

    EXPECT_EQ(evalInPage(page, "window.zelvin.callHandler('version')"),
              QStringLiteral(R"({"v":"%1"})").arg(AppUtils::getBuildinVersion()));
    // The page turns the handler's object into text itself, and `evalInPage` encodes that text
    // again; hence the escaped quotes.
    EXPECT_EQ(evalInPage(page, "window.zelvin.callHandler('echo', 7, 'two').then(JSON.stringify)"),
              R"({"v":"{\"count\":2,\"first\":7}"})");
    // Only the `echo` call got here: "1" is a mounted context, then come the caller's address and
    // the argument.
    EXPECT_EQ(seen, (QStringList{"1", pageUrl(), "isp-42"}));
    EXPECT_EQ(evalInPage(page, "window.zelvin.callHandler('missing')"), R"({"e":"no handler missing"})");

    // The loader's script ran once, and a second run of the loader adds nothing.
    ASSERT_TRUE(test::waitUntil([&] { return evalInPage(page, "window.injectedRuns") == R"({"v":1})"; }));
    // Counts the script tags whose source ends in the injected file's name: a run count of 1 alone
    // would not reveal a second tag still loading.
    EXPECT_EQ(evalInPage(page, "document.querySelectorAll('script[src$=\"/inject.js\"]').length"),
              R"({"v":1})");

    // "close" takes the page's route away (its answer may not outlive the page).
    page->runJavaScript("window.zelvin.callHandler('close')");
    ASSERT_TRUE(test::waitUntil([&] { return navigator->routeNames() == QStringList{"root"}; }));
}

TEST_F(InAppWebViewTest, HandlersAreRefusedOnAPageOfAnotherOrigin)
{
    int calls = 0;
    InAppWebViewOptions options;
    options.setJSWindowObject = true;
    options.javaScriptHandlers << std::pair<QString, JavaScriptHandler>(
        "bind", [&calls](PageContext, QString, QVariant, QJsonArray) -> QCoro::Task<QJsonValue> {
            ++calls;
            co_return QJsonValue(true);
        });
    auto* screen = openPage(options);
    QWebEnginePage* page = screen->page();
    EXPECT_TRUE(page->settings()->testAttribute(QWebEngineSettings::JavascriptCanAccessClipboard));

    // Same host, another port: another origin. The alias is there (it is added to every page), but
    // nothing behind it answers.
    page->runJavaScript(QStringLiteral("location.href = %1").arg("'" + otherUrl() + "'"));
    // The address is checked along with the progress, because the first page's progress is already
    // complete when the navigation starts.
    ASSERT_TRUE(test::waitUntil([&] { return screen->currentUrl() == otherUrl() && screen->progress() >= 1; },
                                20000));
    ASSERT_TRUE(
        test::waitUntil([&] { return evalInPage(page, "typeof window.zelvin") == R"({"v":"object"})"; }));
    EXPECT_EQ(evalInPage(page, "window.zelvin.callHandler('bind', 'x')"), R"({"e":"refused"})");
    EXPECT_EQ(evalInPage(page, "window.zelvin.callHandler('version')"), R"({"e":"refused"})");
    EXPECT_EQ(calls, 0);
    // One for `bind` and one for `version`: being built in gives no exemption.
    EXPECT_EQ(screen->bridge()->refusedCalls(), 2);
    // Clipboard access was on for the first page, so it has to be withdrawn when the view moves to
    // another origin.
    EXPECT_FALSE(page->settings()->testAttribute(QWebEngineSettings::JavascriptCanAccessClipboard));
    EXPECT_FALSE(page->settings()->testAttribute(QWebEngineSettings::JavascriptCanPaste));
}

TEST_F(InAppWebViewTest, WithoutTheWindowObjectThereIsNoBridgeEvenWithHandlers)
{
    InAppWebViewOptions options;
    options.javaScriptHandlers << std::pair<QString, JavaScriptHandler>(
        "bind", [](PageContext, QString, QVariant, QJsonArray) -> QCoro::Task<QJsonValue> {
            co_return QJsonValue();
        });
    auto* screen = openPage(options);
    EXPECT_EQ(screen->bridge(), nullptr);
    // `window.qt` is where Qt WebEngine puts the web channel's transport, so its absence shows
    // that no channel was attached at all.
    EXPECT_EQ(evalInPage(screen->page(), "typeof window.zelvin + '/' + typeof window.qt"),
              R"({"v":"undefined/undefined"})");
}

TEST_F(InAppWebViewTest, EachSchemeFollowsTheNavigationRule)
{
    struct Case {
        const char* url;
        WebviewNavigation expected;
    };
    // The first seven rows stay in the view, mail, phone and message links go to the system, and
    // the rest is refused, `ftp` as well as app schemes such as `zelvin`. The MAILTO row matches
    // the lower-case one because `QUrl` turns the scheme into lower case.
    const QList<Case> cases{
        {"https://zelvin.app/faq", WebviewNavigation::allow},
        {"http://127.0.0.1:8080/", WebviewNavigation::allow},
        {"about:blank", WebviewNavigation::allow},
        {"data:text/html,hi", WebviewNavigation::allow},
        {"javascript:void(0)", WebviewNavigation::allow},
        {"file:///tmp/page.html", WebviewNavigation::allow},
        {"chrome://gpu", WebviewNavigation::allow},
        {"mailto:help@zelvin.app", WebviewNavigation::openExternally},
        {"MAILTO:help@zelvin.app", WebviewNavigation::openExternally},
        {"tel:+123456", WebviewNavigation::openExternally},
        {"sms:+123456", WebviewNavigation::openExternally},
        {"zelvin://install-config?url=x", WebviewNavigation::refuse},
        {"clash://install-config?url=x", WebviewNavigation::refuse},
        {"tg://resolve?domain=x", WebviewNavigation::refuse},
        {"intent://scan/#Intent;end", WebviewNavigation::refuse},
        {"ftp://files.example/", WebviewNavigation::refuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(WebviewPolicy::navigation(QUrl(QString::fromLatin1(c.url))), c.expected);
    }

    // Clicked in a page by the user: the mail link goes to the system and the page stays; the others do
    // nothing. A script's click starts none of them.
    auto* screen = openPage({});
    evalInPage(screen->page(), "document.getElementById('mail').click()");
    // A loaded page may not have shown its first frame yet, and the engine drops input that comes
    // before it; a busy machine can delay that frame past one wait, so the three clicks are repeated
    // until the mail link's has arrived (the other two links never open anything, however often).
    const auto clickAll = [&] {
        for (const char* id : {"tg", "own", "mail"}) {
            const QString box = evalInPage(
                screen->page(),
                QStringLiteral("(r => Math.round(r.left + 3) + ',' + Math.round(r.top + r.height / 2))"
                               "(document.getElementById('%1').getBoundingClientRect())")
                    .arg(id));
            // The answer looks like {"v":"15,120"}; cut at the quotes, piece 3 counted from 0 is
            // 15,120.
            const QStringList xy = box.section('"', 3, 3).split(',');
            ASSERT_EQ(xy.size(), 2) << box.toStdString();
            const QPoint at(xy[0].toInt(), xy[1].toInt());
            // The engine takes mouse input in an inner widget, which the view names as its focus
            // proxy; a click sent to the view itself might not reach the page.
            QWidget* target = screen->view()->focusProxy() ? screen->view()->focusProxy() : screen->view();
            test::click(target, at);
        }
    };
    // The inner callback runs one frame after the outer one, so by the time it answers the page
    // has gone through at least one whole frame.
    evalInPage(screen->page(), "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))");
    // Up to five rounds with 3 seconds each; the first address to arrive ends them.
    for (int attempt = 0; attempt < 5 && opened.isEmpty(); ++attempt) {
        clickAll();
        test::waitUntil([&] { return !opened.isEmpty(); }, 3000);
    }
    ASSERT_FALSE(opened.isEmpty());
    test::spin(100);
    // A repeated round can bring the mail link more than once.
    opened.removeDuplicates();
    // The earlier clicks had their turn before the mail link's.
    EXPECT_EQ(opened, QStringList{"mailto:help@zelvin.example"});
    EXPECT_EQ(screen->page()->url().toString(), pageUrl());
    EXPECT_EQ(navigator->routeNames().size(), 2);
}

TEST_F(InAppWebViewTest, DevicePermissionsAreDenied)
{
    auto* screen = openPage({});
    QWebEnginePage* page = screen->page();
    // Both callbacks resolve the promise, so a refusal arrives as a value; code 1 is the web
    // standard's "permission denied".
    EXPECT_EQ(evalInPage(page,
                         "new Promise(r => navigator.geolocation.getCurrentPosition("
                         "() => r('granted'), e => r('denied:' + e.code)))"),
              R"({"v":"denied:1"})");
    EXPECT_EQ(evalInPage(page, "Notification.requestPermission()"), R"({"v":"denied"})");
    EXPECT_GE(screen->page()->deniedPermissions(), 2);
}

TEST_F(InAppWebViewTest, PagesShareOneProfileWhichGoesWithTheLastPage)
{
    auto* first = openPage({});
    auto* second = openPage({});
    EXPECT_EQ(WebviewEnvironment::refCount(), 2);
    // A guarded pointer, which turns null when the profile is destroyed; that is how the checks
    // below tell a destroyed profile from one that is merely no longer handed out.
    QPointer<QWebEngineProfile> shared = WebviewEnvironment::webViewEnvironment();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(first->page()->profile(), shared);
    EXPECT_EQ(second->page()->profile(), shared);
    EXPECT_EQ(shared->persistentStoragePath(), PathUtils::webviewCacheDir());

    // The first close must leave the profile alive for the page still open; the second one ends
    // it.
    navigator->pop();
    test::drainPostedEvents();
    EXPECT_EQ(WebviewEnvironment::refCount(), 1);
    EXPECT_NE(shared, nullptr);
    navigator->pop();
    test::drainPostedEvents();
    EXPECT_EQ(WebviewEnvironment::refCount(), 0);
    EXPECT_EQ(shared, nullptr);

    // Nothing below zero, and nothing to release.
    test::run(WebviewEnvironment::delRef());
    EXPECT_EQ(WebviewEnvironment::refCount(), 0);

    // After the count has been at zero a new page must get a fresh profile, since the old one is
    // destroyed.
    auto* third = openPage({});
    EXPECT_NE(WebviewEnvironment::webViewEnvironment(), nullptr);
    EXPECT_EQ(third->page()->profile(), WebviewEnvironment::webViewEnvironment());
    EXPECT_EQ(WebviewEnvironment::refCount(), 1);
}

TEST_F(InAppWebViewTest, PagesOpenedTogetherShareOneInitialisation)
{
    int probes = 0;
    // Holds the probe open until the test starts it, so the second request is sure to arrive while
    // the first is still running.
    QTimer gate;
    gate.setSingleShot(true);
    WebviewEnvironment::setRuntimeProbeForTest([&probes, &gate]() -> QCoro::Task<QString> {
        ++probes;
        co_await qCoro(&gate, &QTimer::timeout);
        co_return QStringLiteral("108.0");
    });
    std::optional<bool> a, b;
    [](std::optional<bool>* into) -> QCoro::Task<void> {
        *into = co_await WebviewEnvironment::makeSureEnvironmentCreated();
    }(&a);
    [](std::optional<bool>* into) -> QCoro::Task<void> {
        *into = co_await WebviewEnvironment::makeSureEnvironmentCreated();
    }(&b);
    EXPECT_EQ(WebviewEnvironment::initStage(), WebViewInitStage::running);
    // Neither has an outcome yet: both wait on the same run.
    EXPECT_FALSE(a || b);
    gate.start(0);
    ASSERT_TRUE(test::waitUntil([&] { return a && b; }));
    EXPECT_TRUE(*a);
    EXPECT_TRUE(*b);
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(WebviewEnvironment::initStage(), WebViewInitStage::finished);
    // Nobody counted a page: the test lets go of the profile itself.
    test::run(WebviewEnvironment::delRef());
}

TEST_F(InAppWebViewTest, WithoutTheRuntimeTheBrowserOpensAndAPageShowsTheDownload)
{
    // An empty version stands for a missing runtime; in the test above "108.0" stands for one that
    // was found.
    WebviewEnvironment::setRuntimeProbeForTest([]() -> QCoro::Task<QString> { co_return QString(); });
    test::run(WebviewHelper::loadUrl(root->context(), pageUrl(), "faq",
                                     WebviewLoadOptions{.useInappWebViewForPC = true}));
    EXPECT_EQ(opened, QStringList{pageUrl()});
    EXPECT_EQ(navigator->routeNames(), QStringList{"root"});
    EXPECT_FALSE(WebviewEnvironment::runtimeAvailable());

    // A page pushed anyway.
    auto* screen =
        new InAppWebViewScreen("Provider", pageUrl(), InAppWebViewOptions{.showOpenExternal = true});
    navigator->push(screen, InAppWebViewScreen::routSettings("provider"));
    test::drainPostedEvents();
    auto* notice = screen->findChild<QLabel*>("runtimeMissingText");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().startsWith("The built-in web view cannot run on this system"));
    EXPECT_TRUE(notice->text().contains("libqt6webenginecore6-bin")) << notice->text().toStdString();
    EXPECT_FALSE(notice->text().contains("Edge")) << "no Windows runtime on this system";
    EXPECT_EQ(screen->view(), nullptr);
    // Arabic comes second, so its pass also shows that a notice already on screen takes the new
    // language.
    for (const AppLocale locale : {AppLocale::en, AppLocale::ar}) {
        LocaleSettings::instance().setLocale(locale);
        ASSERT_TRUE(test::waitUntil([&] { return LocaleSettings::instance().currentLocale() == locale; }));
        test::drainPostedEvents();
        const QString suffix = locale == AppLocale::ar ? QStringLiteral("_rtl") : QString();
        if (locale == AppLocale::ar) {
            EXPECT_EQ(notice->text(), LocaleSettings::instance().translations()->webEngineMissing(
                                          {.p = QStringLiteral("libqt6webenginecore6-bin")}));
        }
        for (const char* theme : {"light", "dark"}) {
            Themes::instance().setTheme(theme, true);
            test::drainPostedEvents();
            EXPECT_FALSE(
                test::saveScreenshot(navigator->window(),
                                     QStringLiteral("webview_runtime_missing%1_%2").arg(suffix, theme))
                    .isEmpty());
        }
    }
    // Back to English, since the button's text is compared in English below.
    LocaleSettings::instance().setLocale(AppLocale::en);
    ASSERT_TRUE(test::waitUntil([] { return LocaleSettings::instance().currentLocale() == AppLocale::en; }));
    test::drainPostedEvents();

    // Before any load event the open-in-browser button opens the page's own address; so does the
    // notice's button, since this system's engine comes from a package, not from a download page.
    opened.clear();
    screen->findChild<QToolButton*>("openExternalButton")->click();
    auto* openPage = screen->findChild<QPushButton*>("openPageButton");
    EXPECT_EQ(openPage->text(), "Open Link");
    openPage->click();
    // The addresses may arrive later than the clicks, so both are awaited before the list is
    // compared.
    ASSERT_TRUE(test::waitUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened, (QStringList{pageUrl(), pageUrl()}));
}
