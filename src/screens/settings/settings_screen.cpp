/*
 * Builds the main settings page as a list of cards and rebuilds the whole list from the stores at
 * each render. The card builders read the settings, the remote configuration and the provider, and
 * give each row a callback. A tap changes a value in memory or opens another page, and a following
 * setState brings control back to render, which draws the new values. Callbacks hold the screen
 * through a QPointer, since they can run after it has gone. Edits to settings stay in memory until
 * dispose commits them in one save.
 */
#include "screens/settings/settings_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVBoxLayout>
#include <memory>

#include "core/vpn_service.h"
#include "foundation/app_platform.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "i18n/app_locale.h"
#include "i18n/translations.h"
#include "online/auto_update_manager.h"
#include "online/notice_manager.h"
#include "platform/accessibility_utils.h"
#include "screens/frame/biz.h"
#include "screens/online/online_routes.h"
#include "screens/options/options_routes.h"
#include "screens/profiles/add_profile_page.h"
#include "screens/profiles/profiles_routes.h"
#include "screens/settings/settings_pages.h"
#include "screens/settings/settings_routes.h"
#include "settings_kit/group_item_creator.h"
#include "stores/isp_config.h"
#include "stores/remote_config.h"
#include "stores/server_config.h"
#include "stores/server_manager.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/themes.h"

namespace {

// Used for three of the scroll area's four margins; the second is 0.
constexpr int kSettingsInset = 12;

// Returns a reference to the one live settings object, not a copy, so a value staged while the
// page is being built is seen by the rows built after it.
const SettingConfig& settings()
{
    return SettingManager::getConfig();
}

// The options sit behind a shared pointer, so a caller can still set the text, tips or red dot on
// the row it gets back. `width` is a fraction: 0.3 unless the caller asks for another share, such
// as 0.4.
GroupItemOptions pushRow(const QString& name, GroupCallback<> onPush, double width = 0.3)
{
    auto options = std::make_shared<GroupItemPushOptions>(name);
    options->textWidthPercent = width;
    options->onPush = std::move(onPush);
    return {.pushOptions = options};
}

// For switches whose state is kept outside the setting fields, such as launch at startup. Rows
// bound to a field use SettingRows::toggle, which also stages the edit.
GroupItemOptions switchRow(const QString& name, bool value, std::function<void(bool)> onSwitch,
                           std::optional<QString> tips = {})
{
    GroupItemOptions row =
        GroupItemShapes::toggle(name, value, GroupCallbacks::now<bool>(std::move(onSwitch)));
    row.switchOptions->tips = std::move(tips);
    return row;
}

// Gives three lines, one per port, with no line break after the last. The same number fills both
// places of the translated text: with mixed_port at 2000, sp and hp are both 2000 in the first
// line.
QString portSummary(const Translations& texts)
{
    const SettingConfigItemProxy& proxy = settings().proxy;
    const auto line = [&texts](const QString& name, int port) {
        return name + QLatin1Char(':') +
               texts.SettingsScreen.allowOtherHostsConnectTips({.sp = port, .hp = port});
    };
    return QStringList{line(texts.SettingsScreen.portSettingRule(), proxy.mixed_port),
                       line(texts.SettingsScreen.portSettingProxyAll(), proxy.mixed_forword_port),
                       line(texts.SettingsScreen.portSettingDirectAll(), proxy.mixed_direct_port)}
        .join(QLatin1Char('\n'));
}

// A settings file without a language yet shows the language in use.
QString languageName(const QString& tag, AppLocale current)
{
    // A tag that matches no known locale is treated like a missing one: the lookup gives an empty
    // optional and value_or falls back to `current`.
    return ownName(appLocaleFromLanguageTag(tag).value_or(current));
}

}  // namespace

SettingsScreen::SettingsScreen()
{
    setObjectName(QStringLiteral("SettingsScreen"));
}

