// The in-app page's module is loaded when the first page is asked for; a module that cannot be loaded
// leaves every address to the system's browser, and is tried once a run.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QUrl>

#include "app/webview_loader.h"
#include "platform/url_launcher_utils.h"
#include "support/core_service_launcher.h"
#include "support/http_stub_server.h"
#include "support/reset_all_state.h"
#include "support/screen_harness.h"
#include "support/temp_profile_dir.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "ui/lasy_rendering_state.h"
#include "ui/navigator.h"
#include "ui/webview_helper.h"

namespace {

// What the web engine's own library keeps resident in this process, in kB.
long engineLibraryResidentKb()
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    long total = 0;
    bool engine = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':'))
            engine = fields.size() >= 6 && fields[5].contains("libQt6WebEngineCore");
        else if (engine && fields.size() >= 2 && fields[0] == "Rss:")
            total += fields[1].toLong();
    }
    return total;
}

// The web engine's helper processes below this one, at any depth (page processes start from a zygote).
int engineHelperProcesses(const QString& pid = QStringLiteral("self"))
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task) + QStringLiteral("/children"));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& child : children.readAll().simplified().split(' ')) {
            if (child.isEmpty())
                continue;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(child)));
            if (cmdline.open(QIODevice::ReadOnly) &&
                cmdline.readAll().split('\0').first().endsWith("QtWebEngineProcess"))
                ++count;
            count += engineHelperProcesses(QString::fromLatin1(child));
        }
    }
    return count;
}

class LoaderRootScreen : public LasyRenderingState {
protected:
    void setupUi() override {}
    void render() override {}
};

}  // namespace

TEST(WebviewLoader, AModuleThatCannotBeLoadedLeavesEveryAddressToTheBrowser)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString garbage = dir.filePath(QStringLiteral("libzelvin_webview.so"));
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a shared object");
    }
    const struct {
        const char* name;
        QString module;
    } cases[] = {
        {"missing", dir.filePath(QStringLiteral("absent/libzelvin_webview.so"))},
        {"not a library", garbage},
        {"a library without the entry",
         QLibraryInfo::path(QLibraryInfo::LibrariesPath) + QStringLiteral("/libQt6Core.so.6")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetAllState();
        QStringList opened;
        UrlLauncherUtils::setOpenerForTest([&opened](const QUrl& url) {
            opened << url.toString();
            return true;
        });
        WebviewLoader::setModuleFileForTest(c.module);
        WebviewLoader::install();
        ASSERT_TRUE(WebviewHelper::hasInAppOpener());
        const WebviewLoadOptions inApp{.useInappWebViewForPC = true};
        test::run(WebviewHelper::loadUrl({}, QStringLiteral("https://zelvin.app/help"),
                                         QStringLiteral("help"), inApp));
        test::run(WebviewHelper::loadUrl({}, QStringLiteral("https://zelvin.app/faq"), QStringLiteral("faq"),
                                         inApp));
        EXPECT_EQ(opened, (QStringList{"https://zelvin.app/help", "https://zelvin.app/faq"}));
        EXPECT_FALSE(WebviewLoader::loaded());
        const auto error = WebviewLoader::load();
        ASSERT_TRUE(error.has_value());
        EXPECT_FALSE(error->isEmpty());
        EXPECT_EQ(WebviewHelper::openPageCount(), 0);
    }
    test::resetAllState();
}

// The engine reads its flags from the environment once, when it starts; the loader adds to them.
TEST(WebviewLoader, PagesWithoutTheSandboxStartWithoutTheZygoteAndTheUsersFlagsStay)
{
    const struct {
        const char* name;
        QByteArray flags;
        QByteArray disableSandbox;
        QByteArray expected;
    } cases[] = {
        {"sandbox off, no flags", "", "1", "--no-zygote"},
        {"sandbox off, the user's flags", "--lang=de  --disable-gpu", "1",
         "--lang=de  --disable-gpu --no-zygote"},
        {"sandbox off by flag", "--no-sandbox", "", "--no-sandbox --no-zygote"},
        {"already there", "--no-zygote --lang=de", "1", "--no-zygote --lang=de"},
        // With the sandbox the zygotes set it up (the loader turns it off itself only for root).
        {"sandbox on", "--lang=de", "", ::geteuid() == 0 ? "--lang=de --no-zygote" : "--lang=de"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetAllState();
        // Both go back as they were: the engine a later test starts reads them.
        const test::ScopedEnv flags("QTWEBENGINE_CHROMIUM_FLAGS", c.flags);
        const test::ScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", c.disableSandbox);
        WebviewLoader::setModuleFileForTest(QStringLiteral("/nonexistent/libzelvin_webview.so"));
        EXPECT_TRUE(WebviewLoader::load().has_value());
        EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), c.expected);
    }
    test::resetAllState();
}

