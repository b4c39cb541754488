/*
 * Carries out links that reach the program through its URL schemes. handle() parses the link and
 * picks the action by scheme and host: connection commands go to Biz at once, while installing a
 * profile and restoring a backup are awaited. An install reads the query, may fetch an ISP record,
 * opens the add form through addConfigBySubscriptionLink() and binds the ISP only after that
 * answered without error. A Result without a value means there is no error to tell. The seams, one
 * shared set, replace the outside calls in tests.
 */
#include "screens/profiles/scheme_handler.h"

#include <QRegularExpression>
#include <QVariant>

#include "foundation/uri.h"
#include "i18n/translations.h"
#include "online/isp_config_updater.h"
#include "online/notice_manager.h"
#include "screens/frame/biz.h"
#include "screens/profiles/backup_link_restore.h"
#include "screens/profiles/profiles_routes.h"
#include "stores/remote_config.h"
#include "stores/server_manager.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"
#include "ui/route_registry.h"

namespace {

const QString kSchemeZelvin = QStringLiteral("zelvin");
const QString kSchemeClash = QStringLiteral("clash");
const QString kSchemeSingbox = QStringLiteral("sing-box");

// The value of the first of `keys` that the query holds, decoded as a link value; none when no key is
// there.
std::optional<QString> schemeQueryValue(const Uri& link, const QString& key)
{
    std::optional<QString> value = link.queryValue(key);
    if (value)
        value = SchemeHandler::decodeValue(*value);
    return value;
}

bool backgroundOf(const Uri& link)
{
    // A missing parameter compares unequal and gives false, as does other spelling: "background=1"
    // or "background=True" does not count.
    return link.queryValue(QStringLiteral("background")) == QStringLiteral("true");
}

// What tests put in place of the fetch, the binding and the restore; empty for the real ones.
struct SchemeSeams {
    SchemeHandler::IspConfigSource ispConfigSource;
    SchemeHandler::BindIsp bindIsp;
    SchemeHandler::RestoreFromUrl restoreBackupFromUrl;
};

SchemeSeams& schemeSeams()
{
    // Built on first use and handed out by reference, so what a setter stores here is what the
    // later handler calls see.
    static SchemeSeams seams;
    return seams;
}

}  // namespace

const QStringList& SchemeHandler::schemes()
{
    static const QStringList all = {kSchemeZelvin, kSchemeClash, kSchemeSingbox};
    return all;
}

bool SchemeHandler::isLanSyncLink(const QString& text)
{
    return text.trimmed().startsWith(QLatin1String("zelvin://sync-"), Qt::CaseInsensitive);
}

QString SchemeHandler::decodeValue(const QString& value)
{
    static const QRegularExpression encodedLink(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*%3A"),
                                                QRegularExpression::CaseInsensitiveOption);
    if (!encodedLink.match(value).hasMatch())
        return value;
    // Text that cannot be decoded is passed on unchanged rather than dropped.
    return Uri::decode(value).value_or(value);
}

