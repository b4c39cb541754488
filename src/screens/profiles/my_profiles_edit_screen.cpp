/*
 * Builds the form for one stored profile and writes the edits back on save. initState copies the
 * record found by groupId_ into member fields, the option rows change those copies, and this
 * screen leaves the record alone until onTapSave has passed both checks. The link and the remark
 * live in their input widgets instead and are read at save time. Row callbacks and picker
 * coroutines can outlast the screen, so they hold a QPointer and test it before touching a member.
 * A new option has to be handled in initState, getGroupOptions, unchanged and onTapSave, or edits
 * to it get lost.
 */
#include "screens/profiles/my_profiles_edit_screen.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/app_flags.h"
#include "foundation/http_utils.h"
#include "foundation/uri.h"
#include "i18n/translations.h"
#include "screens/profiles/add_profile_by_link_screen.h"
#include "screens/profiles/profile_form_parts.h"
#include "screens/profiles/profiles_routes.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/multi_select_screen.h"
#include "settings_kit/setting_rows.h"
#include "stores/server_manager.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/text_field_ex.h"

namespace {

// Compared with QString::size(), so it counts UTF-16 units: a character outside the basic plane,
// such as most emoji, uses up two of the 32.
constexpr int kEditMaxRemark = 32;
constexpr auto kEditMaxInterval = std::chrono::hours(24 * 365);

// Loader for the user agent picker. Each agent string fills both of the first two item fields, and
// the date stays empty. It is a coroutine that never suspends, because the picker's loader type
// expects a task.
QCoro::Task<QList<MultiSelectScreenDateItem>> editKnownUserAgents()
{
    QList<MultiSelectScreenDateItem> items;
    for (const QString& agent : HttpUtils::getUserAgents())
        items.append({agent, agent, std::nullopt});
    co_return items;
}

// Builds a toggle row and then sets the tips on its switchOptions, since the toggle call here
// takes only name, value and callback. Passing nullopt as tips leaves the row without any.
GroupItemOptions editSwitch(const QString& name, std::optional<QString> tips, bool value,
                            std::function<void(bool)> set)
{
    auto row = GroupItemShapes::toggle(name, value, GroupCallbacks::now<bool>(std::move(set)));
    row.switchOptions->tips = std::move(tips);
    return row;
}

}  // namespace

// Keeps the id and not the record: initState, getGroupOptions and onTapSave each look the profile
// up again, so one that was removed in the meantime is noticed.
MyProfilesEditScreen::MyProfilesEditScreen(QString groupId) : groupId_(std::move(groupId))
{
    setObjectName(QStringLiteral("MyProfilesEditScreen"));
}

std::optional<QString> MyProfilesEditScreen::checkRemark(PageContext context, const QString& stored,
                                                         const QString& remark)
{
    const QString trimmed = remark.trimmed();
    // Must come before the duplicate lookup: the profile's own remark is in the store, so
    // hasGroupByRemark would report an untouched remark as taken.
    if (trimmed == stored)
        return std::nullopt;
    const auto texts = context.texts();
    if (trimmed.isEmpty())
        return texts->meta.remarkCannotEmpty();
    // A remark of 32 units passes and one of 33 is refused. The size is taken after trimming, so
    // outer spaces don't count.
    if (trimmed.size() > kEditMaxRemark)
        return texts->meta.remarkTooLong();
    if (ServerManager::hasGroupByRemark(trimmed))
        return texts->meta.remarkExist();
    return std::nullopt;
}

std::optional<QString> MyProfilesEditScreen::checkUrl(PageContext context, const QString& stored,
                                                      const QString& url)
{
    // Lets a local profile through as well: onTapSave hands in its stored path as the link, and
    // that path would fail the http test below.
    if (url == stored)
        return std::nullopt;
    const auto texts = context.texts();
    const std::optional<Uri> parsed = Uri::parse(url);
    if (!parsed || (parsed->scheme() != QLatin1String("http") && parsed->scheme() != QLatin1String("https")))
        return texts->meta.urlInvalid();
    if (ServerManager::hasGroupByUrlOrPath(url))
        return texts->meta.profileEditUrlExist();
    return std::nullopt;
}

