// The home page around the connect road: the header, the card grid with its edit mode and layout file,
// the keys and the notice pop-ups.
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/app_flags.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/log.h"
#include "i18n/translations.h"
#include "online/auto_update_manager.h"
#include "online/notice_manager.h"
#include "platform/url_launcher_utils.h"
#include "screens/home/home_cards.h"
#include "screens/home/home_connect_button.h"
#include "screens/home/home_screen.h"
#include "screens/home/home_widgets.h"
#include "screens/online/notice_popup.h"
#include "screens/settings/settings_routes.h"
#include "settings_kit/setting_fields.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/editable_grid.h"
#include "ui/file_dialogs.h"
#include "ui/icon_set.h"
#include "ui/navigator.h"
#include "ui/red_dot.h"
#include "ui/render_utils.h"
#include "ui/span_grid_layout.h"
#include "ui/themes.h"
#include "ui/webview_helper.h"

namespace {

constexpr int kHomeHeaderTop = 20;
constexpr int kHomeSideMargin = 16;
constexpr int kHomeHeaderIcon = 26;
constexpr int kHomeCardsTail = 50;

HomeNoticeItem homeNoticeOf(const NoticeItem& item)
{
    return {.isp_id = item.isp_id,
            .update_time = item.update_time,
            .title = item.title,
            .content = item.content,
            .url = item.url};
}

QToolButton* homeHeaderButton(QWidget* parent, const QString& name)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIconSize({kHomeHeaderIcon, kHomeHeaderIcon});
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

double homeGridSpacing()
{
    return NumExt::ap(10);
}

}  // namespace

void HomeScreen::setFilePickerForTest(FilePicker picker)
{
    filePicker_ = std::move(picker);
}

void HomeScreen::setupHeader(QVBoxLayout* layout)
{
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("homeHeader"));
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(kHomeSideMargin, kHomeHeaderTop, kHomeSideMargin, 0);
    row->setSpacing(4);
    row->addStretch(1);
    settingsButton_ = homeHeaderButton(header_, QStringLiteral("settingsButton"));
    connect(settingsButton_, &QToolButton::clicked, this, [this] { onTapSetting(); });
    settingsDot_ = new RedDot(settingsButton_);
    settingsDot_->setObjectName(QStringLiteral("settingsBadge"));
    settingsDot_->move(10, 0);
    settingsDot_->hide();
    addButton_ = homeHeaderButton(header_, QStringLiteral("addWidgetButton"));
    connect(addButton_, &QToolButton::clicked, this, [this] { onTapAddWidget(); });
    importButton_ = homeHeaderButton(header_, QStringLiteral("importWidgetButton"));
    connect(importButton_, &QToolButton::clicked, this, [this] { onTapWidgetImport(); });
    exportButton_ = homeHeaderButton(header_, QStringLiteral("exportWidgetButton"));
    connect(exportButton_, &QToolButton::clicked, this, [this] { onTapWidgetExport(); });
    editButton_ = homeHeaderButton(header_, QStringLiteral("editWidgetButton"));
    connect(editButton_, &QToolButton::clicked, this, [this] { onTapEditWidget(); });
    for (QToolButton* button : {settingsButton_, addButton_, importButton_, exportButton_, editButton_})
        row->addWidget(button);
    layout->addWidget(header_);
    layout->addSpacing(20);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("homeCardArea"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The background image shows through the card area.
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->installEventFilter(this);
    scroll_->verticalScrollBar()->installEventFilter(this);
    cardsBox_ = new QWidget;
    cardsBox_->setObjectName(QStringLiteral("homeCards"));
    cardsBox_->setAutoFillBackground(false);
    cardsLayout_ = new QVBoxLayout(cardsBox_);
    cardsLayout_->setContentsMargins(kHomeSideMargin, 0, kHomeSideMargin, 20);
    cardsLayout_->setSpacing(0);
    cardsTail_ = new QWidget(cardsBox_);
    cardsTail_->setFixedHeight(kHomeCardsTail);
    cardsLayout_->addWidget(cardsTail_);
    cardsLayout_->addStretch(1);
    scroll_->setWidget(cardsBox_);
    layout->addWidget(scroll_, 1);
    setFocusPolicy(Qt::NoFocus);
}

