#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <utility>

class QWebEngineProfile;

enum class WebViewInitStage { notStarted, running, finished };

// The web environment every in-app page shares, one for the process: the one-time check of the web
// runtime, and one web profile (cookies, storage, cache in PathUtils::webviewCacheDir) created on first
// need and released when the last page that holds it lets go. The pages themselves are
// `InAppWebViewScreen`s.
class WebviewEnvironment {
public:
    // True when the shared profile exists afterwards. Callers await it before they push a page.
    static QCoro::Task<bool> makeSureEnvironmentCreated();
    // Applies to the next creation of the shared profile.
    static QCoro::Task<void> setWebViewEnvironmentDebug(bool flag);
    // A page holds the profile from its start to its end.
    static void addRef();
    static QCoro::Task<void> delRef();
    static QCoro::Task<std::pair<bool, QString>> getSupported();
    static QCoro::Task<QString> getNotInitedDesc();

    static WebViewInitStage initStage();
    static bool runtimeAvailable();
    static int refCount();
    static QWebEngineProfile* webViewEnvironment();
    // The system package that brings the web engine's helper process.
    static inline const QString kEnginePackage = QStringLiteral("libqt6webenginecore6-bin");

    // The web engine's version, or empty when its helper process is missing. Tests install their own.
    using RuntimeProbe = std::function<QCoro::Task<QString>()>;
    static void setRuntimeProbeForTest(RuntimeProbe probe);
    // Back to the start of a run; only while no page is open.
    static void resetForTest();

private:
    static QCoro::Task<void> _init();
};