// Builds the fixed frame once; render later changes the header's title and the groups in page_,
// and leaves these widgets in place. The header has to exist before the stack that takes it.
void SettingsScreen::setupUi()
{
    header_ = new PageHeader(this);
    QVBoxLayout* layout = PageBody::stack(this, header_);
    // The scroll bar stays visible even for a short page, so the width left for the cards does not
    // jump when rows come or go, as they do when novice mode is switched.
    scroll_ = new PageBody(
        this, QStringLiteral("settingsScroll"),
        {.margins = {kSettingsInset, 0, kSettingsInset, kSettingsInset}, .vertical = Qt::ScrollBarAlwaysOn});
    page_ = new GroupPageView(scroll_->content());
    page_->setObjectName(QStringLiteral("settingsCards"));
    scroll_->column()->addWidget(page_);
    scroll_->end();
    // The stretch of 1 gives the scroll area the height that the header leaves over.
    layout->addWidget(scroll_, 1);
}

void SettingsScreen::initState()
{
    // The listeners capture this weak pointer instead of `this`, so an event that comes after the
    // screen is destroyed finds null and does nothing.
    const QPointer<SettingsScreen> self = this;
    // A plain redraw is enough for a notice event, because noticeCard asks NoticeManager for the
    // unread state each time it is built.
    listen(NoticeManager::onEventCheck(), [self] {
        if (self && self->mounted())
            self->setState();
    });
    listen(AutoUpdateManager::onEventCheck(), [self] {
        if (self && self->mounted())
            refreshInstaller(self);
    });
    // Also run once at the start, so the page does not have to wait for an update event to learn
    // about the installer.
    refreshInstaller(self);
}

// Runs at each setState. The cards are built completely before page_ receives them, so an
// exception from a builder cannot leave half a list on the page.
void SettingsScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->meta.setting());
    QString failure;
    try {
        page_->setGroups(getGroupOptions());
        return;
    } catch (const std::exception& error) {
        // The message is copied out because `error` does not outlive the catch block, while the
        // log and the dialog below it still need the text.
        failure = QString::fromUtf8(error.what());
    }
    // After a failure the page is emptied, so that rows from the previous render do not stay on
    // show with old values.
    page_->setGroups({});
    Log::w(QStringLiteral("SettingsScreen.getGroupOptions exception ") + failure);
    DialogUtils::showAlertDialog(context(), failure,
                                 {.showCopy = true, .showFAQ = true, .withVersion = true});
}

void SettingsScreen::dispose()
{
    // The one save of every change made here and on the pages opened from here.
    SettingChange::commit(SettingEffect::nothing);
}

// Not a coroutine itself: it hands back the task from Biz, so the caller awaits that one directly
// and gets its result.
QCoro::Task<bool> SettingsScreen::startVPN()
{
    return Biz::startOrRestartIfDirtyVPN(context(), QStringLiteral("SettingsScreen"));
}

// What the rows of the page do when tapped. Each action holds the screen weakly: a row may outlive it
// for a moment while the page goes.
struct SettingsScreen::RowActions {
    // The methods below capture a copy of this pointer, not the RowActions object. That object is
    // a local of getGroupOptions and is gone by the time a row is tapped.
    QPointer<SettingsScreen> self;