std::optional<MyProfilesEditScreen::Duration> MyProfilesEditScreen::clampUpdateInterval(
    std::optional<Duration> picked)
{
    // No value means that automatic updating is disabled. It is kept as it is and not raised to
    // the minimum.
    if (!picked)
        return std::nullopt;
    // The upper bound is handled here and the lower one by the add screen's clamp. A pick of 400
    // days is 9600 hours, more than 8760, and becomes 365 days; a pick of 2 minutes casts to 0
    // hours, falls through and comes back as 5 minutes.
    if (std::chrono::duration_cast<std::chrono::hours>(*picked) > kEditMaxInterval)
        return std::chrono::duration_cast<Duration>(kEditMaxInterval);
    return AddProfileByLinkOrContentScreen::clampUpdateInterval(picked);
}

// Creates the widgets without texts or values. initState fills in the link and remark, and render
// sets the titles, labels and rows, so both need the pointers assigned here.
void MyProfilesEditScreen::setupUi()
{
    header_ = new PageHeader(this);
    save_ = ProfileFormParts::saveButton();
    connect(save_, &QToolButton::clicked, this, [this] { onTapSave(); });
    header_->setAction(save_);
    QVBoxLayout* outer = PageBody::stack(this, header_);

    auto* scroll = new PageBody(this, QStringLiteral("profileEditScroll"), {.spacing = 6});
    QWidget* content = scroll->content();
    QVBoxLayout* column = scroll->column();
    urlLabel_ = new QLabel(content);
    column->addWidget(urlLabel_);
    url_ = new QPlainTextEdit(content);
    url_->setObjectName(QStringLiteral("urlField"));
    // Without this, Tab would insert a tab character into the link instead of moving on to the
    // next field.
    url_->setTabChangesFocus(true);
    // Room for five lines plus 16 pixels for frame and margins: with a line spacing of 20 the
    // field is 116 pixels high. A longer link scrolls inside it.
    url_->setFixedHeight(url_->fontMetrics().lineSpacing() * 5 + 16);
    column->addWidget(url_);
    remarkLabel_ = new QLabel(content);
    column->addWidget(remarkLabel_);
    remark_ = new TextFieldEx(content);
    remark_->setObjectName(QStringLiteral("remarkField"));
    column->addWidget(remark_);
    column->addSpacing(12);
    options_ = new GroupPageView(content);
    options_->setObjectName(QStringLiteral("profileEditOptions"));
    column->addWidget(options_);
    scroll->end();
    outer->addWidget(scroll, 1);
}

// Loads the working copies once. The two input widgets are filled here and not in render, so a
// later rebuild can't overwrite what the user has typed. If the profile no longer exists, the
// members keep their defaults, getGroupOptions returns no rows and onTapSave just closes the
// screen.
void MyProfilesEditScreen::initState()
{
    const auto group = ServerManager::getByGroupId(groupId_);
    if (!group)
        return;
    remote_ = group->isRemote();
    remark_->setText(group->remark);
    url_->setPlainText(group->urlOrPath);
    website_ = group->site;
    proxyStrategy_ = group->proxyStrategy;
    // Rewraps the value because the record's duration type differs from the microseconds used
    // here. An empty optional stays empty and is not turned into zero.
    updateDuration_ = group->updateDuration ? std::optional<Duration>(*group->updateDuration) : std::nullopt;
    userAgentAppend_ = group->userAgentAppend;
    userAgentCompatibles_ = group->userAgentCompatibles;
    xhwid_ = group->xhwid;
    proxyFilter_ = group->proxyFilter;
    keepDiversionRules_ = group->keepDiversionRules;
    reloadAfterProfileUpdate_ = group->reloadAfterProfileUpdate;
    testLatencyAfterProfileUpdate_ = group->testLatencyAfterProfileUpdate;
    testLatencyAutoRemove_ = group->testLatencyAutoRemove;
    decryptPassword_ = group->decryptPassword;
}

