// The bind page's handlers: who may call them, their answers, and when the ISP is bound.
#include "webview/webview_isp_helper.h"

#include <gtest/gtest.h>

#include "online/notice_manager.h"
#include "stores/remote_config.h"
#include "support/http_stub_server.h"
#include "support/reset_all_state.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

using test::StubRequest;
using test::StubResponse;

// The query is not part of the configured bind address, so each call made with this default page
// also shows that a query does not matter.
const QString kBindPage = QStringLiteral("https://bind.zelvin.app/isp/bind?x=1");

StubResponse document(const QByteArray& body)
{
    StubResponse r;
    r.status = 200;
    r.reason = "OK";
    r.body = body;
    return r;
}

class WebviewIspHelperTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        // The handler reads the member at the time of the request, so a test changes what the
        // server says by assigning response before its next call.
        server.setHandler([this](const StubRequest&) { return response; });
        ASSERT_TRUE(server.listen());
        RemoteConfigHosts::current().ispConfigHost = QString::fromLatin1(server.baseUrl());
        RemoteConfig config = RemoteConfigManager::getConfig();
        config.dravik = QStringLiteral("https://bind.zelvin.app/isp/bind");
        config.isp_bind_need_connect = false;
        RemoteConfigManager::setConfigForTest(config);
    }
    void TearDown() override
    {
        test::resetAllState();
        TempProfileDir::TearDown();
    }

    // Runs one handler to its end and returns its answer as text, where an empty text means
    // success. Each call passes the same argument, which is how what ispPrepare fetched reaches a
    // later ispInfo or ispInstallConfig.
    QString call(const JavaScriptHandler& handler, const QJsonArray& args, const QString& page = kBindPage)
    {
        return test::run(handler(PageContext(), page, argument, args)).toString();
    }
    void needConnect(bool on)
    {
        RemoteConfig config = RemoteConfigManager::getConfig();
        config.isp_bind_need_connect = on;
        RemoteConfigManager::setConfigForTest(config);
    }
    // Refers to the configuration held through the shared argument, so it shows what the latest
    // ispPrepare left there. The pid is empty until one succeeds.
    const RemoteISPConfig& prepared() const { return *argument.value<PreparedIspConfig>(); }

    test::HttpStubServer server;
    // The "config" entry is there to be left out: a test checks that preparing does not copy it.
    StubResponse response = document(R"({"pid": "isp-1", "name": "Net", "home": "https://home", )"
                                     R"("notice": "https://n", "config": "kept out"})");
    // GoogleTest builds a new fixture object for each test, so this starts unprepared every time.
    QVariant argument = WebviewISPHelper::newHandlerArgument();
};

}  // namespace

