/*
 * Fills the home cards whose content follows live state: two switches, the outbound mode and the
 * current profile. Each constructor builds its widgets and then calls `refresh`, which reads the
 * stored or reported state and shows it. A user's action runs as a coroutine that makes the change
 * and, in the switches and the mode control, shows the state read back when the change was
 * refused. Redraws also come from store and core events, the group notifier and, for the system
 * proxy, a timer. A card can be destroyed while a coroutine waits, which is what the `QPointer`
 * locals are for.
 */
#include "screens/home/home_live_cards.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/vpn_service.h"
#include "foundation/app_flags.h"
#include "i18n/translations.h"
#include "screens/home/home_cards.h"
#include "screens/options/tun_right_dialogs.h"
#include "settings_kit/group_item_rows.h"
#include "settings_kit/setting_fields.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/circular_progress_indicator.h"
#include "ui/common_tab_bar.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"
#include "ui/page_context.h"
#include "ui/render_utils.h"
#include "ui/screen_reader.h"
#include "ui/themes.h"

namespace {

// While the core starts, stops or reasserts, the switches and the mode control change nothing.
bool liveCardStateAtRest(VpnServiceState state)
{
    return state == VpnServiceState::invalid || state == VpnServiceState::connected ||
           state == VpnServiceState::disconnected;
}

// At the start of the line on either page direction, whatever script the text is in.
void liveCardLine(QLabel* label)
{
    RenderUtils::alignToLayout(label, Qt::AlignLeft | Qt::AlignVCenter);
    label->setFont(TextStyleExtension::adjustSize(label->font(), 1));
    RenderUtils::setColorRole(label, ColorRole::muted);
}

// The setting: whether it is in force is the card's text.
QCoro::Task<bool> liveCardTunValue()
{
    // Has nothing to wait for, so it is finished as soon as it is called; `TunCard::refresh`
    // builds on that.
    co_return SettingManager::getConfig().tun.enable;
}

// A read that brings no data counts as off, so the switch then looks the same as with a proxy that
// is really off.
QCoro::Task<bool> liveCardSystemProxyValue()
{
    const ReturnResult<bool> read = co_await VPNService::getSystemProxyEnable();
    co_return read.data.value_or(false);
}

QCoro::Task<> liveCardSystemProxyChanged(QWidget* card, bool value, std::function<void(bool)> onChanged)
{
    const PageContext ctx = PageContext::of(card);
    auto set = VPNService::setSystemProxy(value);
    const std::optional<ReturnResultError> err = co_await std::move(set);
    // The state is read back because the write's own result does not settle the matter: an error
    // with the proxy in the wanted state anyway raises no alert.
    const bool now = co_await liveCardSystemProxyValue();
    if (now != value && onChanged)
        onChanged(value);
    // A switch that falls back without a word reads as a fault of the program; the reason (a desktop
    // without a proxy setting of its own, a refused write) is told where the user flipped it.
    if (err && now != value) {
        auto alert = DialogUtils::showAlertDialog(ctx, VPNService::systemProxyAlertText(*err));
        co_await std::move(alert);
    }
}

// For a listener that must return a task although its work is already done when it returns.
QCoro::Task<> liveCardDone()
{
    co_return;
}

}  // namespace

// ---- the switch cards

FutureSwitchCard::FutureSwitchCard(QString title, Getter getValue, Changer onChanged, QWidget* parent)
    : HomeLiveCard(parent),
      title_(std::move(title)),
      getValue_(std::move(getValue)),
      onChanged_(std::move(onChanged))
{
    auto* row = new QHBoxLayout(this);
    const int inset = baseInfoEdgeInsets();
    row->setContentsMargins(inset, 4, 8, 8);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("switchText"));
    text_->setFont(TextStyleExtension::adjustSize(text_->font(), -1));
    RenderUtils::alignToLayout(text_, Qt::AlignLeft | Qt::AlignVCenter);
    RenderUtils::setColorRole(text_, ColorRole::muted);
    row->addWidget(text_, 1, Qt::AlignBottom);
    switch_ = new GroupSwitchButton(this);
    switch_->setObjectName(QStringLiteral("cardSwitch"));
    row->addWidget(switch_, 0, Qt::AlignBottom);
    // The request is the opposite of the last value shown, which `showValue` keeps in `value_`.
    connect(switch_, &QAbstractButton::clicked, this, [this] { flip(!value_); });
    // During construction this reaches the base's own `refresh`, even when a subclass has one too.
    refresh();
}