    // Draws the page again with what the stores hold now.
    std::function<void()> redraw() const
    {
        // Both tests are needed: the pointer is null once the object is destroyed, and mounted()
        // is asked of a screen that still exists but may no longer be in use.
        return [self = self] {
            if (self && self->mounted())
                self->setState();
        };
    }
    // A switch's callback: `assign` takes the new value, then the page draws again.
    std::function<void(bool)> setting(std::function<void(bool)> assign) const
    {
        // The order matters: the redraw reads the value back from where it is kept, so a redraw
        // before `assign` would show the switch in its old position.
        return [assign = std::move(assign), redraw = redraw()](bool on) {
            assign(on);
            redraw();
        };
    }
    // How a row bound to a setting stages its edit: then the page draws again.
    SettingRowLook look(std::optional<QString> tips = {}) const
    {
        return {.tips = std::move(tips), .redraw = redraw()};
    }
    // Pushes the route and draws the page again when it closes.
    GroupCallback<> open(const TypedRoute<>& route) const
    {
        // The route is captured by value, so the callback does not depend on the reference passed
        // in.
        return GroupCallbacks::now([self = self, route] { pushAndRedraw(self, route); });
    }
    // Pushes the route and does nothing more when that page closes; the rows keep what they showed
    // until something else redraws the page.
    GroupCallback<> openWithoutRedraw(const TypedRoute<>& route) const
    {
        return GroupCallbacks::now([self = self, route] {
            if (self && self->navigator())
                self->navigator()->push(route);
        });
    }
    // The strings are taken and captured by value, so a tap opens the address the row was built
    // with, even if the configuration it came from has been replaced since.
    GroupCallback<> web(QString url, QString id, QString title) const
    {
        return GroupCallbacks::now([self = self, url, id, title] { openWeb(self, url, id, title); });
    }
    // A page of its own that redraws this one when it closes.
    GroupCallback<> subPage(std::function<QCoro::Task<void>(PageContext)> page) const
    {
        // Takes a function with the page context as its one argument, so handlers such as
        // SettingsPages::onTapWarp fit as they are. A handler that also wants `redraw` needs a
        // lambda around it, as in testSettingsCard.
        return GroupCallbacks::now([self = self, page] { openSubPage(self, page); });
    }
    // The text as a QR code; `onOpen` runs in place of opening it as a link.
    GroupCallback<> qrcode(QString content, std::function<QCoro::Task<void>()> onOpen = {}) const
    {
        return GroupCallbacks::now([self = self, content, onOpen] {
            if (self && self->navigator())
                self->navigator()->push(
                    SettingsRoutes::qrcodeScreen,
                    QrcodeScreenArgs{.title = QString(), .content = content, .onOpen = onOpen});
        });
    }
};

// The order of the calls is the order of the cards. Some builders give an empty card in novice
// mode, and aboutCards gives a list whose entries are all appended.
QList<GroupItem> SettingsScreen::getGroupOptions()
{
    const RowActions act{this};
    QList<GroupItem> groups;
    groups << noviceCard(act);
    groups << providerCard();
    groups << GroupItem{.options = AddProfilePage::getOutlinkOptions(context())};
    groups << noticeCard(act);
    groups << toolsCard(act);
    groups << testSettingsCard(act);
    groups << profilesCard(act);
    groups << networkCard(act);
    groups << GroupItem{.options = {pushRow(QStringLiteral("WARP"), act.subPage(&SettingsPages::onTapWarp))}};
    groups << GroupItem{.options = {pushRow(context().texts()->meta.backupAndSync(),
                                            act.openWithoutRedraw(OnlineRoutes::backupAndSync))}};
    groups << connectionCard(act);
    groups << systemCard(act);
    groups << appearanceCard(act);
    groups << resetCard();
    groups << aboutCards(act);
    return groups;
}

// This switch reshapes the page: its redraw runs the other builders again, and toolsCard,
// testSettingsCard and networkCard read the novice setting to decide which rows to give.
GroupItem SettingsScreen::noviceCard(const RowActions& act)
{
    return GroupItem{.options = {SettingRows::toggle(context().texts()->meta.novice(), SettingFields::novice,
                                                     act.look())}};
}

GroupItem SettingsScreen::noticeCard(const RowActions& act)
{
    const auto texts = context().texts();
    const QPointer<SettingsScreen> self = act.self;
    GroupItem card;
    GroupItemOptions notice =
        pushRow(texts->meta.notice(), GroupCallbacks::now([self] { onTapNotice(self); }));
    // The unread state is taken as it is at this render; the listener set in initState redraws the
    // page when the notices change.
    notice.pushOptions->reddot = NoticeManager::hasUnread();
    card.options << notice;
    const AutoUpdateCheckVersion& update = AutoUpdateManager::versionCheck();
    // Without a newer version the card has the notice row alone. With one, a second row is added
    // that carries a red dot whatever the installer's state.
    if (update.new_version) {
        GroupItemOptions version = pushRow(texts->SettingsScreen.hasNewVersion({.p = update.version}),
                                           GroupCallbacks::now([self] { onTapNewVersion(self); }));
        // A copy of the theme's colour, so halving its opacity below dims this dot and leaves the
        // theme as it is.
        QColor dot = context().theme().danger;
        // A downloaded installer is ready to run; otherwise the row only leads to the download page.
        if (!installerReady_)
            dot.setAlphaF(0.5);
        version.pushOptions->reddot = true;
        version.pushOptions->reddotColor = dot;
        card.options << version;
    }
    return card;
}

