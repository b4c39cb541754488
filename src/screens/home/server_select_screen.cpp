/*
 * Drives the page where one server is picked or several are ticked, turning taps, searches and
 * store events into list changes. A change of the list's shape goes through buildData(), which
 * hands fresh rows to the model, and then setState(), which redraws the header and the rows.
 * Latency results take a cheaper road: they leave keys and flags behind, and a timer turns these
 * once a second into a rebuild, a full redraw or a repaint of single rows. The painter reads the
 * ticks, the chosen server and the expanded groups through look_, so a tick needs a redraw but no
 * rebuild.
 */
#include "screens/home/server_select_screen.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "i18n/translations.h"
#include "screens/frame/biz.h"
#include "screens/home/home_routes.h"
#include "screens/home/server_select_keywords_screen.h"
#include "settings_kit/group_screen.h"
#include "settings_kit/setting_rows.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/circular_progress_indicator.h"
#include "ui/elided_label.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/subscription_traffic_row.h"
#include "ui/text_field_ex.h"

namespace {

constexpr int kSelectScreenSearchHeight = 44;
constexpr int kSelectScreenMaxSearch = 128;
// However many latency results arrive within one interval, they cost one repaint.
constexpr int kSelectScreenRepaintMs = 1000;
constexpr int kSelectScreenHistoryMs = 3000;

// The title of the header runs the expand-all action as its icon does.
class SelectTitleTapFilter : public QObject {
public:
    SelectTitleTapFilter(QObject* parent, std::function<void()> onTap)
        : QObject(parent), onTap_(std::move(onTap))
    {
    }

protected:
    // A left-button release runs the action and is consumed here, so the label does not see it;
    // other events go on to the base class.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            onTap_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onTap_;
};

}  // namespace

GroupExpansion& ServerSelectScreen::expandGroup()
{
    // look_ keeps the address of this object from the constructor on, so the reference has to stay
    // valid as long as the screen lives.
    return GroupExpansion::of(QStringLiteral("ServerSelectScreen"));
}

ServerSelectScreen::ServerSelectScreen(ServerSelectScreenArgs args) : args_(std::move(args))
{
    setObjectName(QStringLiteral("ServerSelectScreen"));
    // The mode and the single-mode option go both to input_, which decides the rows, and to look_,
    // which decides how they are painted. They are read from args_, since the parameter has
    // already been moved from.
    input_.multi = multi();
    input_.single = args_.singleSelectedOption;
    look_.multi = multi();
    look_.single = args_.singleSelectedOption;
    // This is a pointer to the option that the tick methods change, so the painter sees a new tick
    // without being handed anything.
    look_.multiOption = args_.multiSelectedOption;
    look_.expandGroup = &expandGroup();
}

void ServerSelectScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    header_ = new PageHeader(this);
    // Leaving by the arrow keeps the choice the page was opened with; Esc and the other back roads close
    // it without one.
    header_->setBackResult([this]() -> std::optional<QVariant> {
        // In multi mode the arrow gives no result; the ticked servers and keywords are packed into
        // one by done().
        if (multi())
            return std::nullopt;
        return HomeRoutes::serverSelectScreen.result(args_.singleSelectedOption.selectedServer);
    });
    expandAll_ = new GlyphButton(Icon::doubleDown, 18);
    expandAll_->setFixedSize(32, 26);
    expandAll_->setObjectName(QStringLiteral("expandAllButton"));
    connect(expandAll_, &QToolButton::clicked, this, [this] { onTapExpandAllGroup(); });
    header_->setLeading(expandAll_);
    ElidedLabel* title = header_->titleLabel();
    title->setCursor(Qt::PointingHandCursor);
    // The title is the filter's parent, so the filter is deleted together with the label it
    // watches.
    title->installEventFilter(new SelectTitleTapFilter(title, [this] { onTapExpandAllGroup(); }));
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The buttons keep to the end of the bar while the busy ring takes the test button's place.
    row->addStretch(1);
    // One of the two branches runs, so the members of the other stay null: done_ in single mode,
    // testAll_ and testAllBusy_ in multi mode. Code that uses them has to check first, as render()
    // does with testAll_.
    if (multi()) {
        done_ = new GlyphButton(Icon::done, 24, actions);
        done_->setObjectName(QStringLiteral("doneButton"));
        done_->setFixedSize(40, 30);
        connect(done_, &QToolButton::clicked, this, [this] { done(); });
        row->addWidget(done_);
    } else {
        testAll_ = new GlyphButton(Icon::lightning, 20, actions);
        testAll_->setFixedSize(34, 28);
        testAll_->setObjectName(QStringLiteral("testAllButton"));
        connect(testAll_, &QToolButton::clicked, this, [this] { onTapTestOutboundLatencyAll(); });
        testAllBusy_ = new CircularProgressIndicator(actions);
        testAllBusy_->setObjectName(QStringLiteral("testAllBusy"));
        testAllBusy_->setFixedSize(28, 28);
        // Hidden from the start; render() swaps the ring and the button according to whether a
        // test is running.
        testAllBusy_->hide();
        row->addWidget(testAll_);
        row->addWidget(testAllBusy_);
    }
    setting_ = new GlyphButton(Icon::gear, 20, actions);
    setting_->setFixedSize(34, 28);
    setting_->setObjectName(QStringLiteral("settingButton"));
    connect(setting_, &QToolButton::clicked, this, [this] { onTapSetting(); });
    row->addWidget(setting_);
    // A gap at the end of the bar, mirrored with the buttons in a right-to-left layout.
    row->addSpacing(6);
    header_->setAction(actions);
    layout->addWidget(header_);

    auto* searchBox = new QWidget(this);
    searchBox->setObjectName(QStringLiteral("searchBox"));
    searchBox->setFixedHeight(kSelectScreenSearchHeight);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(15, 0, 10, 0);
    searchRow->setSpacing(6);
    auto* icon = new GlyphButton(Icon::search, 20, searchBox);
    icon->setFixedSize(24, 24);
    // The magnifier is a button used as a picture: it takes no focus, and clicks pass through it
    // to the box below.
    icon->setFocusPolicy(Qt::NoFocus);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    search_ = new TextFieldEx(searchBox);
    search_->setObjectName(QStringLiteral("searchField"));
    // A long pasted text would make every row's regular expression test slow.
    search_->setMaxLength(kSelectScreenMaxSearch);
    QFont searchFont = search_->font();
    searchFont.setPointSize(14);
    search_->setFont(searchFont);
    RenderUtils::setLook(search_, QStringLiteral("bare"));
    // textEdited fires for the user's typing and not for setText() or clear(). A keyword put into
    // the field by pushSearchSelect() therefore does not come back through loadSearch(), which
    // would lower-case it.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { loadSearch(text); });
    clear_ = new GlyphButton(Icon::clear, 18, searchBox);
    clear_->setObjectName(QStringLiteral("clearSearchButton"));
    clear_->setFixedSize(28, 28);
    clear_->hide();
    connect(clear_, &QToolButton::clicked, this, [this] { clearSearch(); });
    keywords_ = new GlyphButton(Icon::chevronForward, 16, searchBox);
    keywords_->setFixedSize(30, 24);
    keywords_->setObjectName(QStringLiteral("keywordsButton"));
    connect(keywords_, &QToolButton::clicked, this, [this] { pushSearchSelect(); });
    searchRow->addWidget(icon);
    searchRow->addWidget(search_, 1);
    searchRow->addWidget(clear_);
    searchRow->addWidget(keywords_);
    layout->addWidget(searchBox);
    layout->addSpacing(10);

    list_ = new ServerSelectListView(&model_, &look_, this);
    // A tap on the row as a whole and a tap on one part of it end in the same handler; the first
    // is passed on as the part `row`.
    connect(list_, &RowListView::tapped, this, [this](int row) { onPartTapped(row, ServerSelectHit::row); });
    connect(list_, &RowListView::partTapped, this,
            [this](int row, int part) { onPartTapped(row, ServerSelectHit(part)); });
    // The index is checked against the present row count before the row is read, and rows other
    // than servers ignore a long press.
    connect(list_, &RowListView::longPressed, this, [this](int index) {
        if (index < model_.rowCount() && model_.row(index).kind == ServerSelectRowKind::server)
            onLongPressServer(model_.row(index).server);
    });
    connect(list_, &RowListView::contextMenuAsked, this, [this](int index, QPoint globalPos) {
        if (index < model_.rowCount() && model_.row(index).kind == ServerSelectRowKind::server)
            showContextMenu(index, globalPos);
    });
    layout->addWidget(list_, 1);
}