class WebviewModuleTest : public test::TempProfileDir {};

// The program's own module, loaded into an executable that holds the layers below it as the program
// does: the first in-app page asked for loads it, and the page comes up and fetches its address.
TEST_F(WebviewModuleTest, TheFirstPageLoadsTheModuleAndOpensInApp)
{
    // Run as root (as CI does), the loader itself must keep the engine's sandbox from taking the process
    // down: this test sets nothing for it.
    int fetched = 0;
    test::HttpStubServer server([&fetched](const test::StubRequest& request) {
        test::StubResponse response;
        if (request.target.startsWith("/index.html")) {
            ++fetched;
            response.headers << std::pair<QByteArray, QByteArray>("Content-Type", "text/html; charset=utf-8");
            response.body =
                "<!doctype html><html><head><title>Loopback</title></head><body>page</body></html>";
        } else {
            response.status = 404;
            response.reason = "Not Found";
        }
        return response;
    });
    ASSERT_TRUE(server.listen());
    QStringList opened;
    UrlLauncherUtils::setOpenerForTest([&opened](const QUrl& url) {
        opened << url.toString();
        return true;
    });
    WebviewLoader::setModuleFileForTest(test::binDir() + QStringLiteral("/libzelvin_webview.so"));
    WebviewLoader::install();
    test::ScreenHarness harness;
    auto* root = new LoaderRootScreen;
    Navigator* navigator = harness.open(root);

    bool closed = false;
    const QString url = QString::fromLatin1(server.baseUrl()) + QStringLiteral("/index.html");
    [](PageContext context, QString address, bool* closedFlag) -> QCoro::Task<void> {
        co_await WebviewHelper::loadUrl(
            context, address, QStringLiteral("help"),
            WebviewLoadOptions{.title = QStringLiteral("Help"), .useInappWebViewForPC = true});
        *closedFlag = true;
    }(root->context(), url, &closed);

    ASSERT_TRUE(test::waitUntil([&] { return fetched > 0; }, 30000)) << "the page never fetched its address";
    EXPECT_TRUE(WebviewLoader::loaded());
    EXPECT_EQ(navigator->routeNames().last(), "InAppWebViewScreen:help");
    EXPECT_EQ(WebviewHelper::openPageCount(), 1);
    EXPECT_TRUE(opened.isEmpty()) << opened.join(' ').toStdString();
    const long engineWhileOpen = engineLibraryResidentKb();
    EXPECT_GT(engineWhileOpen, 0);
    EXPECT_GT(engineHelperProcesses(), 0);

    navigator->pop();
    ASSERT_TRUE(test::waitUntil([&] { return closed; }, 10000));
    EXPECT_EQ(WebviewHelper::openPageCount(), 0);
    // Once the last page has gone the program gives the engine's pages back: a run that opened a page
    // once does not keep the engine resident in the tray.
    EXPECT_TRUE(test::waitUntil([&] { return engineLibraryResidentKb() < engineWhileOpen / 4; }, 20000))
        << "the engine keeps " << engineLibraryResidentKb() << " kB of " << engineWhileOpen << " kB";
    // Where the pages run without the engine's sandbox (as root) nothing needs the engine's zygotes, and
    // no helper process outlives the last page; with the sandbox they stay for the run.
    if (::geteuid() == 0) {
        EXPECT_TRUE(test::waitUntil([] { return engineHelperProcesses() == 0; }, 20000))
            << engineHelperProcesses() << " helper processes stay";
    }
    harness.close();
    test::spin();
    // The engine writes the profile's last files a moment after the profile is gone; waiting for them
    // lets the temporary folder go whole.
    const QDir cache(appSupportDir() + QStringLiteral("/webviewCache"));
    if (cache.exists())
        test::waitUntil([&] { return cache.exists(QStringLiteral("Network Persistent State")); }, 3000);
}