// The text is set at once. The read is started and not awaited here, so the switch itself follows
// when the getter answers.
void FutureSwitchCard::refresh()
{
    RenderUtils::setText(text_, PageContext::of(this).texts()->meta.enable());
    readValue();
}

// Sets the look, the value the next click negates, and what a screen reader tells. The accessible
// texts are written only when they differ.
void FutureSwitchCard::showValue(bool value)
{
    value_ = value;
    switch_->setOn(value);
    const auto texts = PageContext::of(this).texts();
    const QString state = value ? texts->meta.enable() : texts->meta.disable();
    if (switch_->accessibleName() != title_)
        switch_->setAccessibleName(title_);
    if (switch_->accessibleDescription() != state)
        switch_->setAccessibleDescription(state);
}

// An answer that arrives after the card is gone is dropped.
QCoro::Task<> FutureSwitchCard::readValue()
{
    QPointer<FutureSwitchCard> self(this);
    auto read = getValue_();
    const bool value = co_await std::move(read);
    if (self)
        showValue(value);
}

// Announces the wanted state, runs the changer and then reads the value again, whatever came of
// the change. For a card that is off and whose change is refused, the getter still says false and
// the switch goes back to off.
QCoro::Task<> FutureSwitchCard::flip(bool value)
{
    QPointer<FutureSwitchCard> self(this);
    const auto texts = PageContext::of(this).texts();
    ScreenReader::announce(
        this, title_ + QLatin1Char(' ') + (value ? texts->meta.enable() : texts->meta.disable()));
    auto changed = onChanged_(this, value);
    co_await std::move(changed);
    if (self)
        refresh();
}

TunCard::TunCard(HomeWidgetSwitchOptions options, QWidget* parent)
    : FutureSwitchCard(
          QStringLiteral("TUN"), liveCardTunValue,
          [onChanged = options.onChanged](QWidget* card, bool value) {
              // This lambda is made before the TUN card's own part exists, so `changed` gets the
              // card and the callback as arguments.
              return changed(card, value, onChanged);
          },
          parent)
{
    // The base's constructor drew the plain text.
    refresh();
    // Rules a killed TUN core left come and go without a state change of the core.
    rulesLeft_ = ListenerHandle(VPNService::onEventTunRulesLeft(), [this](bool) { refresh(); });
}

// Asks for the right first, then checks the core, then saves. Switching on without the right
// offers to grant it; a refusal, or a card that went away meanwhile, ends here with nothing
// stored. Switching off skips the offer.
QCoro::Task<> TunCard::changed(QWidget* card, bool value, std::function<void(bool)> onChanged)
{
    QPointer<QWidget> self(card);
    const PageContext ctx = PageContext::of(card);
    if (value && !VPNService::readRunAsAdmin()) {
        auto offered = TunRightDialogs::offerGrant(ctx);
        const bool granted = co_await std::move(offered);
        if (!granted || !self)
            co_return;
    }
    // Read after the offer and not before, since the core can change its state while the dialog is
    // open.
    const VpnServiceState state = co_await VPNService::getState();
    if (!liveCardStateAtRest(state))
        co_return;
    SettingRows::stage(SettingFields::tunEnable, value);
    // The save is awaited before `onChanged` hears of the new value.
    auto saved = SettingChange::commit(SettingEffect::nothing);
    co_await std::move(saved);
    if (onChanged)
        onChanged(value);
}

