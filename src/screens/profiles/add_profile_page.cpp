/*
 * Builds the rows of the add-profile page and carries out their taps. groups() puts the rows
 * together from the current stores and from the AddProfilePageState made by openingState(), which
 * the WARP row shares across redraws. Typed links, the clipboard and scanned codes meet in
 * addPagePushLink(), which opens the link form; a custom or WARP profile goes to ServerManager
 * directly. PageContext travels by value into the callbacks, and they check that it is still
 * mounted before they navigate or show something after a wait.
 */
#include "screens/profiles/add_profile_page.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include "foundation/app_flags.h"
#include "i18n/translations.h"
#include "screens/online/online_routes.h"
#include "screens/profiles/profiles_routes.h"
#include "screens/profiles/scheme_handler.h"
#include "settings_kit/group_screen.h"
#include "settings_kit/setting_rows.h"
#include "settings_kit/web_row.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"

namespace {

// Counted in QString units of UTF-16, so a character outside the basic plane, such as most emoji,
// counts as two.
constexpr int kAddPageMaxRemark = 32;

// Fills only pushOptions, so the row acts as one that runs onPush when tapped.
GroupItemOptions addPageRow(const QString& name, GroupCallback<> onPush)
{
    auto row = std::make_shared<GroupItemPushOptions>(name);
    row->onPush = std::move(onPush);
    return GroupItemOptions{.pushOptions = row};
}

// An empty url opens the form blank. The guard covers taps and waits that end after the page has
// gone.
void addPagePushLink(PageContext context, const QString& url)
{
    if (!context.mounted() || !context.navigator())
        return;
    AddProfileByLinkArgs args;
    args.url = url;
    context.navigator()->push(ProfilesRoutes::addProfileByLinkOrContentScreen, args);
}

}  // namespace

QString AddProfilePage::warpLinks()
{
    QStringList links;
    // The index only changes the name after the hash: the lines end in Warp_0 to Warp_4, with no
    // line break after the last.
    for (int i = 0; i < 5; ++i)
        links << QStringLiteral("warp://auto?ifp=8-15&ifps=40-100&ifpd=20-250#Warp_%1").arg(i);
    return links.join(QLatin1Char('\n'));
}

std::shared_ptr<AddProfilePageState> AddProfilePage::openingState()
{
    auto state = std::make_shared<AddProfilePageState>();
    // The configurations are copied, so a later change in the stores does not alter what this
    // opening of the page decides with.
    state->remote = RemoteConfigManager::getConfig();
    state->isp = RemoteISPConfigManager::getConfig();
    state->regionCode = SettingManager::getConfig().region_code;
    QStringList remarks;
    for (const auto& group : ServerManager::getConfig().items)
        remarks << group->remark;
    // Seeded with the remarks of the existing groups, so that generated names avoid those already
    // taken.
    state->names = TagGen(remarks);
    return state;
}

QCoro::Task<> AddProfilePage::show(PageContext context)
{
    if (!context.mounted() || !context.navigator())
        co_return;
    auto pushed = context.navigator()->push(ProfilesRoutes::addProfilePage);
    co_await std::move(pushed);
}

// Reads the stores directly and takes no page state, which lets a page without an
// AddProfilePageState use it too.
QList<GroupItemOptions> AddProfilePage::getOutlinkOptions(PageContext context)
{
    QList<GroupItemOptions> rows;
    const auto texts = context.texts();
    const RemoteConfig& remote = RemoteConfigManager::getConfig();
    const RemoteISPConfig& isp = RemoteISPConfigManager::getConfig();
    // An empty address adds no row, so the list can come out shorter or even empty.
    const auto add = [&](const QString& label, const QString& url, const QString& route, bool signedQuery,
                         bool openExternal) {
        if (url.isEmpty())
            return;
        rows << WebRow::make(context, label, url,
                             {.routeName = route, .signedQuery = signedQuery, .openExternal = openExternal});
    };
    // A bound ISP's own traffic page goes unsigned; the maker's gets the signed query.
    if (!isp.pid.isEmpty() && !isp.get_tranffic.isEmpty())
        add(texts->SettingsScreen.getTranffic(), isp.get_tranffic, QStringLiteral("SSS_getTranffic"), false,
            true);
    else
        add(texts->SettingsScreen.getTranffic(), remote.get_tranffic, QStringLiteral("SSS_getTranffic"), true,
            true);
    add(texts->SettingsScreen.tutorial(), remote.tutorial, QStringLiteral("SSS_tutorial"), true, false);
    add(texts->meta.faq(), remote.faq, QStringLiteral("SSS_faq"), true, false);
    add(texts->SettingsScreen.commonlyUsedRulesets(), remote.rulesets,
        QStringLiteral("SSS_commonlyUsedRulesets"), true, false);
    add(texts->meta.htmlTools(), remote.htmltools, QStringLiteral("SSS_htmlTools"), true, false);
    return rows;
}

