#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonArray>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <functional>

// What the in-app page does with a navigation to an address.
enum class WebviewNavigation {
    allow,           // the view loads it
    openExternally,  // the system's handler gets it; the page stays where it is
    refuse,          // nothing happens
};

// The in-app page's rules for what a web page may do: which addresses it may navigate to, which
// origins may use the clipboard and the program's handlers, and which device permissions it gets
// (none).
class WebviewPolicy {
public:
    // Web, data and the browser's own schemes load in the view. A few schemes of other programs (mail,
    // telephone, messages) go to the system's handler; the program's own schemes never do, so a page
    // cannot trigger an import or a restore; every other scheme is refused.
    static WebviewNavigation navigation(const QUrl& url);

    // The origin the page was opened with, or one of the maker's own hosts.
    static bool trustedOrigin(const QUrl& url, const QUrl& initialUrl);
};

// The object the page's script reaches over the web channel. A call names a handler and carries the
// token only the page's own alias script knows; it is answered by the reply signal with the same id.
// A call with a wrong token, or made while the page shows an address of an untrusted origin, is
// refused and runs nothing.
class WebviewBridge : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<QJsonValue>(QJsonArray args)>;
    // Whether the page's current address may call handlers.
    using OriginCheck = std::function<bool()>;

    WebviewBridge(QString token, OriginCheck originCheck, QObject* parent = nullptr);

    void setHandler(const QString& name, Handler handler);
    void removeHandler(const QString& name);
    QStringList handlerNames() const { return handlers_.keys(); }
    int refusedCalls() const { return refused_; }

    Q_INVOKABLE void call(const QString& token, int callId, const QString& name, const QJsonArray& args);

Q_SIGNALS:
    // The value goes as a variant: the channel hands variants to the page as their JSON form.
    void reply(int callId, const QVariant& value, const QString& error);

private:
    QString token_;
    OriginCheck originCheck_;
    QMap<QString, Handler> handlers_;
    int refused_ = 0;
};

// The in-app page's web page: applies `WebviewPolicy` to navigations, permission requests and the
// clipboard, and keeps the page's console to itself.
class WebviewPage : public QWebEnginePage {
    Q_OBJECT
public:
    WebviewPage(QWebEngineProfile* profile, QUrl initialUrl, QObject* parent = nullptr);

    const QUrl& initialUrl() const { return initialUrl_; }
    int deniedPermissions() const { return denied_; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    void followOrigin(const QUrl& url);

    QUrl initialUrl_;
    int denied_ = 0;
};
