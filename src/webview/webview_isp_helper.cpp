/*
 * Answers the script calls of the ISP bind page. ispPrepare and ispInstallConfig go through
 * answerFromBindPage, which checks the page's address, runs the step and shows a non-empty answer
 * to the user before handing it back; ispInfo does the same address check but shows no alert. The
 * calls of one page share a configuration through the handler argument: ispPrepare fills it, and
 * the other two answer "IspPrepare not ready" while its pid is empty. Whether the ISP is bound
 * after preparing or after installing depends on isp_bind_need_connect.
 */
#include "webview/webview_isp_helper.h"

#include <QUrl>
#include <nlohmann/json.hpp>

#include "i18n/translations.h"
#include "online/isp_config_updater.h"
#include "online/notice_manager.h"
#include "screens/profiles/scheme_handler.h"
#include "stores/remote_config.h"
#include "ui/dialog_utils.h"

namespace {

// The variant holds a shared pointer, so what one call writes the next call sees. An argument
// without one gives an empty configuration for this call alone, which spares the callers a null
// check and reads as not prepared.
PreparedIspConfig preparedOf(const QVariant& argument)
{
    PreparedIspConfig prepared = argument.value<PreparedIspConfig>();
    return prepared ? prepared : std::make_shared<RemoteISPConfig>();
}

// Takes the configuration by value because the callers do not await it: the copy belongs to the
// coroutine and stays valid after the page and its shared configuration are gone.
QCoro::Task<> bindIsp(RemoteISPConfig config)
{
    co_await RemoteISPConfigManager::reset(std::move(config));
    co_await NoticeManager::resetISP();
}

// The answer goes back to the page once the user closed the alert that shows it.
QCoro::Task<QJsonValue> answerShown(PageContext context, QString answer)
{
    if (!answer.isEmpty() && context.mounted()) {
        QCoro::Task<void> alert = DialogUtils::showAlertDialog(context, answer);
        co_await std::move(alert);
    }
    co_return QJsonValue(answer);
}

// Runs the checks and the fetch first and writes to the shared configuration last, so a failed
// call leaves an earlier prepared ISP as it was.
QCoro::Task<QString> prepare(PageContext context, PreparedIspConfig prepared, QJsonArray args)
{
    if (args.size() != 1)
        co_return QStringLiteral("arguments length != 1");
    if (!args.at(0).isString())
        co_return QStringLiteral("ISP id is not a text");
    const QString id = args.at(0).toString();
    if (id.isEmpty())
        co_return QStringLiteral("ISP id is empty");
    const ReturnResult<RemoteISPConfig> fetched = co_await ZelvinUtils::getRemoteISPConfig(id);
    if (fetched.error || !fetched.data)
        co_return fetched.error ? fetched.error->message : QStringLiteral("ISP id invalid or expired");
    const RemoteISPConfig& isp = *fetched.data;
    if (isp.pid.isEmpty()) {
        // The translated text is reached through the context, which may have gone during the
        // fetch; the fixed English text is used then.
        if (!context.mounted())
            co_return QStringLiteral("ISP id invalid or expired");
        co_return context.texts()->isp.invalidOrExpired();
    }
    if (isp.pid != id)
        co_return QStringLiteral("ISP id not match");
    if (isp.home.isEmpty())
        co_return QStringLiteral("ISP home is empty");
    // Copied field by field into the existing object, as a new pointer would not reach the page's
    // other calls.
    prepared->pid = isp.pid;
    prepared->name = isp.name;
    prepared->home = isp.home;
    prepared->connect = isp.connect;
    prepared->faq = isp.faq;
    prepared->customer_service = isp.customer_service;
    prepared->follow = isp.follow;
    prepared->notice = isp.notice;
    prepared->notice_update_interval = isp.notice_update_interval;
    prepared->panel_system = isp.panel_system;
    if (!RemoteConfigManager::getConfig().isp_bind_need_connect)
        bindIsp(*prepared);
    co_return QString();
}

QCoro::Task<QString> installConfig(PageContext context, PreparedIspConfig prepared, QJsonArray args)
{
    if (args.size() != 4)
        co_return QStringLiteral("arguments length != 4");
    // A non-empty pid is the mark that ispPrepare succeeded on this page.
    if (prepared->pid.isEmpty())
        co_return QStringLiteral("IspPrepare not ready");
    for (const QJsonValue& arg : args)
        if (!arg.isString())
            co_return QStringLiteral("arguments must be texts");
    const QString id = args.at(0).toString();
    const QString user = args.at(1).toString();
    const QString url = args.at(2).toString();
    QString name = args.at(3).toString();
    // The script passes id, user, address and name in that order. An empty id skips this
    // comparison, and an empty name falls back to the prepared ISP's.
    if (!id.isEmpty() && id != prepared->pid)
        co_return QStringLiteral("ISP id not match");
    if (name.isEmpty())
        name = prepared->name;
    // A copy, since another ispPrepare call on this page can rewrite the shared object while the
    // add is awaited.
    const RemoteISPConfig snapshot = *prepared;
    QCoro::Task<SchemeHandler::Result> add =
        SchemeHandler::addConfigBySubscriptionLink(context, url, name, user, snapshot, true, false);
    const SchemeHandler::Result error = co_await std::move(add);
    if (error)
        co_return error->message;
    // The counterpart of the test in prepare: with the setting on, binding waits until the
    // subscription was added without error.
    if (RemoteConfigManager::getConfig().isp_bind_need_connect)
        bindIsp(*prepared);
    co_return QString();
}

using BindStep = QCoro::Task<QString> (*)(PageContext, PreparedIspConfig, QJsonArray);

// A refused caller gets no alert: the page is not ours to talk to.
QCoro::Task<QJsonValue> answerFromBindPage(BindStep step, PageContext context, QString currentUrl,
                                           QVariant argument, QJsonArray args)
{
    if (!WebviewISPHelper::isBindPage(currentUrl))
        co_return QJsonValue(WebviewISPHelper::kRefused);
    QCoro::Task<QString> work = step(context, preparedOf(argument), std::move(args));
    const QString answer = co_await std::move(work);
    QCoro::Task<QJsonValue> shown = answerShown(context, answer);
    co_return co_await std::move(shown);
}

}  // namespace