void HomeScreen::buildWidgetOptions()
{
    HomeCardTexts& t = cardTexts_;
    const auto nothing = [] {};
    widgetOptions_.runTimeInfo = {&t.runTimeInfo, nothing, {}};
    widgetOptions_.memoryInfo = {&t.memoryInfo, nothing, {}};
    widgetOptions_.connectionsInfo = {&t.connectionsInfo, [this] { onConnectionsInfoPressed(); },
                                      [this] { onConnectionsInfoLongPress(); }};
    widgetOptions_.outletIpByCurrentSelectedInfo =
        HomeWidgetCard1Options{&t.outletIpByCurrentSelectedInfo, [this] { onTapOutletIp(); }, {}};
    widgetOptions_.trafficTotalInfo = {&t.trafficTotalUpload, &t.trafficTotalDownload, nothing};
    widgetOptions_.trafficProxyInfo = {&t.trafficProxyUpload, &t.trafficProxyDownload, nothing};
    widgetOptions_.trafficSpeedInfo = {&t.trafficSpeedUpload, &t.trafficSpeedDownload, nothing};
    widgetOptions_.profileSubTraffic = HomeWidgetProfileSubTrafficOptions{};
    widgetOptions_.outboundMode = HomeWidgetOutboundModeOptions{[this](Mode) { onOutboundModeChanged(); }};
    widgetOptions_.tun = HomeWidgetSwitchOptions{[this](bool) { onTunChanged(); }, [this] { onTapTun(); }};
    widgetOptions_.systemProxy = HomeWidgetSwitchOptions{[](bool) {}, nothing};
    const auto shortcut = [this](QCoro::Task<> (HomeScreen::*handler)()) {
        return HomeWidgetCard0Options{[this, handler] { (this->*handler)(); }};
    };
    widgetOptions_.myProfiles = shortcut(&HomeScreen::onTapMyProfiles);
    widgetOptions_.addProfile = shortcut(&HomeScreen::onTapAddProfile);
    // Built on other platforms only; the record is there for the registry all the same.
    widgetOptions_.perapp = HomeWidgetCard0Options{nothing};
    widgetOptions_.dns = shortcut(&HomeScreen::onTapDNS);
    widgetOptions_.diversion = shortcut(&HomeScreen::onTapDiversion);
    widgetOptions_.diversionRules = shortcut(&HomeScreen::onTapDiversionRules);
    widgetOptions_.netCheck = shortcut(&HomeScreen::onTapNetCheck);
    widgetOptions_.speedtest = shortcut(&HomeScreen::onTapSpeedTest);
    widgetOptions_.myLink = shortcut(&HomeScreen::onTapLink);
    widgetOptions_.appleTv = HomeWidgetCard0Options{nothing};
    widgetOptions_.htmlBoard = shortcut(&HomeScreen::onTapHtmlBoard);
    widgetOptions_.netshare = shortcut(&HomeScreen::onTapNetShare);
    widgetOptions_.statistics = shortcut(&HomeScreen::onTapStatistics);
    widgetOptions_.backupAndSync = shortcut(&HomeScreen::onTapBackupAndSync);
}

bool HomeScreen::settingsBadgeShown() const
{
    return AutoUpdateManager::versionCheck().new_version || NoticeManager::hasUnread();
}