std::optional<bool> SchemeHandler::xhwidOf(const Uri& link)
{
    // The first key present decides, in this order, even when its value is not understood:
    // "x-hwid=maybe&hwid=1" gives none and never looks at hwid. The comparison is case-sensitive,
    // so "True" gives none as well.
    for (const char* key : {"x-hwid", "xhwid", "hwid"}) {
        const std::optional<QString> value = link.queryValue(QLatin1String(key));
        if (!value)
            continue;
        const QString text = *value;
        if (text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no"))
            return false;
        return std::nullopt;
    }
    return std::nullopt;
}

QCoro::Task<SchemeHandler::Result> SchemeHandler::handle(PageContext context, QString link)
{
    const std::optional<Uri> parsed = Uri::parse(link);
    if (!parsed || !parsed->hasScheme())
        co_return makeError(QStringLiteral("parse url failed: ") + link);
    const QString scheme = parsed->scheme();
    const QString host = parsed->host();
    if ((scheme == kSchemeClash && host == QLatin1String("install-config")) ||
        (scheme == kSchemeSingbox && host == QLatin1String("import-remote-profile")) ||
        (scheme == kSchemeZelvin && host == QLatin1String("install-config"))) {
        const Result installed = co_await _installConfig(context, *parsed);
        co_return installed;
    }
    if (scheme != kSchemeZelvin)
        co_return makeError(QStringLiteral("unsupport scheme: ") + scheme);
    if (host == QLatin1String("connect")) {
        Biz::homeConnect(QStringLiteral("scheme"), backgroundOf(*parsed));
        co_return std::nullopt;
    }
    if (host == QLatin1String("disconnect")) {
        Biz::homeDisconnect(QStringLiteral("scheme"), backgroundOf(*parsed));
        co_return std::nullopt;
    }
    if (host == QLatin1String("reconnect")) {
        Biz::homeReconnect(QStringLiteral("scheme"), backgroundOf(*parsed));
        co_return std::nullopt;
    }
    if (host == QLatin1String("restore-backup")) {
        const Result restored = co_await _restoreBackup(context, *parsed);
        co_return restored;
    }
    // Such a link has a host beginning with "sync-" and would otherwise end in the general error
    // for unknown actions; this test gives it a translated message instead.
    if (isLanSyncLink(link))
        co_return makeError(context.texts()->meta.syncLinkNotSupported());
    if (host == QLatin1String("tvos"))
        co_return makeError(QStringLiteral("unsupport scheme: ") + scheme);
    co_return makeError(QStringLiteral("unsupport action: ") + host);
}

QCoro::Task<SchemeHandler::Result> SchemeHandler::_installConfig(PageContext context, Uri link)
{
    // The window comes up before the link is checked, so it also shows for a link that is then
    // refused.
    Biz::showMainWindow();
    std::optional<QString> name = schemeQueryValue(link, QStringLiteral("name"));
    const std::optional<QString> url = schemeQueryValue(link, QStringLiteral("url"));
    std::optional<QString> ispId;
    std::optional<QString> ispUser;
    // The ISP parameters are read from the program's own scheme only; in a clash or sing-box link
    // they are ignored and no binding can follow.
    if (link.scheme() == kSchemeZelvin) {
        ispId = schemeQueryValue(link, QStringLiteral("isp-id"));
        ispUser = schemeQueryValue(link, QStringLiteral("isp-user"));
    }
    const std::optional<bool> xhwid = xhwidOf(link);
    // The fragment is kept as written; it is decoded once here.
    if (!name && link.hasFragment())
        name = Uri::decode(link.fragment()).value_or(link.fragment());
    // An explicit name has already won over the fragment here: "name=A" with "#B" gives A.
    if (!url || url->isEmpty())
        co_return makeError(QStringLiteral("url empty"));

    // An id is only followed while no ISP is bound; a failed fetch adds the profile without one.
    std::optional<RemoteISPConfig> ispConfig;
    if (ispId && !ispId->isEmpty() && RemoteISPConfigManager::getConfig().pid.isEmpty()) {
        const QString id = *ispId;
        ReturnResult<RemoteISPConfig> fetched;
        if (const IspConfigSource& source = schemeSeams().ispConfigSource) {
            QCoro::Task<ReturnResult<RemoteISPConfig>> task = source(id);
            fetched = co_await std::move(task);
        } else {
            fetched = co_await ZelvinUtils::getRemoteISPConfig(id);
        }
        // A record without a pid is treated like a failed fetch, because the pid is what marks an
        // ISP as bound in the test above.
        if (!fetched.error && fetched.data && !fetched.data->pid.isEmpty())
            ispConfig = *fetched.data;
    }
    // The fetch may have taken a while and the page may be gone. That ends the install quietly,
    // without an error.
    if (!context.mounted())
        co_return std::nullopt;

    const QString target = *url;
    const Result result =
        co_await addConfigBySubscriptionLink(context, target, name, ispUser, ispConfig, false, xhwid);
    // Binding before the add would leave the program bound to a provider whose profile never came.
    if (!result && ispConfig) {
        // A profile that was already stored answers without error too, so its ISP is bound as
        // well. The real binding is not awaited: it runs on by itself while the result is
        // returned.
        if (const BindIsp& bind = schemeSeams().bindIsp)
            bind(*ispConfig);
        else
            bindIspWithNotices(*ispConfig);
    }
    co_return result;
}

// The record is taken by value because the caller does not wait, and its own copy is gone before
// the binding ends.
QCoro::Task<void> SchemeHandler::bindIspWithNotices(RemoteISPConfig config)
{
    // The ISP's notice source reads the binding, so it follows once the record is in place.
    QCoro::Task<> bound = RemoteISPConfigManager::reset(std::move(config));
    co_await std::move(bound);
    QCoro::Task<> notices = NoticeManager::resetISP();
    co_await std::move(notices);
}

QCoro::Task<SchemeHandler::Result> SchemeHandler::addConfigBySubscriptionLink(
    PageContext context, QString url, std::optional<QString> name, std::optional<QString> ispUser,
    std::optional<RemoteISPConfig> ispConfig, bool autoAdd, std::optional<bool> xhwid)
{
    // This test precedes the one for an open add form, so a link to a stored profile is explained
    // even while a form is open.
    if (const auto stored = ServerManager::getGroupByUrlOrPath(url)) {
        // Said, and the list that holds it opened, so a second tap on a provider's button is not
        // mistaken for nothing happening.
        if (!context.mounted() || !context.navigator())
            co_return std::nullopt;
        const QString told = context.texts()->meta.profileExists() + QLatin1Char('\n') + stored->remark;
        auto alert = DialogUtils::showAlertDialog(context, told);
        co_await std::move(alert);
        // The navigator is asked for again because the page may have gone while the alert was
        // open. The list is pushed only if its route is registered and it is not on the stack yet,
        // which avoids a second copy.
        Navigator* navigator = context.navigator();
        if (context.mounted() && navigator && navigator->routeRegistry() &&
            navigator->routeRegistry()->contains(ProfilesRoutes::myProfilesScreen) &&
            !navigator->routeNames().contains(ProfilesRoutes::myProfilesScreen.name))
            navigator->push(ProfilesRoutes::myProfilesScreen);
        co_return std::nullopt;
    }
    // Only one add form may be open at a time. The counter is just read here; a second link is
    // refused, not queued.
    if (ProfilesRoutes::openAddProfileScreenCount >= 1)
        co_return makeError(QStringLiteral("addprofile request already exists"));
    if (!context.mounted() || !context.navigator())
        co_return std::nullopt;
    AddProfileByLinkArgs args;
    args.url = url;
    args.name = name;
    // The form gets the pid of the fetched record, not the id written in the link, so an id that
    // led to no record is not passed on.
    if (ispConfig)
        args.ispId = ispConfig->pid;
    args.ispUser = ispUser;
    args.autoAdd = autoAdd;
    args.xhwid = xhwid;
    auto pushed = context.navigator()->push(ProfilesRoutes::addProfileByLinkOrContentScreen, args);
    const std::optional<bool> added = co_await std::move(pushed);
    // A form closed without an answer gives none and compares unequal to true, so it counts as
    // cancelled just like false.
    if (added == true)
        co_return std::nullopt;
    co_return makeError(QStringLiteral("addprofile failed or canceled by user"));
}

QCoro::Task<SchemeHandler::Result> SchemeHandler::_restoreBackup(PageContext context, Uri link)
{
    Biz::showMainWindow();
    const std::optional<QString> url = schemeQueryValue(link, QStringLiteral("url"));
    if (!url || url->isEmpty())
        co_return makeError(QStringLiteral("decode query param url failed"));
    // Unlike an install, a restore whose page is gone reports an error.
    if (!context.mounted())
        co_return makeError(QStringLiteral("page unmounted"));
    const QString archiveUrl = *url;
    Result restored;
    // The replacement is used when one is set; an empty function means the real restore.
    if (const RestoreFromUrl& restore = schemeSeams().restoreBackupFromUrl) {
        QCoro::Task<Result> task = restore(context, archiveUrl);
        restored = co_await std::move(task);
    } else {
        restored = co_await BackupLinkRestore::restore(context, archiveUrl);
    }
    co_return restored;
}

void SchemeHandler::setIspConfigSourceForTest(IspConfigSource source)
{
    // Passing an empty function brings the real fetch back, since the seam is tested before each
    // use.
    schemeSeams().ispConfigSource = std::move(source);
}

void SchemeHandler::setBindIspForTest(BindIsp bind)
{
    schemeSeams().bindIsp = std::move(bind);
}

void SchemeHandler::setRestoreBackupFromUrlForTest(RestoreFromUrl restore)
{
    schemeSeams().restoreBackupFromUrl = std::move(restore);
}

void SchemeHandler::resetForTest()
{
    schemeSeams() = {};
    // The counter is cleared along with the seams; a value left over from an earlier test would
    // make the next add link fail as already requested.
    ProfilesRoutes::openAddProfileScreenCount = 0;
}
