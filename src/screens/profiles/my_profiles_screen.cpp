/*
 * Shows the profiles and their servers as one list that can be folded, and starts the actions
 * offered on it: latency tests, updates, sorting, merging, settings. The rows are built in
 * _buildData() from the shared expansion state and handed to the model; setState() then leads to
 * render(), which refreshes the header and repaints the list. A change to the data or to the
 * expansion therefore has to come before _buildData(). Events of ServerManager, wired up in
 * initState(), drive the same path. Coroutines hold the page through a QPointer and check it after
 * waiting, since the page may be closed meanwhile.
 */
#include "screens/profiles/my_profiles_screen.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "i18n/translations.h"
#include "platform/version_helper.h"
#include "screens/frame/biz.h"
#include "screens/profiles/my_profiles_merge_screen.h"
#include "screens/profiles/my_profiles_reorder_screen.h"
#include "screens/profiles/profiles_routes.h"
#include "settings_kit/group_screen.h"
#include "settings_kit/setting_rows.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/circular_progress_indicator.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"

namespace {

constexpr int kProfilesRepaintMs = 1000;
constexpr int kProfilesReorderRebuildMs = 10;

// One entry of a bottom sheet of actions: tapping it closes the sheet with the entry's number.
QPushButton* profilesSheetEntry(QWidget* body, const QString& objectName, Icon icon, const QString& text,
                                int number)
{
    auto* entry = new QPushButton(text, body);
    entry->setObjectName(objectName);
    entry->setFlat(true);
    entry->setIcon(QIcon(
        IconSet::pixmap(icon, 20, body->palette().color(QPalette::ButtonText), body->devicePixelRatioF())));
    entry->setIconSize({20, 20});
    entry->setMinimumHeight(44);
    // The navigator is looked up at the time of the click, when the entry sits inside the shown
    // sheet. The number travels as the sheet's result to the code that awaits it.
    QObject::connect(entry, &QPushButton::clicked, entry, [entry, number] {
        if (auto* nav = Navigator::navigatorOf(entry))
            nav->close(entry, QVariant(number));
    });
    return entry;
}

// A task with nothing to wait for, for a listener that has to return a task although its work is
// done at once.
QCoro::Task<> profilesDone()
{
    co_return;
}

}  // namespace

// The expansion is looked up under a fixed key and not kept as a member, so _buildData(), render()
// and the list's look all work on the same state.
GroupExpansion& MyProfilesScreen::expandGroup()
{
    return GroupExpansion::of(QStringLiteral("MyProfilesScreen"));
}

MyProfilesScreen::MyProfilesScreen()
{
    setObjectName(QStringLiteral("MyProfilesScreen"));
    look_.expandGroup = &expandGroup();
}

void MyProfilesScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    header_ = new PageHeader(this);
    auto* expand = new QWidget;
    auto* expandRow = new QHBoxLayout(expand);
    expandRow->setContentsMargins(0, 0, 0, 0);
    expandRow->setSpacing(0);
    expandDown_ = new GlyphButton(Icon::doubleDown, 18, expand);
    expandDown_->setObjectName(QStringLiteral("expandAllButton"));
    expandUp_ = new GlyphButton(Icon::doubleUp, 18, expand);
    expandUp_->setObjectName(QStringLiteral("collapseAllButton"));
    for (GlyphButton* button : {expandDown_, expandUp_}) {
        button->setFixedSize(32, 30);
        // Both buttons share one handler, since the direction follows from the current expansion
        // and not from the button.
        connect(button, &QToolButton::clicked, this, [this] { onTapExpandAllGroup(); });
        expandRow->addWidget(button);
    }
    // One of the two shows at a time; the box is as wide as one.
    expandUp_->hide();
    header_->setLeading(expand);
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The buttons keep to the end of the bar while the busy ring takes the test button's place.
    row->addStretch(1);
    testAll_ = new GlyphButton(Icon::lightning, 20, actions);
    testAll_->setObjectName(QStringLiteral("testAllButton"));
    testAll_->setFixedSize(34, 30);
    connect(testAll_, &QToolButton::clicked, this, [this] { onTapTestOutboundLatencyAll(); });
    testAllBusy_ = new CircularProgressIndicator(actions);
    testAllBusy_->setObjectName(QStringLiteral("testAllBusy"));
    testAllBusy_->setFixedSize(28, 28);
    testAllBusy_->hide();
    more_ = new GlyphButton(Icon::more, 20, actions);
    more_->setObjectName(QStringLiteral("moreButton"));
    more_->setFixedSize(34, 30);
    connect(more_, &QToolButton::clicked, this, [this] { onTapMore(); });
    row->addWidget(testAll_);
    row->addWidget(testAllBusy_);
    row->addWidget(more_);
    // A gap at the end of the bar, mirrored with the buttons in a right-to-left layout.
    row->addSpacing(6);
    header_->setAction(actions);
    layout->addWidget(header_);

    list_ = new MyProfilesListView(&model_, &look_, this);
    // A tap on the row itself is passed on as the part MyProfilesHit::row, so that both signals go
    // through the same checks in onPartTapped().
    connect(list_, &RowListView::tapped, this, [this](int row) { onPartTapped(row, MyProfilesHit::row); });
    connect(list_, &RowListView::partTapped, this,
            [this](int row, int part) { onPartTapped(row, MyProfilesHit(part)); });
    // The index is checked against the model before use, and presses on rows that are not servers
    // are dropped, as onLongPressServer() needs a server.
    connect(list_, &RowListView::longPressed, this, [this](int index) {
        if (index >= 0 && index < model_.rowCount() && model_.row(index).kind == MyProfilesRow::Kind::server)
            onLongPressServer(model_.row(index).server);
    });
    connect(list_, &RowListView::contextMenuAsked, this, &MyProfilesScreen::showContextMenu);
    layout->addWidget(list_, 1);
}

void MyProfilesScreen::initState()
{
    const auto texts = context().texts();
    look_.texts = texts;
    look_.shareShown = VersionHelper::instance().shareSupported;
    // The label in the current language is written into the group objects themselves, so this
    // comes before the first _buildData(). Either group may be absent.
    if (const auto custom = ServerManager::getCustomGroup())
        custom->remark = texts->meta.custom();
    if (const auto diversion = ServerManager::getDiversionCustomGroup())
        diversion->remark = texts->meta.custom();
    _buildData();

    QPointer<MyProfilesScreen> self(this);
    // A test that starts or finishes rebuilds the rows at once. The repaint is only noted here and
    // left to the timer, so a test of many servers does not call setState() for each event: 200
    // events within one second end in one call.
    listen(ServerManager::onEventTestLatency(),
           [self](const QString&, const QString&, bool started, bool finished) {
               if (!self || !self->mounted())
                   return;
               if (started || finished)
                   self->_buildData();
               self->latencyRepaintPending_ = true;
           });
    // Shared by the listeners for changed history and for added, updated and removed profiles. An
    // event can arrive while the page is closing, hence the check for both the object and its
    // mounted state.
    const auto rebuild = [self] {
        if (!self || !self->mounted())
            return;
        self->_buildData();
        self->setState();
    };
    listen(ServerManager::onLatencyHistoryUpdated(), [rebuild](const QList<ProxyConfigPtr>&) { rebuild(); });
    listen(ServerManager::onEventAddConfig(), [rebuild](const ServerConfigGroupItemPtr&) { rebuild(); });
    listen(ServerManager::onEventUpdateConfig(), [rebuild](const ServerManager::GroupList&) {
        rebuild();
        return profilesDone();
    });
    listen(ServerManager::onEventRemoveConfig(), [rebuild](const QString&, bool, bool) { rebuild(); });

    // A timer that is already running is left alone, which keeps its timeout from being connected
    // a second time.
    if (!repaintTimer_.isActive()) {
        repaintTimer_.setInterval(kProfilesRepaintMs);
        connect(&repaintTimer_, &QTimer::timeout, this, [this] {
            // The timer keeps ticking while the page is open, but a tick without a noted latency
            // event does nothing.
            if (!latencyRepaintPending_)
                return;
            latencyRepaintPending_ = false;
            setState();
        });
        repaintTimer_.start();
    }
}