void HomeScreen::renderHeader()
{
    const PageContext ctx = context();
    const auto texts = ctx.texts();
    const ThemeData& theme = ctx.theme();
    if (!headerIconsSet_ || headerDark_ != theme.dark) {
        headerIconsSet_ = true;
        headerDark_ = theme.dark;
        const QColor ink = theme.onSurface;
        settingsButton_->setIcon(IconSet::icon(Icon::gear, kHomeHeaderIcon, ink));
        addButton_->setIcon(IconSet::icon(Icon::add, kHomeHeaderIcon, ink));
        importButton_->setIcon(IconSet::icon(Icon::fileImport, kHomeHeaderIcon, ink));
        exportButton_->setIcon(IconSet::icon(Icon::fileExport, kHomeHeaderIcon, ink));
        // Both looks of the edit button are kept, so a switch of mode needs no drawing.
        editButton_->setProperty("editIcon",
                                 QVariant::fromValue(IconSet::icon(Icon::edit, kHomeHeaderIcon, ink)));
        editButton_->setProperty("saveIcon",
                                 QVariant::fromValue(IconSet::icon(Icon::done, kHomeHeaderIcon, ink)));
        editButton_->setProperty("iconEditing", QVariant());
    }
    if (editButton_->property("iconEditing") != QVariant(editing_)) {
        editButton_->setProperty("iconEditing", editing_);
        editButton_->setIcon(editButton_->property(editing_ ? "saveIcon" : "editIcon").value<QIcon>());
    }
    RenderUtils::setVisible(settingsButton_, !editing_);
    RenderUtils::setVisible(settingsDot_, !editing_ && settingsBadgeShown());
    for (QToolButton* button : {addButton_, importButton_, exportButton_})
        RenderUtils::setVisible(button, editing_);
    RenderUtils::setToolTip(settingsButton_, texts->meta.setting());
    RenderUtils::setToolTip(addButton_, texts->meta.add());
    RenderUtils::setToolTip(importButton_, texts->meta.import_());
    RenderUtils::setToolTip(exportButton_, texts->meta.export_());
    const QString editText = editing_ ? texts->meta.save() : texts->meta.edit();
    RenderUtils::setToolTip(editButton_, editText);
    if (editButton_->accessibleName() != editText)
        editButton_->setAccessibleName(editText);
    RenderUtils::setVisible(cardsTail_, !editing_);
}

QStringList HomeScreen::gridIds() const
{
    QStringList ids;
    if (superGrid_) {
        for (const GridItem& item : superGrid_->currentItems())
            if (item.child)
                ids << HomeCards::idOf(item.child);
        return ids;
    }
    if (!staticGrid_)
        return ids;
    RenderGrid* layout = staticGrid_->grid();
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* w = layout->itemAt(i)->widget())
            ids << HomeCards::idOf(w);
    return ids;
}

void HomeScreen::renderGrid()
{
    const PageContext ctx = context();
    // The cards are drawn with the theme's colours and the language's titles when they are built.
    const QString key =
        HomeWidgets::shownIds(SettingManager::getConfig().ui_screen.widgets).join(QLatin1Char(',')) +
        QLatin1Char('|') + QString::number(ctx.theme().dark) + QLatin1Char('|') +
        QString::number(quintptr(ctx.texts().get())) + QLatin1Char('|') +
        QString::number(SettingManager::getConfig().ui_screen.getWidgetAlpha()) + QLatin1Char('|') +
        QString::number(editing_);
    if (key == gridKey_)
        return;
    gridKey_ = key;
    rebuildGrid();
}

void HomeScreen::rebuildGrid()
{
    // While editing, the editable grid is built once on entering, and kept until leaving.
    if (editing_ && superGrid_)
        return;
    delete staticGrid_;
    staticGrid_ = nullptr;
    const QList<HomeGridItem> items = HomeWidgets::getWidgets(widgetOptions_, this);
    const double spacing = homeGridSpacing();
    if (editing_) {
        makeEditableGrid(items);
        return;
    }
    staticGrid_ = new Grid(gridUnits_, spacing, spacing, cardsBox_);
    staticGrid_->setObjectName(QStringLiteral("homeGrid"));
    for (const HomeGridItem& item : items) {
        staticGrid_->grid()->addWidget(item.card, item.span);
        item.card->installEventFilter(this);
    }
    cardsLayout_->insertWidget(0, staticGrid_);
}

void HomeScreen::setGridUnits(int units)
{
    if (units == gridUnits_)
        return;
    gridUnits_ = units;
    if (staticGrid_)
        staticGrid_->grid()->setCrossAxisCount(units);
    if (superGrid_) {
        // The editable grid cannot change its units: it is built again over the arrangement so far.
        QList<HomeGridItem> items;
        for (const QString& id : gridIds())
            if (std::optional<HomeGridItem> item = HomeWidgets::createWidget(id, widgetOptions_, this))
                items << *item;
        delete superGrid_;
        makeEditableGrid(items);
    }
}

