// The provider card's bind page in the real in-app view: the page calls the ISP handlers against a
// loopback stand-in of the maker's services, the provider's profile is added and the binding made;
// unbinding from the card ends it and the provider's notices.
#include <QFile>
#include <QWebEnginePage>

#include "online/notice_manager.h"
#include "screens/profiles/profiles_routes.h"
#include "screens/settings_fixture.h"
#include "stores/isp_config.h"
#include "stores/server_manager.h"
#include "support/http_stub_server.h"
#include "webview/inapp_webview_screen.h"
#include "webview/webview_environment.h"
#include "webview/webview_hooks.h"
#include "webview/webview_isp_helper.h"
#include "webview/webview_page.h"

namespace {

// Before the application object. The bind page's host is the maker's; the engine resolves it to the
// loopback stand-in, so nothing leaves the machine.
[[maybe_unused]] const bool kIspBindEngineSetUp = [] {
    // Qt reads this attribute when the application object is constructed, and the web engine needs
    // it, so it is set from a static initialiser that runs ahead of main.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // The leading space keeps the rule apart from flags the environment already carries; when
    // there are none, trimmed() takes it off again.
    flags += " --host-resolver-rules=\"MAP bind.zelvin.app 127.0.0.1\"";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    return true;
}();

const QByteArray kIspBindPage =
    "<!doctype html><html><head><title>Bind</title></head><body><h2>Bind a provider</h2></body></html>";

test::StubResponse ispBindAnswer(const test::StubRequest& request)
{
    test::StubResponse r;
    r.status = 200;
    r.reason = "OK";
    // Prefix matching lets a request carry a query string and still get its answer. The name and
    // notice address in this document are the ones the test later expects on the profile, the card
    // and the notice source.
    if (request.target.startsWith("/isp/acme/base.json")) {
        r.body = R"({"pid": "acme", "name": "Acme", "home": "https://acme.example/",
                     "notice": "https://acme.example/notice.json", "notice_update_interval": 60})";
    } else if (request.target.startsWith("/sub")) {
        // The subscription holds exactly one server link, which is why the add screen is expected
        // to report "Added 1 server".
        r.body = "ss://YWVzLTEyOC1nY206cHc@127.0.0.1:8388#one\n";
    } else if (request.target.startsWith("/spell/")) {
        r.headers << std::pair<QByteArray, QByteArray>("Content-Type", "text/html; charset=utf-8");
        r.body = kIspBindPage;
    } else {
        r.status = 404;
        r.reason = "Not Found";
    }
    return r;
}

class IspBindPageTest : public SettingsScreenTest {
protected:
    void SetUp() override
    {
        SettingsScreenTest::SetUp();
        ProfilesRoutes::registerRoutes(harness.routes);
        WebviewEnvironment::resetForTest();
        WebviewHooks::install();
        WebviewISPHelper::setAllowPlainHttpForTest(true);
        server.setHandler(&ispBindAnswer);
        // Listening comes before the configuration below, because the base URL and the port
        // written there are those of the running server.
        ASSERT_TRUE(server.listen());
        RemoteConfigHosts::current().ispConfigHost = QString::fromLatin1(server.baseUrl());
        RemoteConfig& remote = RemoteConfigManager::getConfig();
        remote.dravik = QStringLiteral("http://bind.zelvin.app:%1/spell/").arg(server.port());
        remote.isp_panel_js.clear();
        // With this on, ispPrepare alone must leave the provider unbound; the test checks for an
        // empty pid between preparing and installing.
        remote.isp_bind_need_connect = true;
    }
    void TearDown() override
    {
        // The screens are closed and pending events run while the server is still listening; only
        // then are the opener and the server taken away.
        harness.close();
        test::spin();
        WebviewHelper::setInAppOpener(nullptr);
        server.close();
        SettingsScreenTest::TearDown();
    }

    // Null means either that there is no route or that the top one is another screen, so a caller
    // can poll this until the web view appears.
    InAppWebViewScreen* bindPage() const
    {
        const Route* top = navigator->topRoute();
        return top ? qobject_cast<InAppWebViewScreen*>(top->widget.data()) : nullptr;
    }

    // What the bind page's own script does: one handler call, whose answer lands in a page variable.
    QString startCall(QWebEnginePage* page, const QString& call)
    {
        // A new variable for each call (__ispAnswer1, __ispAnswer2 and so on) keeps a late answer
        // to one call from being read as the answer to another.
        const QString slot = QStringLiteral("__ispAnswer%1").arg(++calls_);
        // The variable stays null until the promise settles. The prefix tells success from failure
        // and also makes an empty result visible: a handler that answers "" leaves "ok:", which
        // answerOf can tell from no answer yet.
        page->runJavaScript(QStringLiteral("window.%1 = null; %2.then(v => { window.%1 = 'ok:' + v; }, "
                                           "e => { window.%1 = 'error:' + e; });")
                                .arg(slot, call));
        return slot;
    }
    // Answers may land after the wait gave up, so they write into shared state.
    static QString answerOf(QWebEnginePage* page, const QString& slot)
    {
        auto answer = std::make_shared<QString>();
        auto asking = std::make_shared<bool>(false);
        test::waitUntil(
            [&] {
                // waitUntil runs this condition repeatedly while runJavaScript answers later
                // through its callback, so the flag keeps one query in flight at a time.
                if (!*asking) {
                    *asking = true;
                    page->runJavaScript(QStringLiteral("window.%1 || ''").arg(slot),
                                        [answer, asking](const QVariant& v) {
                                            *asking = false;
                                            *answer = v.toString();
                                        });
                }
                // An empty text means the promise has not settled. If the wait runs out, the empty
                // text is returned and the caller's comparison with "ok:..." fails.
                return !answer->isEmpty();
            },
            20000);
        return *answer;
    }
    QString callFromPage(QWebEnginePage* page, const QString& call)
    {
        return answerOf(page, startCall(page, call));
    }

