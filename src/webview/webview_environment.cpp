/*
 * Keeps the web runtime check and the shared web profile in one process-wide record that the
 * static methods read and write. makeSureEnvironmentCreated first waits for _init, which runs the
 * probe once, and then creates the profile unless one is already there. Pages count themselves in
 * with addRef and out with delRef; when the count falls to zero the profile is deleted, and the
 * next makeSureEnvironmentCreated builds a new one from the stored probe result.
 */
#include "webview/webview_environment.h"

#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <qcoro/qcorosignal.h>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QObject>
#include <QPointer>
#include <QWebEngineProfile>
#include <algorithm>

#include "foundation/path_utils.h"
#include "ui/webview_helper.h"

// Tells the callers that wait for the one-time initialisation that it has ended.
class WebviewInitSignal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void finished();
};

namespace {

// Takes the helper process as the sign that the engine can run: a path from the environment comes
// first, else Qt's own executables folder. An empty answer, for a missing or non-executable file,
// makes _init record the runtime as unavailable.
QCoro::Task<QString> installedWebEngineVersion()
{
    QString process = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (process.isEmpty())
        process =
            QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess");
    if (!QFileInfo(process).isExecutable())
        co_return QString();
    co_return QString::fromLatin1(qWebEngineChromiumVersion());
}

// One copy for the program, as the pages share one profile.
struct WebviewRuntime {
    WebViewInitStage stage = WebViewInitStage::notStarted;
    // Tells an initialisation that is still awaiting from one that ended unsupported, since stage
    // reads running in both cases.
    bool initInFlight = false;
    bool runtimeAvailable = false;
    // A QPointer, so it turns null if the profile is deleted elsewhere, and a new one is then
    // made.
    QPointer<QWebEngineProfile> environment;
    int refCount = 0;
    bool environmentDebug = false;
    WebviewEnvironment::RuntimeProbe probe;
    WebviewInitSignal* initSignal = nullptr;
};

WebviewRuntime& webviewRuntime()
{
    static WebviewRuntime runtime;
    return runtime;
}

WebviewInitSignal* webviewInitSignal()
{
    WebviewRuntime& r = webviewRuntime();
    if (!r.initSignal)
        r.initSignal = new WebviewInitSignal;  // lives for the run
    return r.initSignal;
}

}  // namespace

QCoro::Task<std::pair<bool, QString>> WebviewEnvironment::getSupported()
{
    co_return std::pair<bool, QString>{true, QString()};
}

QCoro::Task<QString> WebviewEnvironment::getNotInitedDesc()
{
    const auto [supported, reason] = co_await getSupported();
    co_return supported ? QStringLiteral("The in-app web view is not initialized.") : reason;
}

QCoro::Task<void> WebviewEnvironment::_init()
{
    WebviewRuntime& r = webviewRuntime();
    if (r.stage == WebViewInitStage::finished)
        co_return;
    // Pages opened together share the one initialisation: the later ones wait for it.
    if (r.initInFlight) {
        co_await qCoro(webviewInitSignal(), &WebviewInitSignal::finished);
        co_return;
    }
    if (r.stage == WebViewInitStage::running)
        co_return;  // not supported here: stays running for the rest of the run
    r.stage = WebViewInitStage::running;
    r.initInFlight = true;
    const auto [supported, reason] = co_await getSupported();
    if (supported) {
        const RuntimeProbe probe = r.probe ? r.probe : RuntimeProbe(installedWebEngineVersion);
        // The result is kept: once stage is finished, later calls return early without another
        // probe.
        r.runtimeAvailable = !(co_await probe()).isEmpty();
        r.stage = WebViewInitStage::finished;
    }
    r.initInFlight = false;
    Q_EMIT webviewInitSignal()->finished();
}

QCoro::Task<bool> WebviewEnvironment::makeSureEnvironmentCreated()
{
    co_await _init();
    WebviewRuntime& r = webviewRuntime();
    if (!r.runtimeAvailable)
        co_return false;
    if (!r.environment) {
        // The engine reads its command line once, when the first profile starts it: the inspector port
        // (loopback only) can be asked for only before that.
        if (r.environmentDebug && qEnvironmentVariableIsEmpty("QTWEBENGINE_REMOTE_DEBUGGING"))
            qputenv("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:9222");
        const QString dir = PathUtils::webviewCacheDir();
        // The storage name makes this an on-disk profile; one built without a name keeps its data
        // in memory.
        auto* profile = new QWebEngineProfile(QStringLiteral("webviewCache"));
        profile->setPersistentStoragePath(dir);
        profile->setCachePath(dir);
        r.environment = profile;
    }
    co_return r.environment != nullptr;
}

QCoro::Task<void> WebviewEnvironment::setWebViewEnvironmentDebug(bool flag)
{
    co_await _init();
    webviewRuntime().environmentDebug = flag;
}

void WebviewEnvironment::addRef()
{
    ++webviewRuntime().refCount;
}

QCoro::Task<void> WebviewEnvironment::delRef()
{
    WebviewRuntime& r = webviewRuntime();
    // With two pages open the count goes 2, 1, 0: the first call leaves the profile alone, the
    // second deletes it. The lower bound keeps a surplus call at 0. Qt requires a profile to
    // outlive its pages, so the last holder's page must be gone before this runs.
    r.refCount = std::max(0, r.refCount - 1);
    if (r.refCount == 0 && r.environment) {
        QWebEngineProfile* environment = r.environment;
        r.environment = nullptr;
        delete environment;
        WebviewHelper::lastPageClosed();
    }
    co_return;
}

WebViewInitStage WebviewEnvironment::initStage()
{
    return webviewRuntime().stage;
}

bool WebviewEnvironment::runtimeAvailable()
{
    return webviewRuntime().runtimeAvailable;
}

int WebviewEnvironment::refCount()
{
    return webviewRuntime().refCount;
}

QWebEngineProfile* WebviewEnvironment::webViewEnvironment()
{
    return webviewRuntime().environment;
}

void WebviewEnvironment::setRuntimeProbeForTest(RuntimeProbe probe)
{
    webviewRuntime().probe = std::move(probe);
}

void WebviewEnvironment::resetForTest()
{
    WebviewRuntime& r = webviewRuntime();
    delete r.environment.data();
    // The signal object is made once and kept across resets; the assignment below returns the
    // other fields, the probe included, to their defaults.
    WebviewInitSignal* initSignal = r.initSignal;
    r = WebviewRuntime{};
    r.initSignal = initSignal;
}

#include "webview_environment.moc"