void HomeScreen::makeEditableGrid(const QList<HomeGridItem>& items)
{
    QList<GridItem> gridItems;
    for (const HomeGridItem& item : items)
        gridItems.append({item.card, item.span, {}});
    const double spacing = homeGridSpacing();
    superGrid_ = new SuperGrid(gridItems, gridUnits_, spacing, spacing, {}, cardsBox_);
    cardsLayout_->insertWidget(0, superGrid_);
}

void HomeScreen::resizeEvent(QResizeEvent* event)
{
    LasyRenderingState::resizeEvent(event);
    const QWidget* win = window();
    // Resized once before the widgets exist, when the navigator shows the page.
    if (!scroll_)
        return;
    setGridUnits(HomeWidgets::gridUnits(win ? win->width() : width()));
}

QCoro::Task<> HomeScreen::onTapEditWidget()
{
    if (!editing_) {
        setState([this] {
            editing_ = true;
            delete staticGrid_;
            staticGrid_ = nullptr;
            gridKey_.clear();
        });
        co_return;
    }
    if (!superGrid_)
        co_return;
    const QStringList ids = gridIds();
    auto applied = applyLayout(ids);
    co_await std::move(applied);
}

QCoro::Task<> HomeScreen::applyLayout(QStringList ids)
{
    const QStringList before = SettingManager::getConfig().ui_screen.widgets;
    SettingChange::stage(SettingFields::homeWidgets, ids);
    handleWidgetChanged(before, ids);
    setState([this] {
        editing_ = false;
        delete superGrid_;
        superGrid_ = nullptr;
        gridKey_.clear();
    });
    // Only the look changed: the core's configuration is not touched, so no change flag.
    auto saved = SettingChange::commit(SettingEffect::uiOnly);
    co_await std::move(saved);
}

void HomeScreen::handleWidgetChanged(const QStringList& before, const QStringList& after)
{
    const QString outlet = QLatin1String(HomeStatusPolls::kOutletIpCardId);
    if (after.contains(outlet) && !before.contains(outlet))
        polls_.updateWanIP();
}

QCoro::Task<> HomeScreen::onTapAddWidget()
{
    if (!superGrid_)
        co_return;
    const PageContext ctx = context();
    const auto texts = ctx.texts();
    const QStringList present = gridIds();
    QList<QWidget*> rows;
    for (const QString& id : HomeWidgets::getAllWidgetIds()) {
        if (present.contains(id))
            continue;
        QToolButton* row =
            HomeCards::sheetRow(QStringLiteral("addWidget_") + id, HomeWidgets::getWidgetNameById(id, *texts),
                                HomeCards::widgetIcon(id, HomeCards::kSheetIconSize, ctx.theme().onSurface));
        QPointer<HomeScreen> self(this);
        connect(row, &QToolButton::clicked, row, [self, row, id] {
            if (Navigator* nav = self ? self->navigator() : nullptr)
                nav->close(row, {});
            if (!self || !self->superGrid_)
                return;
            if (std::optional<HomeGridItem> item = HomeWidgets::createWidget(id, self->widgetOptions_, self))
                self->superGrid_->handleAdd({item->card, item->span, {}});
            self->setState();
        });
        rows << row;
    }
    auto sheet = DialogUtils::showSheetWidgets(ctx, rows);
    co_await std::move(sheet);
}

QCoro::Task<std::optional<QString>> HomeScreen::pickFile(bool save, QString suggestedName)
{
    if (filePicker_)
        return filePicker_(window(), save, std::move(suggestedName));
    return FileDialogs::show(
        context(), {.kind = save ? FileDialogRequest::Kind::saveFile : FileDialogRequest::Kind::openFile,
                    .extensions = {QStringLiteral("json")},
                    .suggestedName = std::move(suggestedName)});
}