// Can run again after every setState, so it only sets texts and visibility and rebuilds the option
// rows from the member fields. The link and its label are shown for remote profiles only.
void MyProfilesEditScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->meta.profileEdit());
    RenderUtils::setToolTip(save_, texts->meta.save());
    RenderUtils::setVisible(urlLabel_, remote_);
    RenderUtils::setVisible(url_, remote_);
    RenderUtils::setText(urlLabel_, texts->meta.url());
    // Compares first so that an unchanged placeholder isn't assigned again on each render.
    if (url_->placeholderText() != texts->meta.url())
        url_->setPlaceholderText(texts->meta.url());
    RenderUtils::setText(remarkLabel_, texts->meta.remark());
    RenderUtils::setPlaceholderText(remark_, texts->meta.remark());
    options_->setGroups(getGroupOptions());
}

// Builds the rows anew from the working copies. A local profile gets just three of them: filter,
// keep diversion rules and automatic removal after a latency test. The others concern downloading
// or updating and depend on remote_.
QList<GroupItem> MyProfilesEditScreen::getGroupOptions()
{
    if (!ServerManager::getByGroupId(groupId_))
        return {};
    const auto texts = context().texts();
    QPointer<MyProfilesEditScreen> self(this);
    // Takes a pointer to a bool member and returns the callback for its switch, so that one lambda
    // serves all the switch rows. The change goes through setState, which brings the rows back in
    // line with the new value.
    const auto set = [self](auto member) {
        return [self, member](bool on) {
            if (self)
                self->setState([self, member, on] { (*self).*member = on; });
        };
    };
    QList<GroupItemOptions> rows;
    if (remote_) {
        auto website = std::make_shared<GroupItemTextFieldOptions>();
        website->name = texts->meta.website();
        website->text = website_;
        website->hint = texts->meta.optional();
        website->framed = true;
        website->onChanged = GroupCallbacks::now<QString>([self](QString text) {
            // Text that doesn't parse as a URI is not stored, so website_ keeps the last value
            // that did. Assigned without setState: the field already shows the typed text, and
            // rebuilding the rows on each keystroke isn't needed.
            if (self && Uri::parse(text))
                self->website_ = text;
        });
        rows.append({.textFieldOptions = website});
        auto agents = std::make_shared<GroupItemPushOptions>(texts->meta.userAgent());
        agents->tips = texts->ispUserAgentTips();
        agents->text = HttpUtils::getUserAgentsByUaStringShort(userAgentCompatibles_);
        agents->textWidthPercent = 0.5;
        // The row expects a task in either case, so a callback that fires after the screen is gone
        // returns the static noop, which needs no object.
        agents->onPush = [self] { return self ? self->onTapUserAgent() : MyProfilesEditScreen::noop(); };
        rows.append({.pushOptions = agents});
        rows << editSwitch(QStringLiteral("X-HWID"), std::nullopt, xhwid_,
                           set(&MyProfilesEditScreen::xhwid_));
        auto password = std::make_shared<GroupItemTextFieldOptions>();
        password->name = texts->meta.decryptPassword();
        password->text = decryptPassword_;
        password->obscureText = true;
        password->hint = texts->meta.optional();
        password->framed = true;
        password->onChanged = GroupCallbacks::now<QString>([self](QString text) {
            if (self)
                self->decryptPassword_ = text;
        });
        rows.append({.textFieldOptions = password});
    }
    auto filter = std::make_shared<GroupItemPushOptions>(texts->meta.filter());
    filter->textWidthPercent = 0.3;
    filter->onPush = [self] { return self ? self->onTapFilter() : MyProfilesEditScreen::noop(); };
    rows.append({.pushOptions = filter});
    rows << editSwitch(texts->diversionRulesKeep(), texts->ispDiversionTips(), keepDiversionRules_,
                       set(&MyProfilesEditScreen::keepDiversionRules_));
    if (remote_) {
        auto strategy = std::make_shared<GroupItemStringPickerOptions>();
        strategy->name = texts->downloadProxyStrategy();
        strategy->tips = texts->SettingsScreen.ipStrategyTips();
        // The first string of each pair is the value that strategyFromPick receives, the second
        // the translated label. The first strings must match what toText returns for the selected
        // row to be found, so don't translate them.
        strategy->tuples = QList<std::pair<QString, QString>>{
            {QStringLiteral("preferProxy"), texts->proxyStrategy.perferProxy()},
            {QStringLiteral("preferDirect"), texts->proxyStrategy.perferDirect()},
            {QStringLiteral("onlyProxy"), texts->proxyStrategy.onlyProxy()},
            {QStringLiteral("onleyDirect"), texts->proxyStrategy.onlyDirect()}};
        strategy->selected = toText(proxyStrategy_);
        strategy->textWidthPercent = 0.5;
        strategy->onPicker = GroupCallbacks::now<QString>([self](QString value) {
            if (self)
                self->setState([self, value] {
                    self->proxyStrategy_ = AddProfileByLinkOrContentScreen::strategyFromPick(value);
                });
        });
        rows.append({.stringPickerOptions = strategy});
        auto interval = std::make_shared<GroupItemTimerIntervalPickerOptions>();
        interval->name = texts->meta.updateInterval();
        interval->tips = texts->meta.updateInterval5mTips();
        interval->duration = updateDuration_;
        interval->flags = {.showDays = true,
                           .showHours = true,
                           .showMinutes = true,
                           .showSeconds = true,
                           .showDisable = true};
        // Passes cancelled along with the value, because an empty value alone could also mean that
        // the user chose to disable updates.
        interval->onPicker = GroupCallbacks::now<bool, std::optional<Duration>>(
            [self](bool cancelled, std::optional<Duration> picked) {
                if (self)
                    self->setUpdateInterval(cancelled, picked);
            });
        rows.append({.timerIntervalPickerOptions = interval});
        rows << editSwitch(texts->meta.profileEditReloadAfterProfileUpdate(), std::nullopt,
                           reloadAfterProfileUpdate_, set(&MyProfilesEditScreen::reloadAfterProfileUpdate_));
        rows << editSwitch(texts->meta.profileEditTestLatencyAfterProfileUpdate(),
                           texts->meta.profileEditTestLatencyAfterProfileUpdateTips(),
                           testLatencyAfterProfileUpdate_,
                           set(&MyProfilesEditScreen::testLatencyAfterProfileUpdate_));
    }
    rows << editSwitch(texts->meta.profileEditTestLatencyAutoRemove(),
                       texts->meta.profileEditTestLatencyAutoRemoveTips(), testLatencyAutoRemove_,
                       set(&MyProfilesEditScreen::testLatencyAutoRemove_));
    return {GroupItem{.options = rows}};
}