// Draws the plain switch first, then replaces its text, tool tip, colour and description when TUN
// is wanted without the right or rules were left behind. Each call sets both cases, so the warning
// also goes away again.
void TunCard::refresh()
{
    FutureSwitchCard::refresh();
    VPNService::readRunAsAdmin();
    const auto texts = PageContext::of(this).texts();
    const bool withoutRight = VPNService::tunWantedWithoutRight();
    const bool rulesLeft = VPNService::tunRulesLeft();
    const bool notInForce = withoutRight || rulesLeft;
    // Rules left behind win when both reasons apply. `tips` holds a text in the normal case too,
    // so its uses below test `notInForce` first.
    const QString tips = rulesLeft ? texts->tunRight.rulesLeftTips() : texts->tunRight.notInForceTips();
    QLabel* label = textLabel();
    RenderUtils::setText(label, notInForce ? texts->tunRight.notInForce() : texts->meta.enable());
    RenderUtils::setToolTip(label, notInForce ? tips : QString());
    RenderUtils::setColorRole(label, notInForce ? ColorRole::warning : ColorRole::muted);
    // The TUN getter never waits, so the base's `showValue` has already written its plain
    // description by now and this text stays. With a getter that waits, the plain one would arrive
    // later and overwrite it.
    if (notInForce && switchButton()->accessibleDescription() != tips)
        switchButton()->setAccessibleDescription(tips);
}

// The title comes from the parent's context, because this card is not yet a widget when the base's
// arguments are worked out.
SystemProxySwitchCard::SystemProxySwitchCard(HomeWidgetSwitchOptions options, QWidget* parent)
    : FutureSwitchCard(
          PageContext::of(parent).texts()->meta.systemProxy(), liveCardSystemProxyValue,
          [onChanged = options.onChanged](QWidget* card, bool value) {
              return liveCardSystemProxyChanged(card, value, onChanged);
          },
          parent)
{
    // Other programs can change the system proxy as well, so the card asks for it at a fixed
    // interval.
    checkTimer_.setInterval(kPollMs);
    connect(&checkTimer_, &QTimer::timeout, this, [this] { tick(); });
    checkTimer_.start();
}

QCoro::Task<> SystemProxySwitchCard::tick()
{
    // Nothing is read while the window is hidden; the first tick after it is shown catches up.
    if (AppFlags::windowPaused)
        co_return;
    QPointer<SystemProxySwitchCard> self(this);
    const bool now = co_await liveCardSystemProxyValue();
    // Compared with the value on show, so a tick that finds nothing new touches neither the switch
    // nor its accessible texts.
    if (self && now != value())
        showValue(now);
}

// ---- the outbound mode

OutboundModeCard::OutboundModeCard(HomeWidgetOutboundModeOptions options, QWidget* parent)
    : HomeLiveCard(parent), options_(std::move(options))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    const auto texts = PageContext::of(parent).texts();
    // The enum values serve as the tabs' keys, and the handler below casts them back to `Mode`.
    bar_ = new CommonTabBar(
        {{int(Mode::rule), texts->meta.rule()}, {int(Mode::global), texts->meta.global()}}, this);
    bar_->setObjectName(QStringLiteral("outboundModeBar"));
    bar_->setThumbColor([parent] {
        QColor thumb = PageContext::of(parent).theme().secondaryContainer;
        // The thumb is 100 steps more opaque than the card, up to fully opaque: a card alpha of
        // 120 gives 220, one of 200 gives 255.
        thumb.setAlpha(std::min(SettingManager::getConfig().ui_screen.getWidgetAlpha() + 100, 255));
        return thumb;
    }());
    layout->addWidget(bar_);
    bar_->onChanged = [this](const QVariant& value) { change(Mode(value.toInt())); };
    refresh();
}

// The stored `proxy_all` decides which tab is shown; the bar keeps no truth of its own.
void OutboundModeCard::refresh()
{
    const Mode shown = SettingManager::getConfig().proxy_all ? Mode::global : Mode::rule;
    if (bar_->selectedValue() != QVariant(int(shown)))
        bar_->setSelectedValue(QVariant(int(shown)));
}

