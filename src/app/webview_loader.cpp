#include "app/webview_loader.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QLibrary>
#include <QTimer>
#include <chrono>

#include "app/memory_trim.h"
#include "foundation/log.h"
#include "ui/webview_helper.h"

namespace {

// The module's entry, exported by its own name so no C++ mangling is involved.
constexpr const char* kInstallEntry = "zelvinWebviewInstall";
using InstallEntry = bool (*)();

struct LoaderState {
    QString moduleFileForTest;
    bool tried = false;
    std::optional<QString> error;
};

LoaderState& loaderState()
{
    static LoaderState state;
    return state;
}

QCoro::Task<bool> openAfterLoading(PageContext context, QString url, QString routeName,
                                   WebviewLoadOptions options)
{
    const bool first = !loaderState().tried;
    if (const auto error = WebviewLoader::load()) {
        if (first)
            Log::w(QStringLiteral("WebviewLoader in-app view unavailable: ") + *error);
        co_return false;
    }
    // The module has put the real page behind the helper by now; ask it again.
    co_await WebviewHelper::loadUrl(context, url, routeName, options);
    co_return true;
}

// The engine ends a closed page's renderer and writes its profile's last files a moment after the
// profile is gone; the trim waits for that, so it does not give back pages the teardown touches again.
constexpr auto kEngineSettled = std::chrono::seconds(2);

void releaseAfterLastPage()
{
    QTimer::singleShot(kEngineSettled, QCoreApplication::instance(), [] {
        // A page opened meanwhile uses the engine's code again.
        if (WebviewHelper::openPageCount() == 0)
            MemoryTrim::releaseIdlePages();
    });
}

// The engine starts its page processes from two zygote processes it forks at its start and keeps until
// the program ends, about 100 MB resident for a run that opened one page. Their only use besides a
// quicker start is to set up the sandbox, so where the pages run without it anyway each page process
// is started on its own and ends with the last page. With the sandbox the zygotes are needed and stay.
void startPagesWithoutZygoteWhenUnsandboxed()
{
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const QList<QByteArray> words = flags.simplified().split(' ');
    const bool unsandboxed =
        !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX") || words.contains("--no-sandbox");
    if (!unsandboxed || words.contains("--no-zygote"))
        return;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            flags.isEmpty() ? QByteArray("--no-zygote") : flags + " --no-zygote");
}

}  // namespace

void WebviewLoader::install()
{
    WebviewHelper::setInAppOpener(openAfterLoading);
    WebviewHelper::setOpenPageCount({});
    // The engine's code, read-only data and the heap its pages used: a run that opened a page once
    // would otherwise keep all of it while it sits in the tray.
    WebviewHelper::setLastPageClosed(releaseAfterLastPage);
}

QString WebviewLoader::moduleFile()
{
    const LoaderState& s = loaderState();
    if (!s.moduleFileForTest.isEmpty())
        return s.moduleFileForTest;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libzelvin_webview.so");
}

std::optional<QString> WebviewLoader::load()
{
    LoaderState& s = loaderState();
    if (s.tried)
        return s.error;
    s.tried = true;
    // The engine's sandbox refuses to start for root and takes the whole process down with it; as root
    // the pages run without it, and the log says so.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        Log::w(QStringLiteral(
            "WebviewLoader.load running as root: in-app pages run without the engine's sandbox"));
    }
    startPagesWithoutZygoteWhenUnsandboxed();
    QLibrary library(moduleFile());
    // Every symbol now: one the program lacks is a clear error here rather than a crash later.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    const auto install = reinterpret_cast<InstallEntry>(library.resolve(kInstallEntry));
    if (!install) {
        s.error = library.errorString();
        return s.error;
    }
    // The module stays for the rest of the run: the pages' classes live in it.
    if (!install())
        s.error = QStringLiteral("the in-app view module did not install");
    return s.error;
}

bool WebviewLoader::loaded()
{
    const LoaderState& s = loaderState();
    return s.tried && !s.error;
}

void WebviewLoader::setModuleFileForTest(const QString& path)
{
    loaderState().moduleFileForTest = path;
}

void WebviewLoader::resetForTest()
{
    loaderState() = LoaderState{};
}