QList<std::pair<QString, JavaScriptHandler>> WebviewISPHelper::getJavaScriptHandlers()
{
    return {{QStringLiteral("ispPrepare"), &WebviewISPHelper::ispPrepare},
            {QStringLiteral("ispInstallConfig"), &WebviewISPHelper::ispInstallConfig},
            {QStringLiteral("ispInfo"), &WebviewISPHelper::ispInfo}};
}

QVariant WebviewISPHelper::newHandlerArgument()
{
    return QVariant::fromValue(std::make_shared<RemoteISPConfig>());
}

bool WebviewISPHelper::isBindPage(const QString& pageUrl)
{
    // "a/../b" and "a/./b" name the page they lead to; encoded slashes stay encoded, so "%2F" never
    // passes for a folder.
    const QUrl page = QUrl(pageUrl, QUrl::StrictMode).adjusted(QUrl::NormalizePathSegments);
    const QUrl bind =
        QUrl(RemoteConfigManager::getConfig().dravik, QUrl::StrictMode).adjusted(QUrl::NormalizePathSegments);
    const QString scheme = page.scheme().toLower();
    const bool secure =
        scheme == QLatin1String("https") || (allowPlainHttp_ && scheme == QLatin1String("http"));
    if (!page.isValid() || !bind.isValid() || !secure || scheme != bind.scheme().toLower())
        return false;
    // A missing port counts as the scheme's default, so an https address without a port equals one
    // that names 443.
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    if (page.port(defaultPort) != bind.port(defaultPort))
        return false;
    // The bind page itself or a page below it; "/isp/bind" does not cover "/isp/binder".
    const QString bindPath = bind.path(QUrl::FullyEncoded);
    const QString pagePath = page.path(QUrl::FullyEncoded);
    // With the bind path "/isp/bind" (9 characters), "/isp/bind/x" has a slash at index 9 and
    // passes, while "/isp/binder" has an "e" there and fails. The index is in range, because a
    // path that starts with the bind path and differs from it is longer.
    const bool below = pagePath == bindPath ||
                       (pagePath.startsWith(bindPath) && (bindPath.endsWith(QLatin1Char('/')) ||
                                                          pagePath.at(bindPath.size()) == QLatin1Char('/')));
    if (!below)
        return false;
    const QString host = page.host().toLower();
    return !host.isEmpty() && host == bind.host().toLower() && RemoteConfig::isSelfHost(pageUrl);
}

void WebviewISPHelper::setAllowPlainHttpForTest(bool allow)
{
    allowPlainHttp_ = allow;
}

void WebviewISPHelper::resetForTest()
{
    allowPlainHttp_ = false;
}

QCoro::Task<QJsonValue> WebviewISPHelper::ispPrepare(PageContext context, QString currentUrl,
                                                     QVariant argument, QJsonArray args)
{
    return answerFromBindPage(&prepare, context, currentUrl, argument, std::move(args));
}

QCoro::Task<QJsonValue> WebviewISPHelper::ispInstallConfig(PageContext context, QString currentUrl,
                                                           QVariant argument, QJsonArray args)
{
    return answerFromBindPage(&installConfig, context, currentUrl, argument, std::move(args));
}

QCoro::Task<QJsonValue> WebviewISPHelper::ispInfo(PageContext, QString currentUrl, QVariant argument,
                                                  QJsonArray)
{
    if (!isBindPage(currentUrl))
        co_return QJsonValue(kRefused);
    const PreparedIspConfig prepared = preparedOf(argument);
    if (prepared->pid.isEmpty())
        co_return QJsonValue(QStringLiteral("IspPrepare not ready"));
    // Unlike the other two handlers, success answers with content: the prepared configuration as
    // JSON text.
    co_return QJsonValue(JsonUtils::dumpText(prepared->toJson(), -1));
}