// Saves the mode only while the core is at rest. Otherwise it falls through to `refresh`, so a tap
// on global with rule stored ends with rule selected again.
QCoro::Task<> OutboundModeCard::change(Mode mode)
{
    QPointer<OutboundModeCard> self(this);
    const VpnServiceState state = co_await VPNService::getState();
    if (liveCardStateAtRest(state)) {
        const bool global = mode == Mode::global;
        // Choosing the mode that is already stored saves nothing and reports nothing.
        if (global == SettingManager::getConfig().proxy_all)
            co_return;
        auto saved = SettingChange::set(SettingFields::proxyAll, global);
        co_await std::move(saved);
        if (options_.onChanged && self)
            options_.onChanged(mode);
    }
    // Refused while the core is busy: the control shows the stored mode again.
    if (self)
        refresh();
}

// ---- the current profile

ProfileSubTrafficInfoCard::ProfileSubTrafficInfoCard(HomeWidgetProfileSubTrafficOptions options,
                                                     QWidget* parent)
    : HomeLiveCard(parent), options_(std::move(options))
{
    auto* layout = new QVBoxLayout(this);
    const int inset = baseInfoEdgeInsets();
    layout->setContentsMargins(inset, 0, inset, inset);
    layout->setSpacing(2);
    // Takes the spare height, so the lines sit at the bottom of the card.
    layout->addStretch(1);
    auto* first = new QHBoxLayout;
    first->setSpacing(5);
    spinner_ = new CircularProgressIndicator(this);
    spinner_->setObjectName(QStringLiteral("profileSpinner"));
    spinner_->setFixedSize(20, 20);
    first->addWidget(spinner_);
    remark_ = new QLabel(this);
    remark_->setObjectName(QStringLiteral("profileRemark"));
    first->addWidget(remark_, 1);
    layout->addLayout(first);
    traffic_ = new QLabel(this);
    traffic_->setObjectName(QStringLiteral("profileTraffic"));
    layout->addWidget(traffic_);
    expire_ = new QLabel(this);
    expire_->setObjectName(QStringLiteral("profileExpire"));
    layout->addWidget(expire_);
    for (QLabel* label : {remark_, traffic_, expire_})
        liveCardLine(label);

    // Ignores which group the event names, as `refresh` looks up the current one itself. The weak
    // pointer turns a late call into nothing.
    const auto redraw = [self = QPointer<ProfileSubTrafficInfoCard>(this)](const QString&) {
        if (self)
            self->refresh();
    };
    trafficStart_ = ListenerHandle(ServerManager::onEventRemoteTrafficReloadStart(), redraw);
    trafficEnd_ = ListenerHandle(ServerManager::onEventRemoteTrafficReloadEnd(), redraw);
    // An update can name several groups. Null entries are skipped, and the first match is enough
    // for one redraw.
    updated_ = ListenerHandle(
        ServerManager::onEventUpdateConfig(),
        [self = QPointer<ProfileSubTrafficInfoCard>(this)](const ServerManager::GroupList& groups) {
            if (self)
                for (const ServerConfigGroupItemPtr& group : groups)
                    if (group && group->groupid == self->options_.groupIdNotifier->value()) {
                        self->refresh();
                        break;
                    }
            return liveCardDone();
        });
    // The notifier holds the id of the group on show, so switching to another profile redraws the
    // card.
    connect(options_.groupIdNotifier.get(), &TextNotifier::changed, this, [this] { refresh(); });
    refresh();
}