GroupItem SettingsScreen::toolsCard(const RowActions& act)
{
    GroupItem card;
    // An empty card is returned instead of none, so getGroupOptions can append the result without
    // a test.
    if (settings().novice)
        return card;
    const auto texts = context().texts();
    const SettingConfig& config = settings();
    const RemoteConfig& remote = RemoteConfigManager::getConfig();
    const QPointer<SettingsScreen> self = act.self;
    card.options << pushRow(texts->SettingsScreen.htmlBoard(),
                            GroupCallbacks::now([self] { openHtmlBoard(self); }));
    card.options << pushRow(
        texts->SettingsScreen.speedTest(),
        act.web(config.speed_test, QStringLiteral("SSS_speedTest"), texts->SettingsScreen.speedTest()));
    // The two leak tests depend on the remote configuration: an empty address leaves the row out,
    // so no row leads nowhere.
    if (!remote.dns_leak_detection.isEmpty())
        card.options << pushRow(texts->SettingsScreen.dnsLeakDetection(),
                                act.web(remote.dns_leak_detection, QStringLiteral("SSS_dnsLeakDetection"),
                                        texts->SettingsScreen.dnsLeakDetection()));
    if (!remote.proxy_leak_detection.isEmpty())
        card.options << pushRow(texts->SettingsScreen.proxyLeakDetection(),
                                act.web(remote.proxy_leak_detection, QStringLiteral("SSS_proxyLeakDetection"),
                                        texts->SettingsScreen.proxyLeakDetection()));
    card.options << pushRow(texts->meta.textToQrcode(),
                            act.openWithoutRedraw(SettingsRoutes::textToQrCodeScreen));
    // The condition hides the row, not the page: the route itself is registered on other platforms
    // too.
    if (AppPlatform::kWindowsFacilities)
        card.options << pushRow(texts->meta.uwpExemption(),
                                act.openWithoutRedraw(SettingsRoutes::uwpLoopbackExemptionScreen));
    return card;
}

GroupItem SettingsScreen::testSettingsCard(const RowActions& act)
{
    GroupItem card;
    if (settings().novice)
        return card;
    const auto texts = context().texts();
    const auto redraw = act.redraw();
    card.options << pushRow(texts->meta.userAgent(), act.open(SettingsRoutes::userAgentSettingsScreen));
    // This row shows the chosen address as its text, so it uses `open`, which redraws after the
    // page closes and picks up a new choice. The share of 0.4 replaces the usual 0.3.
    GroupItemOptions speed =
        pushRow(texts->meta.speedTestUrl(), act.open(SettingsRoutes::speedTestSettingsScreen), 0.4);
    speed.pushOptions->text = settings().speed_test;
    card.options << speed;
    // The lambda fits a handler with two arguments to subPage, which passes one. The extra
    // `redraw` lets the handler update this page while its own page is still open, such as after
    // the URL list closes.
    card.options << pushRow(texts->meta.latencyTest(), act.subPage([redraw](PageContext from) {
        return SettingsPages::onTapLatencyTest(from, redraw);
    }),
                            0.4);
    return card;
}

// Both rows show a name and no stored value, so neither has anything to refresh when its page
// closes.
GroupItem SettingsScreen::profilesCard(const RowActions& act)
{
    const auto texts = context().texts();
    return GroupItem{
        .options = {
            pushRow(texts->meta.addProfile(), act.openWithoutRedraw(ProfilesRoutes::addProfilePage)),
            pushRow(texts->meta.myProfiles(), act.openWithoutRedraw(ProfilesRoutes::myProfilesScreen)),
        }};
}