    test::HttpStubServer server;
    int calls_ = 0;
};

}  // namespace

TEST_F(IspBindPageTest, TheBindPageBindsTheProviderAndTheCardUnbindsIt)
{
    openSettings();
    clickRow(QStringLiteral("Bind To [VPN Provider] "));
    ASSERT_TRUE(test::waitUntil([&] { return bindPage() != nullptr; }, 20000));
    InAppWebViewScreen* page = bindPage();
    EXPECT_EQ(navigator->topRoute()->name, InAppWebViewScreen::routSettings(QStringLiteral("SSS_isp_bind")));
    ASSERT_TRUE(test::waitUntil([&] { return page->page() && page->progress() >= 1; }, 20000));
    EXPECT_TRUE(page->currentUrl().startsWith(RemoteConfigManager::getConfig().dravik))
        << page->currentUrl().toStdString();
    QWebEnginePage* web = page->page();
    // The script object may not be there as soon as loading is complete, so the question is
    // repeated, each round using a fresh answer variable.
    ASSERT_TRUE(test::waitUntil(
        [&] { return callFromPage(web, "Promise.resolve(typeof window.zelvin)") == "ok:object"; }, 20000));

    EXPECT_EQ(callFromPage(web, "window.zelvin.callHandler('ispInfo')"), "ok:IspPrepare not ready");
    EXPECT_EQ(callFromPage(web, "window.zelvin.callHandler('ispPrepare', 'acme')"), "ok:");
    EXPECT_TRUE(RemoteISPConfigManager::getConfig().pid.isEmpty()) << "bound only once the profile is in";
    const QString sub = QString::fromLatin1(server.baseUrl()) + "/sub";
    // This call is only started here, because its answer is collected after the add screen's
    // dialog has been dismissed. Waiting for it with callFromPage would hold up the very press it
    // depends on.
    const QString install = startCall(
        web,
        QStringLiteral("window.zelvin.callHandler('ispInstallConfig', 'acme', 'alice', '%1', '')").arg(sub));
    // The add screen adds the profile at once and says so, with the servers it brought.
    ASSERT_TRUE(test::waitUntil([&] { return topDialogText() == QStringLiteral("Added 1 server"); }, 20000))
        << topDialogText().toStdString();
    pressInTopDialog(QStringLiteral("okButton"));
    EXPECT_EQ(answerOf(web, install), "ok:");

    // The provider's profile, named after it, with its account; then the binding and its notices.
    ServerConfigGroupItemPtr added = ServerManager::getGroupByUrlOrPath(sub);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->remark, QStringLiteral("Acme"));
    ASSERT_NE(added->isp, nullptr);
    EXPECT_EQ(added->isp->id, QStringLiteral("acme"));
    EXPECT_EQ(added->isp->user, QStringLiteral("alice"));
    // The notice source is waited for, not read at once, since the binding may land after the
    // handler has answered. The checks on the pid and the stored file rely on this wait.
    ASSERT_TRUE(
        test::waitUntil([] { return NoticeManager::ispSource().url == "https://acme.example/notice.json"; }));
    EXPECT_EQ(RemoteISPConfigManager::getConfig().pid, QStringLiteral("acme"));
    QFile stored(PathUtils::remoteISPConfigFilePath());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(stored.readAll().contains("\"pid\": \"acme\""));
    // Closing here lets the same QFile be opened again after unbinding, so that the second read
    // sees the new content.
    stored.close();

    // Back on the settings page, the card shows the provider.
    page->findChild<QToolButton*>(QStringLiteral("backButton"))->click();
    ASSERT_TRUE(
        test::waitUntil([&] { return navigator->topRoute()->name == SettingsRoutes::settingsScreen.name; }));
    settle();
    EXPECT_EQ(cardLabels(1), (QStringList{"Acme", "Account", "Unbind[Acme]"}));

    clickRow(QStringLiteral("Unbind[Acme]"));
    ASSERT_TRUE(test::waitUntil([] { return NoticeManager::ispSource().url.isEmpty(); }));
    EXPECT_TRUE(RemoteISPConfigManager::getConfig().pid.isEmpty());
    EXPECT_EQ(cardLabels(1), QStringList{"Bind To [VPN Provider] "});
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // This looks for the bare word, not just the pid entry, so a leftover home or notice address
    // of the provider would fail it too.
    EXPECT_FALSE(stored.readAll().contains("acme"));
    EXPECT_NE(ServerManager::getGroupByUrlOrPath(sub), nullptr) << "the provider's profile stays";
}