// Reads everything anew from the stores. Without a group the lines are hidden, a group without
// traffic shows its remark only, and one with traffic shows all three lines.
void ProfileSubTrafficInfoCard::refresh()
{
    const QString id = options_.groupIdNotifier->value();
    // An empty id means no group and is not looked up.
    const ServerConfigGroupItemPtr group = id.isEmpty() ? nullptr : ServerManager::getByGroupId(id);
    // The spinner stands for either kind of reload, of the traffic figures or of the profile
    // itself.
    const bool busy = group && (ServerManager::isReloadingTraffic(id) || ServerManager::isReloading(id));
    RenderUtils::setVisible(spinner_, busy);
    RenderUtils::setVisible(remark_, bool(group));
    RenderUtils::setText(remark_, group ? group->remark : QString());
    const std::shared_ptr<SubscriptionTraffic> traffic = group ? group->traffic : nullptr;
    RenderUtils::setVisible(traffic_, bool(traffic));
    RenderUtils::setVisible(expire_, bool(traffic));
    // Cleared first, so that a due expiry does not outlive the traffic it came from, for example
    // after a switch to a profile without any.
    expiryDue_ = false;
    if (traffic) {
        RenderUtils::setText(traffic_, QStringLiteral("↑ ") + traffic->upload + QStringLiteral(" ↓ ") +
                                           traffic->download + QStringLiteral(" / ") + traffic->total);
        const auto [due, text] = traffic->getExpireTime(SettingManager::getConfig().language_tag);
        expiryDue_ = due;
        RenderUtils::setText(expire_, text);
        RenderUtils::setColorRole(expire_, due ? ColorRole::danger : ColorRole::muted);
    }
    // No group counts as one row as well, so the empty card keeps the height of a single line.
    const int rows = traffic ? 3 : 1;
    if (rows != rows_) {
        // Stored before the parent is tested, so `rows()` is right even while there is no shell.
        // The id test keeps a parent that is no card from being resized. Adding 0.5 rounds to the
        // nearest pixel: 90.6 becomes 91.
        rows_ = rows;
        // The shell around this content takes the new height; the grid follows it.
        // (Before it is put in its shell the height is taken from `rows()`.)
        if (QWidget* shell = parentWidget(); shell && !HomeCards::idOf(shell).isEmpty())
            shell->setFixedHeight(int(getWidgetHeight(rows) + 0.5));
    }
}

// Offers the two reloads in a sheet, for a remote group only; with a local one or none at all a
// press does nothing.
void ProfileSubTrafficInfoCard::onPress()
{
    const QString id = options_.groupIdNotifier->value();
    const ServerConfigGroupItemPtr group = id.isEmpty() ? nullptr : ServerManager::getByGroupId(id);
    if (!group || !group->isRemote())
        return;
    const PageContext ctx = PageContext::of(this);
    const auto texts = ctx.texts();
    QPointer<ProfileSubTrafficInfoCard> self(this);
    QToolButton* refreshRow =
        HomeCards::sheetRow(QStringLiteral("refreshTrafficRow"),
                            texts->meta.refresh() + QLatin1Char(' ') + texts->meta.traffic());
    QToolButton* updateRow = HomeCards::sheetRow(
        QStringLiteral("updateProfileRow"), texts->meta.update() + QLatin1Char(' ') + texts->meta.profile());
    // The row itself is the connection's context, so the handler lives as long as the row and not
    // the card. `id` is a copy: the reload goes to the group the sheet was opened for, even if the
    // current one changes meanwhile.
    connect(refreshRow, &QToolButton::clicked, refreshRow,
            [refreshRow, id, nav = QPointer<Navigator>(ctx.navigator())] {
                if (nav)
                    nav->close(refreshRow);
                ServerManager::reloadTraffic(id);
            });
    connect(updateRow, &QToolButton::clicked, updateRow,
            [updateRow, id, self, nav = QPointer<Navigator>(ctx.navigator())] {
                if (nav)
                    nav->close(updateRow);
                // The constructor's listeners cover traffic reloads and config updates. The
                // refresh after this call lets the spinner appear as soon as `isReloading` says
                // so, provided the card still exists.
                ServerManager::reload(id);
                if (self)
                    self->refresh();
            });
    DialogUtils::showSheetWidgets(ctx, {refreshRow, updateRow});
}