TEST_F(WebviewIspHelperTest, CallsFromAnotherPageChangeNothing)
{
    // Most of these differ from the configured address in a single part. "/isp/binder" shares its
    // leading text, so a plain prefix comparison would let it in, and "/isp/bind/../../upload/x"
    // resolves to "/upload/x".
    for (const QString& page :
         {QStringLiteral("https://evil.example/isp/bind"), QStringLiteral("http://bind.zelvin.app/isp/bind"),
          QStringLiteral("https://zelvin.app/isp/bind"), QString(),
          // The bind host, but another port or another page on it.
          QStringLiteral("https://bind.zelvin.app:8443/isp/bind"), QStringLiteral("https://bind.zelvin.app/"),
          QStringLiteral("https://bind.zelvin.app/blog/isp/bind"),
          QStringLiteral("https://bind.zelvin.app/isp/binder"),
          QStringLiteral("https://bind.zelvin.app/isp/bind/../../upload/x"),
          QStringLiteral("https://bind.zelvin.app/isp%2Fbind")}) {
        SCOPED_TRACE(page.toStdString());
        // The arguments are well formed, so the refusal can only come from the page address.
        EXPECT_EQ(call(&WebviewISPHelper::ispPrepare, {"isp-1"}, page), WebviewISPHelper::kRefused);
        EXPECT_EQ(call(&WebviewISPHelper::ispInstallConfig, {"isp-1", "u", "https://s", ""}, page),
                  WebviewISPHelper::kRefused);
        EXPECT_EQ(call(&WebviewISPHelper::ispInfo, {}, page), WebviewISPHelper::kRefused);
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(prepared().pid.isEmpty());
    EXPECT_TRUE(RemoteISPConfigManager::getConfig().pid.isEmpty());

    // The bind page under its explicit default port, or a step below it, is the bind page.
    for (const QString& page : {QStringLiteral("https://BIND.zelvin.app:443/isp/bind?step=2"),
                                QStringLiteral("https://bind.zelvin.app/isp/bind/done#x")}) {
        SCOPED_TRACE(page.toStdString());
        // "IspPrepare not ready" comes from the handler itself, so getting it instead of kRefused
        // proves that the page check was passed.
        EXPECT_EQ(call(&WebviewISPHelper::ispInfo, {}, page), QStringLiteral("IspPrepare not ready"));
    }
}

TEST_F(WebviewIspHelperTest, PrepareChecksItsArgumentAndTheDocument)
{
    struct Case {
        const char* name;
        QJsonArray args;
        QByteArray body;
        QString answer;
    };
    // The first four rows must stop at the argument. Their body "{}" has no pid, so a handler that
    // went on to the document would answer "ISP id invalid or expired" instead. The last two pass
    // the argument check and fail on a missing pid and then a missing home.
    const Case cases[] = {
        {"no argument", {}, "{}", "arguments length != 1"},
        {"two arguments", {"a", "b"}, "{}", "arguments length != 1"},
        {"empty id", {""}, "{}", "ISP id is empty"},
        {"not a text", {3}, "{}", "ISP id is not a text"},
        {"no id in the document", {"isp-1"}, R"({"name": "x"})", "ISP id invalid or expired"},
        {"no home", {"isp-1"}, R"({"pid": "isp-1"})", "ISP home is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        response = document(c.body);
        EXPECT_EQ(call(&WebviewISPHelper::ispPrepare, c.args), c.answer);
    }
    // None of the failed attempts, not even the one whose document had a pid, may leave something
    // the other handlers accept as prepared.
    EXPECT_EQ(call(&WebviewISPHelper::ispInfo, {}), "IspPrepare not ready");
    EXPECT_EQ(call(&WebviewISPHelper::ispInstallConfig, {"isp-1", "u", "https://s", ""}),
              "IspPrepare not ready");
    EXPECT_TRUE(RemoteISPConfigManager::getConfig().pid.isEmpty());
}

TEST_F(WebviewIspHelperTest, PrepareFillsTheConfigurationAndBindsWhenNoConnectIsNeeded)
{
    EXPECT_EQ(call(&WebviewISPHelper::ispPrepare, {"isp-1"}), "");
    EXPECT_EQ(prepared().pid, "isp-1");
    EXPECT_EQ(prepared().home, "https://home");
    EXPECT_TRUE(prepared().config.isEmpty()) << "only the listed keys are copied";
    // The binding and its notice source are waited for, since the handler's answer does not
    // promise that they are already in place.
    ASSERT_TRUE(test::waitUntil([] { return RemoteISPConfigManager::getConfig().pid == "isp-1"; }));
    ASSERT_TRUE(test::waitUntil([] { return NoticeManager::ispSource().url == "https://n"; }));
    const QString info = call(&WebviewISPHelper::ispInfo, {});
    EXPECT_TRUE(info.startsWith("{") && info.contains(R"("pid":"isp-1")")) << info.toStdString();

    // Installing is tied to the prepared provider: isp-1 is prepared, so isp-2 is turned down. The
    // call after it shows that the fourth argument must be present even when it would be empty.
    EXPECT_EQ(call(&WebviewISPHelper::ispInstallConfig, {"isp-2", "u", "https://s", ""}), "ISP id not match");
    EXPECT_EQ(call(&WebviewISPHelper::ispInstallConfig, {"isp-1", "u", "https://s"}),
              "arguments length != 4");
}

TEST_F(WebviewIspHelperTest, WithConnectNeededPrepareAloneBindsNothing)
{
    needConnect(true);
    EXPECT_EQ(call(&WebviewISPHelper::ispPrepare, {"isp-1"}), "");
    EXPECT_EQ(prepared().pid, "isp-1");
    // Absence cannot be waited for, so the event loop runs briefly to give a wrongly queued
    // binding the chance to show itself.
    test::spin(20);
    EXPECT_TRUE(RemoteISPConfigManager::getConfig().pid.isEmpty());
}