void ServerSelectScreen::initState()
{
    // The steps up to the first buildData() have an order: the texts must be in look_ before
    // setRows() can measure the type column, and the recommendation must be in input_ before the
    // rows are built from it.
    const auto texts = context().texts();
    if (const auto custom = ServerManager::getCustomGroup())
        custom->remark = texts->meta.custom();
    if (const auto diversion = ServerManager::getDiversionCustomGroup())
        diversion->remark = texts->meta.custom();
    look_.texts = texts;
    loadRecommend();
    buildData();

    // The callbacks hold a guarded pointer instead of `this`, and do nothing once the screen is
    // deleted or no longer mounted.
    QPointer<ServerSelectScreen> self(this);
    listen(ServerManager::onEventTestLatency(),
           [self](const QString& groupId, const QString& tag, bool started, bool finished) {
               if (!self || !self->mounted())
                   return;
               // A finished test may change which servers are fastest, but the search for them
               // waits for the next tick.
               if (finished)
                   self->recommendPending_ = true;
               if (started || finished) {
                   // Only a sorted or filtered list shows a group under test in another order.
                   if (self->orderFollowsLatency())
                       self->buildData();
                   // The start or end of a test also changes the header's busy ring, so the next
                   // tick redraws everything instead of single rows.
                   self->testStateChanged_ = true;
               }
               // Two keys are noted for one result: that of the server's rows and that of its
               // group's title, which counts the servers still under test.
               self->latencyKeys_.insert(ServerSelectModel::serverKey(groupId, tag));
               self->latencyKeys_.insert(ServerSelectModel::groupKey(groupId));
               self->latencyChanged_ = true;
           });
    // Added or removed profiles change the shape of the list, so this path does not wait for the
    // tick. The recommendation is renewed first because build() reads it from input_.
    const auto rebuild = [self] {
        if (!self || !self->mounted())
            return;
        self->loadRecommend();
        self->buildData();
        self->setState();
    };
    listen(ServerManager::onLatencyHistoryUpdated(), [self](const QList<ProxyConfigPtr>& changed) {
        if (!self || !self->mounted())
            return;
        self->latenciesChanged(changed);
    });
    listen(ServerManager::onEventAddConfig(), [rebuild](const ServerConfigGroupItemPtr&) { rebuild(); });
    // A disabled group has no rows in the list, so its removal needs no rebuild.
    listen(ServerManager::onEventRemoveConfig(), [rebuild](const QString&, bool enabled, bool) {
        if (enabled)
            rebuild();
    });

    repaintTimer_.setInterval(kSelectScreenRepaintMs);
    connect(&repaintTimer_, &QTimer::timeout, this, [this] { repaintTick(); });
    repaintTimer_.start();

    if (args_.currentIsUrltest) {
        // The history is left alone while a test is running. The closure captures nothing, so it
        // does not depend on the screen.
        const auto readHistory = [] {
            if (!ServerManager::hasTestOutboundServer())
                ServerManager::updateLatencyByHistory();
        };
        historyTimer_.setInterval(kSelectScreenHistoryMs);
        connect(&historyTimer_, &QTimer::timeout, this, readHistory);
        historyTimer_.start();
        // The first reading happens at once; otherwise the page would show the old figures until
        // the timer first fires after three seconds.
        readHistory();
    }
}