QCoro::Task<QList<GroupItem>> AddProfilePage::groups(PageContext context,
                                                     std::shared_ptr<AddProfilePageState> state)
{
    QList<GroupItem> groups;
    const auto texts = context.texts();
    groups << GroupItem{.options = getOutlinkOptions(context)};

    const auto entry = state->remote.getProfileByRegionCode(state->regionCode);
    // With no ISP bound, a page for the region is enough. With one bound, its get_profile must be
    // set as well, otherwise the row is left out.
    if (entry && (state->isp.pid.isEmpty() || state->isp.get_profile)) {
        const QString title = texts->meta.getProfile();
        const QString url = entry->url;
        // Title and address are captured by value, because the tap comes long after this function
        // has returned and entry is gone.
        groups << GroupItem{.options = {addPageRow(title, [context, title, url] {
                                return onTapGetProfile(context, title, url);
                            })}};
    }

    GroupItem adds;
    // GroupCallbacks::now wraps a plain function for a row whose callback is otherwise a
    // coroutine.
    adds.options << addPageRow(texts->meta.profileAddUrlOrContent(),
                               GroupCallbacks::now([context] { addPagePushLink(context, QString()); }));
    adds.options << addPageRow(texts->meta.importFromClipboard(),
                               [context] { return onTapClipboard(context); });
    adds.options << addPageRow(
        texts->meta.profileImport(), GroupCallbacks::now([context] {
            if (context.mounted() && context.navigator())
                context.navigator()->push(ProfilesRoutes::addProfileByImportFromFileScreen);
        }));
    adds.options << addPageRow(texts->meta.qrcodeScan(), [context] { return onTapQrcode(context); });
    adds.options << addPageRow(texts->meta.custom(), [context] { return onTapCustom(context); });
    // Read afresh here, while the Get Profile row uses the region from the opening. It is
    // lower-cased because the lookup is exact: US is searched as us, so nowarp has to hold
    // lower-case codes.
    const QString region = SettingManager::getConfig().region_code.toLower();
    if (!RemoteConfigManager::getConfig().nowarp.contains(region))
        adds.options << addPageRow(QStringLiteral("WARP"),
                                   [context, state] { return onTapWarp(context, state); });
    groups << adds;

    groups << GroupItem{.options = {addPageRow(texts->meta.backupAndSync(), GroupCallbacks::now([context] {
                                                   if (context.mounted() && context.navigator())
                                                       context.navigator()->push(OnlineRoutes::backupAndSync);
                                               }))}};
    co_return groups;
}

QCoro::Task<> AddProfilePage::onTapGetProfile(PageContext context, QString title, QString url)
{
    // Strict parsing still accepts a relative address such as profiles/start, hence the separate
    // test for a scheme. A bad address is dropped without a message.
    if (!QUrl(url, QUrl::StrictMode).isValid() || QUrl(url).scheme().isEmpty())
        co_return;
    const WebRowOptions options{.routeName = QStringLiteral("get_profile"),
                                .signedQuery = RemoteConfig::isSelfHost(url),
                                .inApp = true};
    auto opened = WebRow::open(context, url, title, options);
    co_await std::move(opened);
}