void MyProfilesScreen::dispose()
{
    // The list is emptied first, so that no row refers to a group or server once the page is
    // closed.
    model_.setRows({});
    repaintTimer_.stop();
    // The edits of this page live in memory until now.
    ServerManager::saveServerConfig();
    ServerManager::saveDiversionGroupConfig();
    ServerManager::saveUse();
}

void MyProfilesScreen::render()
{
    const auto texts = context().texts();
    look_.texts = texts;
    header_->setTitle(texts->meta.myProfiles());
    // One open profile is enough to offer collapsing; the expand button returns only when none is
    // open.
    const bool collapsed = expandGroup().isEmpty();
    RenderUtils::setVisible(expandDown_, collapsed);
    RenderUtils::setVisible(expandUp_, !collapsed);
    // Read afresh on each render, so the ring appears and goes with the setState() calls that
    // follow latency events, at most one timer period later.
    const bool busy = ServerManager::hasTestOutboundServer();
    RenderUtils::setVisible(testAll_, !busy);
    RenderUtils::setVisible(testAllBusy_, busy);
    RenderUtils::setToolTip(testAll_, texts->meta.latencyTest());
    RenderUtils::setToolTip(more_, texts->meta.more());
    // setRows() reports only rows that differ, but new texts in look_ change how a row looks
    // without changing the row. Hence everything is repainted here.
    model_.repaintAll();
}

// ---- the list ----

void MyProfilesScreen::_buildData()
{
    // The model tells the view only what came, went or changed: the place the user scrolled to stays.
    model_.setRows(buildMyProfilesRows(expandGroup()));
}

QCoro::Task<bool> MyProfilesScreen::startVPN()
{
    return Biz::startForLatencyTests(context(), QStringLiteral("MyProfilesScreen"));
}

// The toggle has to come first, because _buildData() reads the expansion to decide which rows
// exist. setState() then switches the expand and collapse buttons in the header.
void MyProfilesScreen::onTapGroupTitle(const QString& groupId)
{
    expandGroup().toggle(groupId);
    _buildData();
    setState();
}

void MyProfilesScreen::onTapExpandAllGroup()
{
    const QString customId = QString::fromLatin1(ServerConfig::kCustomGroupId);
    QStringList profiles;
    for (const auto& group : ServerManager::getConfig().items)
        if (group->groupid != customId)
            profiles << group->groupid;
    // The list holds the ids of all profiles but the custom one, which keeps its own fold state
    // out of this request.
    expandGroup().toggleAll(profiles);
    _buildData();
    setState();
}

QCoro::Task<> MyProfilesScreen::onTapTestOutboundLatencyAll()
{
    QPointer<MyProfilesScreen> self(this);
    auto start = startVPN();
    const bool started = co_await std::move(start);
    // Without a successful start no test is begun. The page is checked as well, because starting
    // may take long enough for the user to leave.
    if (!self || !self->mounted() || !started)
        co_return;
    // The ids are copied first, so the loop that starts the tests does not walk the live profile
    // list while tests and their events are under way.
    QStringList ids;
    for (const auto& group : ServerManager::getConfig().items)
        ids << group->groupid;
    // Disabled or empty profiles are refused and stay untested; progress comes through the events.
    for (const QString& id : ids)
        ServerManager::testOutboundLatencyForGroup(id);
}