// Novice mode leaves out the NTP, TLS, Mux, port and network sharing rows, so the card has 6 rows
// instead of 11. Hiding a row does not touch its setting.
GroupItem SettingsScreen::networkCard(const RowActions& act)
{
    const auto texts = context().texts();
    const SettingConfig& config = settings();
    const bool novice = config.novice;
    GroupItem card;
    // Each pair is the stored text and the label shown for it: picking the label for "disable"
    // stores the text of ipv4Only. The stored side comes from toJsonText, so it agrees with how
    // the enum is written to the settings.
    card.options << SettingRows::choice(QStringLiteral("IPv6"),
                                        {{toJsonText(IPStrategy::ipv4Only), texts->meta.disable()},
                                         {toJsonText(IPStrategy::preferIPv4), texts->meta.enable()},
                                         {toJsonText(IPStrategy::preferIPv6), texts->meta.prefer()},
                                         {toJsonText(IPStrategy::ipv6Only), texts->meta.only()}},
                                        SettingFields::ipStrategy,
                                        act.look(texts->SettingsScreen.ipStrategyTips()));
    if (!novice)
        card.options << pushRow(QStringLiteral("NTP"), act.subPage(&SettingsPages::onTapNTP));
    card.options << pushRow(QStringLiteral("TUN"), act.openWithoutRedraw(OptionsRoutes::tunPage));
    GroupItemOptions mixed =
        pushRow(texts->meta.mixed(), act.openWithoutRedraw(OptionsRoutes::socksLocalPage));
    // The summary is finished text by the time it is stored, so the row keeps no reference to
    // `texts` or to the ports.
    mixed.pushOptions->tips = portSummary(*texts);
    card.options << mixed;
    card.options << pushRow(QStringLiteral("DNS"), act.openWithoutRedraw(OptionsRoutes::dnsPage));
    if (!novice) {
        card.options << pushRow(QStringLiteral("TLS"), act.subPage(&SettingsPages::onTapTLS));
        card.options << pushRow(QStringLiteral("Mux"), act.subPage(&SettingsPages::onTapMux));
    }
    card.options << pushRow(texts->meta.diversion(), act.openWithoutRedraw(OptionsRoutes::diversionPage));
    card.options << pushRow(texts->SettingsScreen.autoSelect(), act.subPage(&SettingsPages::onTapAutoSelect));
    if (!novice) {
        card.options << pushRow(texts->meta.port(), act.subPage(&SettingsPages::onTapPort));
        card.options << pushRow(texts->SettingsScreen.networkShare(),
                                act.openWithoutRedraw(OptionsRoutes::netSharePage));
    }
    return card;
}

// The toggles are bound to setting fields and redraw through act.look(). The bypass list is more
// than an on or off value, so its row hands the weak pointer to an editing function instead.
GroupItem SettingsScreen::connectionCard(const RowActions& act)
{
    const auto texts = context().texts();
    const QPointer<SettingsScreen> self = act.self;
    GroupItem card;
    card.options << SettingRows::toggle(texts->SettingsScreen.hideAfterLaunch(),
                                        SettingFields::hideAfterLaunch, act.look());
    card.options << SettingRows::toggle(texts->SettingsScreen.autoConnectAfterLaunch(),
                                        SettingFields::autoConnectAfterLaunch, act.look());
    card.options << SettingRows::toggle(texts->SettingsScreen.autoSetSystemProxy(),
                                        SettingFields::autoSetSystemProxy, act.look());
    card.options << pushRow(texts->SettingsScreen.bypassSystemProxy(),
                            GroupCallbacks::now([self] { editBypassDomains(self); }));
    card.options << SettingRows::toggle(texts->SettingsScreen.disconnectWhenQuit(),
                                        SettingFields::disconnectWhenQuit, act.look());
    // The stored value stays as it is where the row is hidden, for a profile taken back to Windows.
    if (AppPlatform::kWindowsFacilities)
        card.options << SettingRows::toggle(texts->SettingsScreen.autoAddToFirewall(),
                                            SettingFields::autoAddToFirewall, act.look());
    return card;
}