// The text is passed on as it stands, untrimmed and unparsed; the link form deals with it. An
// empty clipboard does nothing.
QCoro::Task<> AddProfilePage::onTapClipboard(PageContext context)
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    if (!context.mounted() || text.isEmpty())
        co_return;
    addPagePushLink(context, text);
}

QCoro::Task<> AddProfilePage::onTapQrcode(PageContext context)
{
    if (!context.mounted() || !context.navigator())
        co_return;
    auto scanned = context.navigator()->push(ProfilesRoutes::addProfileByScanQrcodeScanScreen);
    const std::optional<QString> text = co_await std::move(scanned);
    // Leaving the scan screen without saving gives no text, and the tap then ends quietly.
    if (!text || text->isEmpty() || !context.mounted())
        co_return;
    // A LAN sync link is turned away here, before the link form would receive it as a profile
    // address.
    if (SchemeHandler::isLanSyncLink(*text)) {
        auto refused = DialogUtils::showAlertDialog(context, context.texts()->meta.syncLinkNotSupported());
        co_await std::move(refused);
        co_return;
    }
    addPagePushLink(context, *text);
}

QCoro::Task<> AddProfilePage::onTapCustom(PageContext context)
{
    const auto texts = context.texts();
    TextInputOptions options;
    // The dialog stays open on a refused name; the refusal is said in an alert over it.
    options.validator = [context, texts](const QString& typed) {
        const QString remark = typed.trimmed();
        QString refusal;
        if (remark.isEmpty())
            refusal = texts->meta.remarkCannotEmpty();
        else if (remark.size() > kAddPageMaxRemark)
            refusal = texts->meta.remarkTooLong();
        else if (ServerManager::hasGroupByRemark(remark))
            refusal = texts->meta.remarkExist();
        if (!refusal.isEmpty())
            DialogUtils::showAlertDialog(context, refusal);
        return refusal.isEmpty();
    };
    auto input = DialogUtils::showTextInputDialog(context, texts->meta.custom(), QString(), options);
    const std::optional<QString> typed = co_await std::move(input);
    if (!typed || !context.mounted())
        co_return;
    // The dialog returns the text as typed, so it is trimmed again to store the very name the
    // validator accepted.
    ServerManager::addLocalCustomConfig(typed->trimmed());
}

// Adds the generated links as one profile behind a loading dialog, then reports success or failure
// once that dialog is gone.
QCoro::Task<> AddProfilePage::onTapWarp(PageContext context, std::shared_ptr<AddProfilePageState> state)
{
    const auto texts = context.texts();
    DialogUtils::showLoadingDialog(context, QString());
    ProfileAddOptions options;
    // The generator belongs to the open page, so a second tap gets a new name even though the page
    // was not reopened.
    options.remark = state->names.gen(QStringLiteral("WARP"));
    options.source = warpLinks();
    options.type = SubscriptionLinkType::v2ray;
    options.userAgentAppend = true;
    // The add does not reload by itself; the reload is flagged below once the profile is really
    // there.
    options.reloadAfterProfileUpdate = false;
    auto added = ServerManager::addRemoteConfig(options);
    const std::optional<ReturnResultError> error = co_await std::move(added);
    // Flagged before the mounted check, because the profile exists even if the page was closed
    // while it was being added.
    if (!error)
        SettingChange::flag(SettingEffect::reload);
    if (!context.mounted())
        co_return;
    // Takes down the loading dialog. This has to come before the alert, or the pop would close the
    // alert instead.
    if (context.navigator())
        context.navigator()->pop();
    if (!error) {
        auto alert = DialogUtils::showAlertDialog(context, texts->meta.profileAddWrapSuccess());
        co_await std::move(alert);
    } else {
        // What to do first; the service's own words stay one tap away for a report.
        AlertOptions options{.showCopy = true, .showFAQ = true, .withVersion = true};
        options.details = error->message;
        auto alert = DialogUtils::showAlertDialog(context, texts->meta.warpAddFailed(), options);
        co_await std::move(alert);
    }
}