void MyProfilesEditScreen::setUpdateInterval(bool cancelled, std::optional<Duration> picked)
{
    // A cancelled pick leaves the old interval in place. Without cancellation an empty pick
    // disables updates, and a pick of 2 minutes is stored as 5 minutes, so the row shows the
    // clamped value at once.
    if (cancelled)
        return;
    setState([this, picked] { updateDuration_ = clampUpdateInterval(picked); });
}

QCoro::Task<> MyProfilesEditScreen::onTapUserAgent()
{
    QPointer<MyProfilesEditScreen> self(this);
    // A separate list shared with the picker. The selection is made in it while
    // userAgentCompatibles_ stays as it was, so leaving the picker without a result needs no undo.
    auto selected = std::make_shared<QStringList>(HttpUtils::getUserAgentsByUa(userAgentCompatibles_, false));
    const PageContext ctx = context();
    const QString title = ctx.texts()->meta.userAgent();
    const MultiSelectScreen::Loader loader = &editKnownUserAgents;
    auto page = MultiSelectScreen::open(ctx, title, loader, selected);
    const std::optional<QVariant> done = co_await std::move(page);
    // The screen may have been destroyed during the await, so self is tested before any member is
    // used.
    if (!self || !done)
        co_return;
    self->setState([self, selected] { self->userAgentCompatibles_ = *selected; });
}

QCoro::Task<> MyProfilesEditScreen::onTapFilter()
{
    QPointer<MyProfilesEditScreen> self(this);
    auto pick = ProfileFormParts::pickProxyFilter(context(), proxyFilter_);
    const std::optional<ProxyFilter> picked = co_await std::move(pick);
    // A new filter object: a stored one is replaced only by a save.
    if (self && picked)
        self->setState([self, picked] { self->proxyFilter_ = *picked; });
}