QCoro::Task<> HomeScreen::showLayoutError(QString text)
{
    const AlertOptions options{.showCopy = true, .showFAQ = true, .withVersion = true};
    const PageContext ctx = context();
    auto alert = DialogUtils::showAlertDialog(ctx, std::move(text), options);
    co_await std::move(alert);
}

QCoro::Task<> HomeScreen::onTapWidgetExport()
{
    QPointer<HomeScreen> self(this);
    // Unsaved arrangements go out as they stand.
    const QStringList ids = gridIds();
    const QString suggested = QLatin1String(HomeWidgets::kLayoutFileName);
    auto picked = pickFile(true, suggested);
    const std::optional<QString> path = co_await std::move(picked);
    if (!self || !path || path->isEmpty())
        co_return;
    if (const std::optional<QString> error = HomeWidgets::writeWidgetsFile(*path, ids)) {
        Log::w(QStringLiteral("home layout export failed: ") + *error);
        ErrorReporterUtils::tryReportNoSpace(*error);
    }
}

QCoro::Task<> HomeScreen::onTapWidgetImport()
{
    QPointer<HomeScreen> self(this);
    const QString noName;
    auto picked = pickFile(false, noName);
    const std::optional<QString> path = co_await std::move(picked);
    if (!self || !path || path->isEmpty())
        co_return;
    const auto texts = context().texts();
    const QString extension = QFileInfo(*path).suffix().toLower();
    if (extension != QLatin1String("json")) {
        const PageContext ctx = context();
        const QString text = texts->meta.fileTypeInvalid({extension});
        auto alert = DialogUtils::showAlertDialog(ctx, text);
        co_await std::move(alert);
        co_return;
    }
    const ReturnResult<WidgetImportExport> read = HomeWidgets::getWidgetsFromFile(*path);
    if (read.error) {
        auto alert = showLayoutError(read.error->message);
        co_await std::move(alert);
        co_return;
    }
    const QStringList widgets = read.data ? read.data->widgets : QStringList();
    if (widgets.isEmpty()) {
        auto alert = showLayoutError(texts->SettingsScreen.widgetsEmpty());
        co_await std::move(alert);
        co_return;
    }
    auto applied = applyLayout(widgets);
    co_await std::move(applied);
}

QCoro::Task<> HomeScreen::onTapSetting()
{
    QPointer<HomeScreen> self(this);
    Navigator* nav = navigator();
    if (!nav)
        co_return;
    auto pushed = nav->push(SettingsRoutes::settingsScreen);
    co_await std::move(pushed);
    if (!self)
        co_return;
    auto reloaded = road_.checkAndReload(false);
    co_await std::move(reloaded);
    if (self)
        setState();
}

// ---- keys

void HomeScreen::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Menu) {
        QWidget* target =
            editing_ ? static_cast<QWidget*>(editButton_) : static_cast<QWidget*>(connectButton_);
        target->setFocus(Qt::ShortcutFocusReason);
        event->accept();
        return;
    }
    LasyRenderingState::keyPressEvent(event);
}

void HomeScreen::fitCardsBesideScrollBar()
{
    // The bar takes its width out of the side margins, half from each, so the cards keep the width they
    // have without it and their titles do not lose room when the list grows long enough to scroll.
    const QScrollBar* bar = scroll_->verticalScrollBar();
    const int half = bar->isVisible() ? (bar->width() + 1) / 2 : 0;
    const int side = std::max(0, kHomeSideMargin - half);
    const QMargins margins(side, 0, side, 20);
    if (cardsLayout_->contentsMargins() != margins)
        cardsLayout_->setContentsMargins(margins);
}

bool HomeScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (scroll_ && watched == scroll_->verticalScrollBar() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::Resize))
        fitCardsBesideScrollBar();
    // Cards are buttons, which take the arrow keys themselves: the keys are caught on their way there.
    const bool cardOrArea =
        watched == scroll_ ||
        (watched->isWidgetType() && !HomeCards::idOf(static_cast<QWidget*>(watched)).isEmpty());
    if (cardOrArea && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
            // The card area scrolls by the focused card, and the focus moves on to the next card.
            if (scrollByCard(key->key() == Qt::Key_Down))
                return true;
        }
    }
    return LasyRenderingState::eventFilter(watched, event);
}