void ServerSelectScreen::dispose()
{
    // Emptying the model lets go of the server and group records its rows hold.
    model_.setRows({});
    repaintTimer_.stop();
    // The server configuration is written here just for a page that polled the history; the usage
    // data is saved in either case.
    if (args_.currentIsUrltest) {
        ServerManager::saveServerConfig();
        historyTimer_.stop();
    }
    ServerManager::saveUse();
}

void ServerSelectScreen::render()
{
    const auto texts = context().texts();
    // The texts are fetched anew at each redraw, and the type column is measured again with them,
    // because its width depends on the words of the language.
    look_.texts = texts;
    if (list_)
        look_.typeWordWidth = ServerSelectDelegate::typeWordWidthFor(*texts, list_->font());
    header_->setTitle(args_.title.isEmpty() ? texts->ServerSelectScreen.title() : args_.title);
    // The icon offers to expand while no group at all is open; a single open group is enough to
    // turn it into the collapse icon.
    const bool collapsed = expandGroup().isEmpty();
    expandAll_->setGlyph(collapsed ? Icon::doubleDown : Icon::doubleUp);
    if (testAll_) {
        const bool busy = ServerManager::hasTestOutboundServer();
        RenderUtils::setVisible(testAll_, !busy);
        RenderUtils::setVisible(testAllBusy_, busy);
        RenderUtils::setToolTip(testAll_, texts->meta.latencyTest());
    }
    RenderUtils::setToolTip(setting_, texts->meta.setting());
    RenderUtils::setPlaceholderText(search_, texts->meta.search());
    // The clear and keywords buttons share the end of the search box: the first shows with text in
    // the field, the second without.
    const bool hasText = !search_->text().isEmpty();
    RenderUtils::setVisible(clear_, hasText);
    RenderUtils::setVisible(keywords_, !hasText);
    RenderUtils::setToolTip(keywords_, texts->meta.candidateWord());
    // The rows point to shared records, so a new latency, star or tick does not make a row differ
    // from its former self. Everything visible is therefore repainted without asking what changed.
    model_.repaintAll();
}

// ---- list ----

bool ServerSelectScreen::orderFollowsLatency() const
{
    // Sorting moves a server when its latency changes, and hiding failed servers adds or drops its
    // row; with either setting a repaint in place is not enough.
    const auto& ui = SettingManager::getConfig().ui_screen;
    return ui.sort_server_select_server || ui.hide_invalid_server_select_server;
}

void ServerSelectScreen::latenciesChanged(const QList<ProxyConfigPtr>& servers)
{
    // This method changes nothing on screen; it leaves work for repaintTick(). When a rebuild is
    // due anyway, the single keys are not collected.
    recommendPending_ = true;
    if (orderFollowsLatency()) {
        rebuildPending_ = true;
        return;
    }
    for (const ProxyConfigPtr& server : servers) {
        latencyKeys_.insert(ServerSelectModel::serverKey(server->groupid(), server->tag()));
        latencyKeys_.insert(ServerSelectModel::groupKey(server->groupid()));
    }
    latencyChanged_ = true;
}