// Compares the working copies with the record. Remark and link are passed in because they come
// from the input widgets, already trimmed. A field left out here would make a save that changes
// only that field close without writing.
bool MyProfilesEditScreen::unchanged(const ServerConfigGroupItem& group, const QString& remark,
                                     const QString& url) const
{
    // Equal when both intervals are empty or both hold the same length. The has_value comparison
    // comes first, so the second dereference happens only when the record has a value too.
    const bool sameInterval = updateDuration_.has_value() == group.updateDuration.has_value() &&
                              (!updateDuration_ || *updateDuration_ == *group.updateDuration);
    return remark == group.remark && url == group.urlOrPath && website_ == group.site &&
           proxyStrategy_ == group.proxyStrategy && sameInterval &&
           userAgentAppend_ == group.userAgentAppend && userAgentCompatibles_ == group.userAgentCompatibles &&
           xhwid_ == group.xhwid && proxyFilter_.method == group.proxyFilter.method &&
           proxyFilter_.keywordOrRegx == group.proxyFilter.keywordOrRegx &&
           keepDiversionRules_ == group.keepDiversionRules &&
           reloadAfterProfileUpdate_ == group.reloadAfterProfileUpdate &&
           testLatencyAfterProfileUpdate_ == group.testLatencyAfterProfileUpdate &&
           testLatencyAutoRemove_ == group.testLatencyAutoRemove && decryptPassword_ == group.decryptPassword;
}

// Runs in a fixed order: look up the record, return early if nothing differs, check remark and
// link, and only then write. A refused save therefore changes no part of the record, and the user
// can correct the input and tap again.
QCoro::Task<> MyProfilesEditScreen::onTapSave()
{
    const auto group = ServerManager::getByGroupId(groupId_);
    if (!group) {
        if (navigator())
            navigator()->close(this);
        co_return;
    }
    const QString remark = remark_->text().trimmed();
    // The link field is hidden for a local profile, so its stored path is used and compares as
    // equal to itself in both unchanged and checkUrl.
    const QString url = remote_ ? url_->toPlainText().trimmed() : group->urlOrPath;
    if (unchanged(*group, remark, url)) {
        if (navigator())
            navigator()->close(this);
        co_return;
    }
    std::optional<QString> refusal = checkRemark(context(), group->remark, remark);
    // The link is checked only once the remark has passed, so one tap shows at most one message.
    if (!refusal)
        refusal = checkUrl(context(), group->urlOrPath, url);
    if (refusal) {
        auto alert = DialogUtils::showAlertDialog(context(), *refusal);
        co_await std::move(alert);
        // Nothing after the alert touches the screen, so no QPointer is needed in this coroutine.
        co_return;
    }
    // Worked out before modifyRemark, since afterwards the record would already hold the new
    // remark and the comparison would find no difference.
    const bool remarkChanged = group->remark != remark;
    group->site = website_;
    group->proxyStrategy = proxyStrategy_;
    // Cut to whole seconds for the record: 90.5 seconds would be stored as 90.
    group->updateDuration = updateDuration_
                                ? std::optional<ServerConfigGroupItem::Duration>(
                                      std::chrono::duration_cast<std::chrono::seconds>(*updateDuration_))
                                : std::nullopt;
    // No row on this screen changes this value; it goes back as initState read it.
    group->userAgentAppend = userAgentAppend_;
    group->userAgentCompatibles = userAgentCompatibles_;
    group->xhwid = xhwid_;
    group->proxyFilter = proxyFilter_;
    group->keepDiversionRules = keepDiversionRules_;
    group->reloadAfterProfileUpdate = reloadAfterProfileUpdate_;
    group->testLatencyAfterProfileUpdate = testLatencyAfterProfileUpdate_;
    group->testLatencyAutoRemove = testLatencyAutoRemove_;
    group->decryptPassword = decryptPassword_;
    ServerManager::modifyRemark(groupId_, remark);
    ServerManager::modifyUrl(groupId_, url);
    // Only a new remark raises the reload flag; a save that changes just the link or the options
    // doesn't raise it here.
    if (remarkChanged)
        SettingChange::flag(SettingEffect::reload);
    if (navigator())
        navigator()->close(this, ProfilesRoutes::myProfilesEditScreen.result(true));
}