QCoro::Task<> MyProfilesScreen::onTapMore()
{
    QPointer<MyProfilesScreen> self(this);
    const auto texts = context().texts();
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("profilesMoreSheet"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    layout->addWidget(
        profilesSheetEntry(body, QStringLiteral("moreSetting"), Icon::gear, texts->meta.setting(), 1));
    layout->addWidget(
        profilesSheetEntry(body, QStringLiteral("moreAddProfile"), Icon::add, texts->meta.addProfile(), 2));
    layout->addWidget(
        profilesSheetEntry(body, QStringLiteral("moreUpdate"), Icon::cloudDownload, texts->meta.update(), 3));
    layout->addWidget(
        profilesSheetEntry(body, QStringLiteral("moreSort"), Icon::doubleDown, texts->meta.sort(), 4));
    layout->addWidget(profilesSheetEntry(body, QStringLiteral("moreMerge"), Icon::expandCircle,
                                         texts->MyProfilesMergeScreen.profilesMerge(), 5));
    layout->addStretch(1);
    auto sheet = DialogUtils::showSheet(context(), body);
    // The result is the number of the tapped entry, so the cases below must keep step with the
    // numbers given to profilesSheetEntry() above. Closing the sheet without a choice gives no
    // result and ends here.
    const auto chosen = co_await std::move(sheet);
    if (!self || !self->mounted() || !chosen)
        co_return;
    // The actions run on their own; the sheet is closed already.
    switch (chosen->toInt()) {
        case 1:
            onTapSetting();
            break;
        case 2:
            onTapAddProfile();
            break;
        case 3:
            onTapReloadAll();
            break;
        case 4:
            onTapSort();
            break;
        case 5:
            onTapMerge();
            break;
        default:
            break;
    }
}

QCoro::Task<QList<GroupItem>> MyProfilesScreen::settingGroups(PageContext context)
{
    QList<GroupItem> groups;
    const auto texts = context.texts();
    // Without texts there are no labels to show, so the settings page gets an empty list.
    if (!texts)
        co_return groups;
    // Taken by reference, so the toggles are built on the live settings and not on a local copy
    // that would end with this coroutine.
    auto& ui = SettingManager::getConfig().ui_screen;
    GroupItem group;
    group.options << GroupItemShapes::toggleField(texts->SettingsScreen.hideInvalidServer(),
                                                  ui.hide_invalid_server_my_profiles)
                  << GroupItemShapes::toggleField(texts->SettingsScreen.sortServer(),
                                                  ui.sort_server_my_profiles);
    groups << group;
    co_return groups;
}

QCoro::Task<> MyProfilesScreen::onTapSetting()
{
    QPointer<MyProfilesScreen> self(this);
    // The provider captures nothing: settingGroups() works only from the context it is handed and
    // does not depend on this page.
    GroupScreen::Provider provider = [](PageContext context, GroupScreen::Refresh) {
        return settingGroups(context);
    };
    auto page = GroupScreen::open(context(), ProfilesRoutes::myProfilesSettingPage,
                                  context().texts()->meta.setting(), provider);
    co_await std::move(page);
    if (!self || !self->mounted())
        co_return;
    // Both toggles concern which servers are listed and in what order, so a repaint would not do
    // and the rows are built anew.
    _buildData();
    setState();
    auto saved = SettingChange::commit(SettingEffect::nothing);
    // Nothing after this wait touches the page, so no further check is needed.
    co_await std::move(saved);
}

QCoro::Task<> MyProfilesScreen::onTapAddProfile()
{
    QPointer<MyProfilesScreen> self(this);
    if (!navigator())
        co_return;
    // The page of every way to add a profile.
    auto pushed = navigator()->push(ProfilesRoutes::addProfilePage);
    // Resumes once the pushed page is closed; profiles may have been added by then, so the rows
    // are rebuilt.
    co_await std::move(pushed);
    if (!self || !self->mounted())
        co_return;
    _buildData();
    setState();
}

void MyProfilesScreen::onTapReloadAll()
{
    // The rows are not rebuilt here. That is left to the listeners from initState(), which run
    // when a profile event arrives.
    ServerManager::reloadAll();
    setState();
}

void MyProfilesScreen::onTapSort()
{
    if (!navigator())
        return;
    QPointer<MyProfilesScreen> self(this);
    // The reorder page calls this from its dispose(), possibly at a time when this page is gone
    // too, hence the QPointer in place of a plain this.
    auto* page = new MyProfilesReorderScreen([self](const QStringList& ids) {
        if (self)
            self->onReorder(ids);
    });
    navigator()->push(page, ProfilesRoutes::myProfilesReorderScreen);
}

void MyProfilesScreen::onReorder(const QStringList& groupIds)
{
    ServerManager::reorderGroup(groupIds);
    ServerManager::setDirty(true);
    QPointer<MyProfilesScreen> self(this);
    // onReorder() is reached from within the dispose() of the reorder page. The short delay moves
    // the rebuild to a later turn of the event loop, after that call has returned. Passing this as
    // context drops the shot if the page is destroyed; the mounted check covers a page that is
    // closed but still exists.
    QTimer::singleShot(kProfilesReorderRebuildMs, this, [self] {
        if (!self || !self->mounted())
            return;
        self->_buildData();
        self->setState();
    });
}

QCoro::Task<> MyProfilesScreen::onTapMerge()
{
    QPointer<MyProfilesScreen> self(this);
    if (!navigator())
        co_return;
    auto pushed = navigator()->push(new MyProfilesMergeScreen, ProfilesRoutes::myProfilesMergeScreen.name);
    co_await std::move(pushed);
    if (self && self->mounted())
        setState();
}

void MyProfilesScreen::onPartTapped(int index, MyProfilesHit part)
{
    // The index comes from the view and is checked, as the row may have gone from the model since.
    if (index < 0 || index >= model_.rowCount())
        return;
    // A copy on purpose: handlers such as onTapGroupTitle() refill the model, and a reference into
    // it would not survive that.
    const MyProfilesRow row = model_.row(index);
    if (!row.group)
        return;
    const QString groupId = row.group->groupid;
    // Server rows are dealt with here and return, so the cases below apply to the remaining rows,
    // which act on a whole profile. A part that a server row does not handle is ignored.
    if (row.kind == MyProfilesRow::Kind::server) {
        if (part == MyProfilesHit::fav)
            toggleFav(row.server);
        else if (part == MyProfilesHit::serverLatency)
            onTapServerLatency(row.server);
        return;
    }
    switch (part) {
        case MyProfilesHit::expand:
            onTapGroupTitle(groupId);
            break;
        case MyProfilesHit::enableSwitch:
            // The handler gets the wanted state, not the current one: a tap on the switch of an
            // enabled profile passes false.
            onChangedGroup(groupId, !row.group->enable);
            break;
        case MyProfilesHit::remove:
            onTapRemoveGroup(groupId);
            break;
        case MyProfilesHit::update:
            onTapUpdate(groupId);
            break;
        case MyProfilesHit::qrcode:
            onTapQrcode(groupId);
            break;
        case MyProfilesHit::add:
            onTapAdd(groupId);
            break;
        case MyProfilesHit::share:
            onTapShare(groupId);
            break;
        case MyProfilesHit::edit:
            onTapEdit(groupId);
            break;
        case MyProfilesHit::latency:
            // The spinner takes no tap; only the bolt of an enabled profile starts a test.
            if (!ServerManager::isTestLatency(groupId) && row.group->enable)
                onTapGroupLatency(groupId);
            break;
        case MyProfilesHit::website:
            onTapWebsite(groupId);
            break;
        case MyProfilesHit::deleted:
            onTapDeleted(groupId);
            break;
        case MyProfilesHit::traffic:
            onTapTrafficReload(groupId);
            break;
        default:
            break;
    }
}