void ServerSelectScreen::repaintTick()
{
    // The recommendation is looked at once a tick at most, however many results came: a test of a
    // large profile would otherwise go over every server for each of them.
    if (std::exchange(recommendPending_, false)) {
        QList<ProxyConfigPtr> recommended =
            ServerSelectList::loadRecommend(!multi() && args_.singleSelectedOption.showRecommend);
        // A recommendation equal to the one shown leads to no rebuild, so the list stays as it is.
        if (recommended != input_.recommended) {
            input_.recommended = std::move(recommended);
            rebuildPending_ = true;
        }
    }
    // The rebuild ends in setState(), which repaints all rows, so the keys gathered so far can be
    // dropped without losing an update.
    if (std::exchange(rebuildPending_, false)) {
        latencyKeys_.clear();
        latencyChanged_ = false;
        buildData();
        setState();
        return;
    }
    if (!latencyChanged_)
        return;
    latencyChanged_ = false;
    repaintLatencies();
}

void ServerSelectScreen::repaintLatencies()
{
    // A test starting or ending changes the header and the shape of the list: a full redraw. A result
    // repaints the rows showing that server, its profile's title (the count of servers still testing)
    // and the custom automatic-selection rows (their best latency), and nothing else.
    const QSet<QString> keys = std::exchange(latencyKeys_, {});
    // The keys were taken out before this test, so a full redraw does not leave them behind to be
    // repainted again at a later tick.
    if (std::exchange(testStateChanged_, false)) {
        setState();
        return;
    }
    for (const QString& key : keys)
        model_.refresh(key);
    // The custom rows are keyed by their own tag and not by a member server, so none of the
    // gathered keys would reach them.
    for (int row = 0; row < model_.rowCount(); ++row)
        if (model_.row(row).kind == ServerSelectRowKind::customUrltest)
            model_.refresh(ServerSelectModel::keyOf(model_.row(row)));
}

void ServerSelectScreen::buildData()
{
    // Gathering every usable server costs more than the list itself: only once the custom rows show.
    if (!input_.urltestCacheReady && ServerSelectList::showsCustomRows(input_, expandGroup())) {
        ServerSelectList::fillUrltestCache(input_.urltestMembers, input_.customUrltests);
        input_.urltestCacheReady = true;
    }
    setRows();
}

void ServerSelectScreen::setRows()
{
    // The model tells the list only the rows that came, went or changed, so a rebuild keeps the place
    // the user scrolled to.
    model_.setRows(ServerSelectList::build(input_, expandGroup()));
    if (list_) {
        // The lead column follows the highest number in the new rows, so it is measured after the
        // model has received them.
        look_.leadWidth = ServerSelectDelegate::leadWidthFor(model_.widestNumber(), list_->font());
        if (look_.texts)
            look_.typeWordWidth = ServerSelectDelegate::typeWordWidthFor(*look_.texts, list_->font());
    }
}

void ServerSelectScreen::loadRecommend()
{
    // In multi mode the loader is called with false, whatever the single-mode option says.
    input_.recommended =
        ServerSelectList::loadRecommend(!multi() && args_.singleSelectedOption.showRecommend);
}

void ServerSelectScreen::loadSearch(const QString& text)
{
    input_.searchText = text.toLower();
    buildData();
    setState();
}

void ServerSelectScreen::clearSearch()
{
    // clear() does not fire textEdited, so the search text in input_ has to be emptied by hand and
    // the list rebuilt here.
    search_->clear();
    input_.searchText.clear();
    buildData();
    setState();
}

QCoro::Task<> ServerSelectScreen::pushSearchSelect()
{
    QPointer<ServerSelectScreen> self(this);
    if (!navigator())
        co_return;
    auto push = navigator()->push(new ServerSelectKeywordsScreen, HomeRoutes::serverSelectKeywordsScreen);
    const auto result = co_await std::move(push);
    // The screen may have been closed while the keywords page was open, so its members are touched
    // only after this check.
    if (!self || !self->mounted())
        co_return;
    // Coming back without a word, or with an empty one, leaves the present search as it was; the
    // list is rebuilt either way.
    if (result && result->canConvert<QString>() && !result->toString().isEmpty()) {
        input_.searchText = result->toString();
        search_->setText(input_.searchText);
    }
    buildData();
    setState();
}