GroupItem SettingsScreen::systemCard(const RowActions& act)
{
    const auto texts = context().texts();
    const auto redraw = act.redraw();
    const QPointer<SettingsScreen> self = act.self;
    GroupItem card;
    // The state is asked of VPNService at each render, not read from the settings object, so the
    // switch shows what the service reports.
    card.options << switchRow(texts->SettingsScreen.launchAtStartup(), VPNService::getLaunchAtStartup(),
                              [self](bool on) { setLaunchAtStartup(self, on); });
    card.options << SettingRows::toggle(texts->SettingsScreen.quitWhenSwitchSystemUser(),
                                        SettingFields::quitWhenSwitchSystemUser, act.look());
    // The handler takes `redraw` itself and is called directly. Its task is not awaited: a QCoro
    // coroutine starts at the call and runs on after the returned task object is dropped.
    card.options << pushRow(texts->SettingsScreen.handleScheme(), GroupCallbacks::now([self, redraw] {
                                if (self)
                                    SettingsPages::onTapHandleScheme(self->context(), redraw);
                            }));
    // Built with an empty callback, which stays empty when portable mode is already on: the row
    // then shows the state and a tap has nothing to run. The callback is attached below when the
    // mode is off.
    GroupItemOptions portable =
        GroupItemShapes::toggle(texts->SettingsScreen.portableMode(), PathUtils::portableMode(), {});
    portable.switchOptions->tips = texts->SettingsScreen.portableModeDisableTips();
    // There is no way back from here: the switch only turns on, and then the program ends.
    if (!PathUtils::portableMode())
        portable.switchOptions->onSwitch = GroupCallbacks::now<bool>([self](bool on) {
            // A change to off is ignored, in keeping with a switch that works in one direction.
            if (on)
                onTapPortableModeOn(self);
        });
    card.options << portable;
    return card;
}

GroupItem SettingsScreen::appearanceCard(const RowActions& act)
{
    const auto texts = context().texts();
    const SettingConfig& config = settings();
    const auto redraw = act.redraw();
    const QPointer<SettingsScreen> self = act.self;
    GroupItem card;
    GroupItemOptions language =
        pushRow(texts->meta.language(), GroupCallbacks::now([self] {
                    // This route needs arguments, so the helpers for plain routes do not fit.
                    // nextText is left empty, which gives the page no forward label, and both
                    // flags are on so the user can go back.
                    if (self && self->navigator())
                        self->navigator()->push(SettingsRoutes::languageSettingsScreen,
                                                LanguageSettingsArgs{.canPop = true, .showBack = true});
                }));
    language.pushOptions->text = languageName(config.language_tag, texts->locale());
    card.options << language;

    // The first of each pair is what the settings store, the second is the translated label.
    const QList<std::pair<QString, QString>> themes{{QStringLiteral("light"), texts->theme.light()},
                                                    {QStringLiteral("dark"), texts->theme.dark()},
                                                    {QStringLiteral("system"), texts->theme.auto_()}};
    // A stored theme outside the list would leave the choice row with nothing selected. It is
    // replaced before the row is built: a stored "blue" becomes "light", and the row below reads
    // the new value.
    if (std::none_of(themes.begin(), themes.end(), [&](const auto& t) { return t.first == config.ui.theme; }))
        SettingRows::stage(SettingFields::theme, themes.first().first);
    // The page shows a picked theme by putting it on.
    card.options << SettingRows::choice(texts->SettingsScreen.theme(), themes, SettingFields::theme,
                                        {.redraw = [self] {
                                            if (!self)
                                                return;
                                            // The pick is read back from the settings, so it has
                                            // to be staged before this callback runs. The theme is
                                            // put on before setState, so the cards are rebuilt
                                            // with colours from the new theme.
                                            self->context().themes().setTheme(settings().ui.theme, true);
                                            self->setState();
                                        }});
    // Accessibility has no setting field here: its state is read from AccessibilityUtils and
    // written back there, and act.setting adds the redraw after the write.
    card.options << switchRow(texts->SettingsScreen.accessibility(),
                              AccessibilityUtils::getAccessibilityEnabled(),
                              act.setting([](bool on) { AccessibilityUtils::setAccessibilityEnabled(on); }));
    card.options << SettingRows::toggle(texts->SettingsScreen.disableFontScaler(),
                                        SettingFields::disableFontScaler,
                                        act.look(texts->SettingsScreen.restartTakesEffect()));
    // Shown wherever the device does not lock its orientation, which a desktop never does.
    // A desktop window has no orientation to follow; the setting is kept.
    card.options << SettingRows::toggle(texts->SettingsScreen.autoOrientation(),
                                        SettingFields::autoOrientation, act.look());
    card.options << pushRow(texts->SettingsScreen.homeScreen(), GroupCallbacks::now([self, redraw] {
                                if (self)
                                    SettingsPages::onTapHomeScreen(self->context(), redraw);
                            }));
    return card;
}