bool HomeScreen::scrollByCard(bool down)
{
    QWidget* card = HomeCards::cardAt(QApplication::focusWidget());
    if (!card || !cardsBox_->isAncestorOf(card) || card->height() <= 0)
        return false;
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int step = card->height() + int(homeGridSpacing());
    const int target = std::clamp(bar->value() + (down ? step : -step), bar->minimum(), bar->maximum());
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(50);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);

    // The nearest card below (above) whose columns overlap this one's.
    const QRect here(card->mapTo(cardsBox_, QPoint()), card->size());
    QWidget* next = nullptr;
    int best = 0;
    for (QWidget* other : cardsBox_->findChildren<QWidget*>()) {
        if (other == card || HomeCards::idOf(other).isEmpty() || !other->isVisible())
            continue;
        const QRect there(other->mapTo(cardsBox_, QPoint()), other->size());
        const bool overlaps = there.left() < here.right() && there.right() > here.left();
        const int distance = down ? there.top() - here.top() : here.top() - there.top();
        if (!overlaps || distance <= 0)
            continue;
        if (!next || distance < best) {
            next = other;
            best = distance;
        }
    }
    if (next)
        next->setFocus(down ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void HomeScreen::paintEvent(QPaintEvent* event)
{
    LasyRenderingState::paintEvent(event);
    QPainter painter(this);
    background_.paint(painter);
}

// ---- notices

QWidget* HomeScreen::noticeHost() const
{
    // Over the whole window, so a notice stays in sight while another page is open.
    return navigator() ? static_cast<QWidget*>(navigator()) : window();
}

void HomeScreen::_showNotify()
{
    if (AppFlags::windowPaused || !mounted())
        return;
    const NoticeItem* stored = NoticeManager::firstUnread();
    if (!stored)
        return;
    const HomeNoticeItem item = homeNoticeOf(*stored);
    const QPointer<HomeScreen> self(this);
    // Left alone until it times out, the notice stays unread and comes back on the next resume.
    const auto texts = context().texts();
    NoticePopup::show(
        noticeHost(), {texts->meta.notice(), item.title, texts->meta.close()},
        [self, item] {
            if (self)
                self->onTapNotice(item);
        },
        header_);
}

QString HomeScreen::shownNoticeTitle() const
{
    const NoticePopup* popup = NoticePopup::current(noticeHost());
    return popup ? popup->title() : QString();
}

QCoro::Task<> HomeScreen::onTapNotice(HomeNoticeItem item)
{
    QPointer<HomeScreen> self(this);
    if (NoticePopup* popup = NoticePopup::current(noticeHost()))
        popup->dismiss();
    const PageContext ctx = context();
    if (!item.url.isEmpty()) {
        QString url = item.url;
        if (item.isp_id.isEmpty()) {
            const QString noAnchor;
            const QString bodyLength = QStringLiteral("0");
            auto signedUrl = UrlLauncherUtils::reorganizationUrlWithAnchor(url, noAnchor, bodyLength);
            url = co_await std::move(signedUrl);
        }
        // Opened on a screen that has gone: the notice stays unread.
        if (!self || !mounted())
            co_return;
        WebviewLoadOptions options;
        options.title = item.title;
        const QString page = QStringLiteral("HSS_notice");
        auto opened = WebviewHelper::loadUrl(ctx, url, page, options);
        co_await std::move(opened);
    } else if (Navigator* nav = navigator()) {
        const RichtextViewScreenArgs args{ctx.texts()->meta.notice(), QString(), item.content, false};
        auto pushed = nav->push(SettingsRoutes::richtextViewScreen, args);
        co_await std::move(pushed);
    }
    if (!self)
        co_return;
    // Found again: a check may have stored a newer notice while the item's page was open.
    if (NoticeItem* stored = NoticeManager::find(item.isp_id, item.update_time))
        NoticeManager::markRead(*stored);
    setState();
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (mounted())
                _showNotify();
        },
        Qt::QueuedConnection);
}