void ServerSelectScreen::onTapGroupTitle(const QString& groupId)
{
    // Opening or closing a group adds or removes its server rows, hence the rebuild; the redraw
    // also brings the expand-all icon up to date.
    expandGroup().toggle(groupId);
    buildData();
    setState();
}

void ServerSelectScreen::onTapExpandAllGroup()
{
    const QString customId = QString::fromLatin1(ServerConfig::kCustomGroupId);
    const bool withCustom = !multi() && args_.singleSelectedOption.showCustomGroup;
    QStringList shown;
    // Just the groups the list can show take part. With A enabled, B disabled and the custom group
    // in multi mode, toggleAll() receives A alone.
    for (const auto& group : ServerManager::getConfig().items)
        if (group->enable && (group->groupid != customId || withCustom))
            shown << group->groupid;
    expandGroup().toggleAll(shown);
    buildData();
    setState();
}

QCoro::Task<bool> ServerSelectScreen::startVPN()
{
    return Biz::startForLatencyTests(context(), QStringLiteral("ServerSelectScreen"));
}

QCoro::Task<> ServerSelectScreen::onTapTestOutboundLatencyAll()
{
    const bool started = co_await startVPN();
    if (!started)
        co_return;
    // The ids are copied before any test starts, so the loop below does not walk the store's list
    // while tests are being launched. After the wait nothing of the screen is used, so it needs no
    // guard.
    QStringList ids;
    for (const auto& group : ServerManager::getConfig().items)
        ids << group->groupid;
    // Refusals (disabled or empty groups) are dropped; progress comes through the latency events.
    for (const QString& id : ids)
        ServerManager::testOutboundLatencyForGroup(id);
}

QCoro::Task<> ServerSelectScreen::onTapSetting()
{
    QPointer<ServerSelectScreen> self(this);
    const bool single = !multi();
    // The option is copied and the provider captures the copy, so the settings page can build its
    // rows without reaching back into this screen.
    const auto option = args_.singleSelectedOption;
    GroupScreen::Provider provider = [single, option](PageContext context, GroupScreen::Refresh) {
        return settingGroups(context, single, option);
    };
    const auto texts = context().texts();
    auto page =
        GroupScreen::open(context(), HomeRoutes::serverSelectSettingPage, texts->meta.setting(), provider);
    co_await std::move(page);
    if (!self || !self->mounted())
        co_return;
    // The page may have changed sorting or filtering, so the list is rebuilt first and the
    // settings are saved after it.
    buildData();
    setState();
    auto saving = SettingChange::commit(SettingEffect::nothing);
    co_await std::move(saving);
}

void ServerSelectScreen::done()
{
    if (!navigator() || !args_.multiSelectedOption)
        return;
    const auto& option = *args_.multiSelectedOption;
    navigator()->close(this, HomeRoutes::serverSelectMultiScreen.result({option.keywords, option.selected}));
}

void ServerSelectScreen::toggleServerTick(const ProxyConfigPtr& server)
{
    if (!args_.multiSelectedOption)
        return;
    // The tick changes the option that look_ points to and leaves the rows as they are, so a
    // redraw is enough.
    ServerSelectList::toggleServer(args_.multiSelectedOption->selected, server);
    setState();
}

void ServerSelectScreen::toggleGroupTick(const ServerConfigGroupItemPtr& group)
{
    if (!args_.multiSelectedOption || !group)
        return;
    ServerSelectList::toggleGroup(args_.multiSelectedOption->selected, *group, input_.searchText);
    setState();
}

void ServerSelectScreen::toggleWordTick(const QString& word)
{
    if (!args_.multiSelectedOption)
        return;
    auto& keywords = args_.multiSelectedOption->keywords;
    // removeOne() answers false when the word was not there, and then it is added: one call both
    // tests and unticks.
    if (!keywords.removeOne(word))
        keywords.append(word);
    setState();
}