// Gets no RowActions, so it makes its own weak pointer for the two callbacks.
GroupItem SettingsScreen::resetCard()
{
    const auto texts = context().texts();
    const QPointer<SettingsScreen> self = this;
    return GroupItem{
        .options = {
            pushRow(texts->SettingsScreen.resetSettings(),
                    GroupCallbacks::now([self] { resetSettings(self); })),
            pushRow(texts->SettingsScreen.cleanCache(), GroupCallbacks::now([self] { cleanCache(self); })),
        }};
}

// Returns a list because the number of cards varies from one to three: the download card needs an
// address, the middle card is there in any case, and the exit card needs a frame without a tray.
QList<GroupItem> SettingsScreen::aboutCards(const RowActions& act)
{
    const auto texts = context().texts();
    const RemoteConfig& remote = RemoteConfigManager::getConfig();
    QList<GroupItem> groups;
    if (!remote.download.isEmpty())
        groups << GroupItem{
            .options = {pushRow(texts->meta.download(),
                                act.qrcode(remote.download, [page = context(), url = remote.download] {
                                    // Runs when the code is opened from the QR screen. The page
                                    // context and the address were captured by value, so neither
                                    // this screen nor `remote` is read at that point.
                                    return openDownloadPage(page, url);
                                }))}};
    GroupItem card;
    if (!remote.follow.isEmpty())
        card.options << pushRow(texts->SettingsScreen.follow(), act.qrcode(remote.follow));
    if (!remote.telegram.isEmpty())
        card.options << pushRow(texts->SettingsScreen.contactUs(), act.qrcode(remote.telegram));
    // The address just decides whether the row is shown; it is not passed on to the support page.
    if (!remote.donate_url.isEmpty())
        card.options << pushRow(texts->SettingsScreen.supportUs(),
                                act.subPage(&SettingsPages::onTapSupportUS));
    // The one row without a condition, so this card is not empty even when the remote
    // configuration gives no addresses.
    card.options << pushRow(texts->meta.about(), act.open(SettingsRoutes::aboutScreen));
    groups << card;
    // The tray menu's Exit is the way out; where the desktop shows no tray the page offers it.
    if (!Biz::frameHasTray()) {
        groups << GroupItem{
            .options = {pushRow(texts->main.tray.menuExit(), GroupCallbacks::now([] { Biz::quit(); }))}};
    }
    return groups;
}

