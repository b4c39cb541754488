#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <utility>

#include "ui/lasy_rendering_state.h"
#include "webview/webview_environment.h"

class ElidedLabel;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QWebEngineView;
class WebviewBridge;
class WebviewPage;

// A handler the page's script may call: the page's context, the page's current address, the
// argument the page was opened with, and the script's arguments. Its value goes back to the script.
using JavaScriptHandler = std::function<QCoro::Task<QJsonValue>(PageContext context, QString currentUrl,
                                                                QVariant argument, QJsonArray args)>;

struct InAppWebViewOptions {
    bool enableDebug = false;
    bool showGoBackGoForward = false;
    bool showOpenExternal = false;
    // The page gets `window.zelvin` and the handlers "close", "version" and `javaScriptHandlers`.
    bool setJSWindowObject = false;
    // A script address added to every loaded page; empty: none.
    QString injectJs;
    // In the order they are registered.
    QList<std::pair<QString, JavaScriptHandler>> javaScriptHandlers;
    QVariant javaScriptHandlerArgument;
};

// The in-app web page: its own title bar (back, title, page history, reload, open in the browser), a
// progress bar over the view while a page loads, and the view. The pages share one web environment
// (`WebviewEnvironment`), which each holds while it is open.
class InAppWebViewScreen : public LasyRenderingState {
    Q_OBJECT
public:
    InAppWebViewScreen(QString title, QString url, InAppWebViewOptions options = {});
    ~InAppWebViewScreen() override;

    // The route name of a page opened for `name` (the settings its route is pushed with).
    static QString routSettings(const QString& name);

    const QString& title() const { return title_; }
    const QString& url() const { return url_; }
    const QString& currentUrl() const { return currentUrl_; }
    double progress() const { return progress_; }
    WebviewPage* page() const { return page_; }
    WebviewBridge* bridge() const { return bridge_; }
    QWebEngineView* view() const { return view_; }

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    static QCoro::Task<void> createViewWhenReady(QPointer<InAppWebViewScreen> screen);
    void createView();
    void setJavaScriptHandler();
    void resetJavaScriptHandler();
    void setProgressPercent(int percent);
    void openExternal();
    void openDevTools();

    QString title_;
    QString url_;
    InAppWebViewOptions options_;
    bool settingsMade_ = false;
    QString currentUrl_;
    double progress_ = 0;
    QString notInitedDesc_;

    ElidedLabel* titleLabel_ = nullptr;
    QToolButton* webBack_ = nullptr;
    QToolButton* webForward_ = nullptr;
    QToolButton* reload_ = nullptr;
    QToolButton* openExternal_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QWidget* viewArea_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* missingText_ = nullptr;
    QPushButton* download_ = nullptr;
    QLabel* notInitedText_ = nullptr;
    QWebEngineView* view_ = nullptr;
    WebviewPage* page_ = nullptr;
    WebviewBridge* bridge_ = nullptr;
    QWebEngineView* devTools_ = nullptr;
};