GroupItem SettingsScreen::providerCard()
{
    const auto texts = context().texts();
    const RemoteISPConfig& isp = RemoteISPConfigManager::getConfig();
    const QPointer<SettingsScreen> self = this;
    GroupItem card{.name = texts->meta.isp()};
    // An empty pid means that no provider is bound, and the card then offers binding alone. The
    // rows further down rely on this early return and use the provider's fields without asking
    // again.
    if (isp.pid.isEmpty()) {
        card.options << pushRow(texts->isp.bind(), GroupCallbacks::now([self] { onTapBindIsp(self); }));
        return card;
    }

    QString account;
    std::pair<bool, QString> expiry{false, QString()};
    // Looks for the first remote profile that belongs to the bound provider and takes the account
    // and the expiry from it; the break leaves later matches unread. With no match both keep their
    // starting values, and the card shows neither.
    for (const ServerConfigGroupItemPtr& profile : ServerManager::getConfig().items) {
        // The order of the tests matters: profile->isp may be null, so it is checked before its id
        // is read.
        if (!profile->isRemote() || !profile->isp || profile->isp->id.isEmpty() ||
            profile->isp->id != isp.pid)
            continue;
        account = profile->isp->user;
        // Traffic data may be missing. `expiry` then stays at false with no text, and the
        // provider's row is drawn in its normal colour.
        if (profile->traffic)
            expiry = profile->traffic->getExpireTime(settings().language_tag);
        break;
    }

    // Stands in for RowActions::web, as this builder gets no RowActions. The inner [=] copies the
    // weak pointer and the three strings, so nothing refers to this call's locals later.
    const auto web = [self](QString url, QString id, QString title) {
        return GroupCallbacks::now([=] { openWeb(self, url, id, title); });
    };
    GroupItemOptions name = pushRow(isp.name, web(isp.home, QStringLiteral("SSS_isp"), isp.name));
    // The pair carries the text to show in `second` and, in `first`, whether that text takes the
    // theme's danger colour.
    name.pushOptions->text = expiry.second;
    if (expiry.first)
        name.pushOptions->textColor = context().theme().danger;
    card.options << name;
    if (!account.isEmpty()) {
        // A hidden account is drawn as six asterisks whatever its length, so the row does not give
        // away how long it is. The callback captures the real account, because the drawn text may
        // be the mask.
        GroupItemOptions shown =
            GroupItemShapes::text(texts->meta.account(), accountHidden_ ? QStringLiteral("******") : account,
                                  GroupCallbacks::now([self, account] {
                                      if (!self)
                                          return;
                                      // A shown account is copied on the tap that hides it again.
                                      if (!self->accountHidden_)
                                          if (QClipboard* clipboard = QGuiApplication::clipboard())
                                              clipboard->setText(account);
                                      // The flag is kept on the screen and not in the row, since
                                      // each render builds new rows. Starting from hidden, the
                                      // first tap shows the account, and the second copies it and
                                      // hides it again.
                                      self->accountHidden_ = !self->accountHidden_;
                                      self->setState();
                                  }));
        shown.textOptions->textWidthPercent = 0.6;
        card.options << shown;
    }
    // This row and the next two appear when the provider gives an address for them. The provider's
    // name is filled into both the row's label and the title of the opened page.
    if (!isp.faq.isEmpty())
        card.options << pushRow(texts->isp.faq({.p = isp.name}),
                                web(isp.faq, QStringLiteral("SSS_isp_faq"), texts->isp.faq({.p = isp.name})));
    if (!isp.customer_service.isEmpty())
        card.options << pushRow(texts->isp.customerService({.p = isp.name}),
                                web(isp.customer_service, QStringLiteral("SSS_isp_customerService"),
                                    texts->isp.customerService({.p = isp.name})));
    if (!isp.follow.isEmpty())
        card.options << pushRow(
            texts->isp.follow({.p = isp.name}),
            web(isp.follow, QStringLiteral("SSS_isp_follow"), texts->isp.follow({.p = isp.name})));
    // Unbinding comes before the test of `self`, so it is carried out even if the screen has gone.
    // The redraw then builds this card again from the provider configuration as it stands.
    card.options << pushRow(texts->isp.unbind({.p = isp.name}), GroupCallbacks::now([self] {
                                unbindIsp();
                                if (self && self->mounted())
                                    self->setState();
                            }));
    return card;
}

// One row per stored notice, the maker's first.
QCoro::Task<QList<GroupItem>> SettingsScreen::noticeGroups(PageContext context, std::function<void()> refresh,
                                                           std::function<void()> redrawSettings)
{
    // The items of all notices go into this single card, in the order in which the manager and
    // each notice list them.
    GroupItem card;
    for (const Notice* notice : NoticeManager::getNotices()) {
        for (const NoticeItem& item : notice->items) {
            // `item` is captured by value: the loop's reference would not be good for a tap that
            // comes after this function has returned.
            GroupItemOptions row =
                pushRow(item.title, GroupCallbacks::now([context, refresh, redrawSettings, item] {
                            // Both pages have to follow: `refresh` updates the notice list, where
                            // the item has its own dot, and `redrawSettings` updates the settings
                            // page, whose dot depends on whether anything is still unread.
                            openNotice(context, item, [refresh, redrawSettings] {
                                refresh();
                                redrawSettings();
                            });
                        }),
                        0.65);
            row.pushOptions->reddot = !item.readed;
            row.pushOptions->text = item.update_time;
            card.options << row;
        }
    }
    // A blank page would read as one that failed to load.
    if (card.options.isEmpty()) {
        // A text row with a name and no callback, so it tells the user that the list is empty and
        // does not react to a tap.
        auto empty = std::make_shared<GroupItemTextOptions>();
        empty->name = context.texts()->meta.noticeEmpty();
        card.options << GroupItemOptions{.textOptions = empty};
    }
    // Nothing above is awaited; co_return makes this a coroutine, so the groups come wrapped in
    // the task that the signature promises.
    co_return QList<GroupItem>{card};
}
