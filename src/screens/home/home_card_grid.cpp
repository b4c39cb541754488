// The home page's card area and its edit mode.
#include "screens/home/home_card_grid.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/error_reporter_utils.h"
#include "foundation/log.h"
#include "i18n/translations.h"
#include "screens/home/home_cards.h"
#include "screens/home/home_widgets.h"
#include "settings_kit/setting_fields.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/editable_grid.h"
#include "ui/file_dialogs.h"
#include "ui/lasy_rendering_state.h"
#include "ui/navigator.h"
#include "ui/render_utils.h"
#include "ui/span_grid_layout.h"
#include "ui/themes.h"

namespace {

// The side margin while no scroll bar shows; fitBesideScrollBar() takes from it when one does.
constexpr int kHomeCardsSide = 16;
constexpr int kHomeCardsBottom = 20;
// The height of the empty widget below the cards, which render() hides in edit mode.
constexpr int kHomeCardsTail = 50;

double homeGridSpacing()
{
    return NumExt::ap(10);
}

}  // namespace

// Builds the empty area only: no card exists until render() runs. The page is the parent, so the
// grid object goes when the page does and `page_` stays valid for as long as this object lives.
// cardsLayout_ holds the tail and a stretch from here on, and either grid is later put in front of
// them at index 0.
HomeCardGrid::HomeCardGrid(LasyRenderingState& page, HomeWidgetOptions& options, QVBoxLayout* layout,
                           Saved saved)
    : QObject(&page), page_(page), options_(options), saved_(std::move(saved))
{
    scroll_ = new QScrollArea(&page);
    scroll_->setObjectName(QStringLiteral("homeCardArea"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The background image shows through the card area.
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    // The area itself is watched for arrow keys, its bar for showing, hiding and resizing, which
    // change the side margins.
    scroll_->installEventFilter(this);
    scroll_->verticalScrollBar()->installEventFilter(this);
    // Made without a parent: setWidget() below hands it to the scroll area, which owns it from
    // then on.
    cardsBox_ = new QWidget;
    cardsBox_->setObjectName(QStringLiteral("homeCards"));
    cardsBox_->setAutoFillBackground(false);
    cardsLayout_ = new QVBoxLayout(cardsBox_);
    cardsLayout_->setContentsMargins(kHomeCardsSide, 0, kHomeCardsSide, kHomeCardsBottom);
    cardsLayout_->setSpacing(0);
    cardsTail_ = new QWidget(cardsBox_);
    cardsTail_->setFixedHeight(kHomeCardsTail);
    cardsLayout_->addWidget(cardsTail_);
    // The stretch takes the spare height of a tall window, so the cards stay at the top.
    cardsLayout_->addStretch(1);
    scroll_->setWidget(cardsBox_);
    layout->addWidget(scroll_, 1);
}

// The editable grid wins when it exists, since it holds the arrangement not saved yet. With
// neither grid, before the first render() or just after edit mode was entered, the list is empty,
// so a caller that saves the result has to make sure a grid exists.
QStringList HomeCardGrid::ids() const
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

// Cheap to call often: what the cards depend on is joined into one key, and an unchanged key ends
// the call. The language counts by the address of its texts object. Anything new that cards read
// only while they are built has to join the key, or they keep the old look.
void HomeCardGrid::render()
{
    RenderUtils::setVisible(cardsTail_, !editing_);
    const PageContext ctx = page_.context();
    // The cards are drawn with the theme's colours and the language's titles when they are built.
    const QString key =
        HomeWidgets::shownIds(SettingManager::getConfig().ui_screen.widgets).join(QLatin1Char(',')) +
        QLatin1Char('|') + QString::number(ctx.theme().dark) + QLatin1Char('|') +
        QString::number(quintptr(ctx.texts().get())) + QLatin1Char('|') +
        QString::number(SettingManager::getConfig().ui_screen.getWidgetAlpha()) + QLatin1Char('|') +
        QString::number(editing_);
    if (key == key_)
        return;
    // Stored before the check below, so a theme change during editing is noted without a rebuild.
    // The cards catch up on leaving, because applyLayout() clears the key.
    key_ = key;
    // While editing, the editable grid is built once on entering, and kept until leaving.
    if (editing_ && superGrid_)
        return;
    delete staticGrid_;
    staticGrid_ = nullptr;
    const QList<HomeGridItem> items = HomeWidgets::getWidgets(options_, &page_);
    if (editing_) {
        makeEditableGrid(items);
        return;
    }
    const double spacing = homeGridSpacing();
    staticGrid_ = new Grid(units_, spacing, spacing, cardsBox_);
    staticGrid_->setObjectName(QStringLiteral("homeGrid"));
    for (const HomeGridItem& item : items) {
        staticGrid_->grid()->addWidget(item.card, item.span);
        // The focused card gets the key press before the scroll area does, so each card needs the
        // filter too.
        item.card->installEventFilter(this);
    }
    cardsLayout_->insertWidget(0, staticGrid_);
}

void HomeCardGrid::fitToWidth(int width)
{
    setUnits(HomeWidgets::gridUnits(width));
}

// The static grid changes its column count in place. Before the first render() there is no grid,
// and the number just waits in `units_` for the one to come.
void HomeCardGrid::setUnits(int units)
{
    if (units == units_)
        return;
    units_ = units;
    if (staticGrid_)
        staticGrid_->grid()->setCrossAxisCount(units);
    if (superGrid_) {
        // The editable grid cannot change its units: it is built again over the arrangement so far.
        QList<HomeGridItem> items;
        // ids() reads the editable grid, so the new cards have to be made before that grid is
        // deleted. An id for which createWidget() gives nothing is dropped.
        for (const QString& id : ids())
            if (std::optional<HomeGridItem> item = HomeWidgets::createWidget(id, options_, &page_))
                items << *item;
        delete superGrid_;
        makeEditableGrid(items);
    }
}

namespace {

// A card being arranged does not answer its own controls, and its remove badge takes the corner where
// the (i) of its tips sits: the (i) leaves until editing ends (the cards are built again then).
QWidget* arrangedCard(QWidget* card)
{
    if (auto* tips = card ? card->findChild<QWidget*>(QStringLiteral("infoTipsButton")) : nullptr)
        tips->hide();
    return card;
}

}  // namespace

// Overwrites `superGrid_` without deleting what it pointed to, so callers come here with no
// editable grid left: render() returns early when there is one, and setUnits() deletes it first.
void HomeCardGrid::makeEditableGrid(const QList<HomeGridItem>& items)
{
    QList<GridItem> gridItems;
    for (const HomeGridItem& item : items)
        gridItems.append({arrangedCard(item.card), item.span, {}});
    const double spacing = homeGridSpacing();
    superGrid_ = new SuperGrid(gridItems, units_, spacing, spacing, {}, cardsBox_);
    cardsLayout_->insertWidget(0, superGrid_);
}

// Entering only drops the static grid and sets the flag; the next render() builds the editable
// one. Leaving reads the arrangement first, because applyLayout() deletes the grid that holds it.
QCoro::Task<> HomeCardGrid::toggleEditing()
{
    if (!editing_) {
        page_.setState([this] {
            editing_ = true;
            delete staticGrid_;
            staticGrid_ = nullptr;
            // An empty key matches none that render() makes, since those contain at least the
            // separators, so the next render() builds the cards again.
            key_.clear();
        });
        co_return;
    }
    // Edit mode is on but its grid is not built yet: ids() would be empty here, and saving it
    // would wipe the layout.
    if (!superGrid_)
        co_return;
    const QStringList arranged = ids();
    auto applied = applyLayout(arranged);
    co_await std::move(applied);
}

// Shared by leaving edit mode and by an import, which may also come outside edit mode; deleting
// the null grid then does nothing. `ids` is taken by value because the coroutine may outlive the
// caller's list.
QCoro::Task<> HomeCardGrid::applyLayout(QStringList ids)
{
    // Read before the new list is staged, so that `saved_` gets the old ids to compare with.
    const QStringList before = SettingManager::getConfig().ui_screen.widgets;
    SettingRows::stage(SettingFields::homeWidgets, ids);
    if (saved_)
        saved_(before, ids);
    page_.setState([this] {
        editing_ = false;
        delete superGrid_;
        superGrid_ = nullptr;
        key_.clear();
    });
    // Only the look changed: the core's configuration is not touched, so no change flag.
    auto committed = SettingChange::commit(SettingEffect::uiOnly);
    co_await std::move(committed);
}

// Works only in edit mode. The rows are the known ids minus those in the grid, so a card cannot be
// offered twice.
QCoro::Task<> HomeCardGrid::addCard()
{
    if (!superGrid_)
        co_return;
    const PageContext ctx = page_.context();
    const auto texts = ctx.texts();
    const QStringList present = ids();
    QList<QWidget*> rows;
    for (const QString& id : HomeWidgets::getAllWidgetIds()) {
        if (present.contains(id))
            continue;
        QToolButton* row =
            HomeCards::sheetRow(QStringLiteral("addWidget_") + id, HomeWidgets::getWidgetNameById(id, *texts),
                                HomeCards::widgetIcon(id, HomeCards::kSheetIconSize, ctx.theme().onSurface));
        // The row belongs to the sheet, not to this object, so its click must not count on the
        // grid being alive.
        QPointer<HomeCardGrid> self(this);
        connect(row, &QToolButton::clicked, row, [self, row, id] {
            if (Navigator* nav = self ? self->page_.navigator() : nullptr)
                nav->close(row, {});
            // Checked after the sheet was told to close: edit mode may have ended meanwhile, and
            // then there is no grid to add to.
            if (!self || !self->superGrid_)
                return;
            if (std::optional<HomeGridItem> item =
                    HomeWidgets::createWidget(id, self->options_, &self->page_))
                self->superGrid_->handleAdd({arrangedCard(item->card), item->span, {}});
            self->page_.setState();
        });
        rows << row;
    }
    auto sheet = DialogUtils::showSheetWidgets(ctx, rows);
    co_await std::move(sheet);
}

// Not a coroutine itself: it hands on the dialog's own task. Its callers treat no path and an
// empty path alike, as a cancelled choice.
QCoro::Task<std::optional<QString>> HomeCardGrid::pickFile(bool save, QString suggestedName)
{
    return FileDialogs::show(page_.context(), {.kind = save ? FileDialogRequest::Kind::saveFile
                                                            : FileDialogRequest::Kind::openFile,
                                               .extensions = {QStringLiteral("json")},
                                               .suggestedName = std::move(suggestedName)});
}

QCoro::Task<> HomeCardGrid::showLayoutError(QString text)
{
    const AlertOptions options{.showCopy = true, .showFAQ = true, .withVersion = true};
    const PageContext ctx = page_.context();
    auto alert = DialogUtils::showAlertDialog(ctx, std::move(text), options);
    co_await std::move(alert);
}

QCoro::Task<> HomeCardGrid::exportLayout()
{
    // The page can go away while the dialog is open, so after the wait `self` is tested before any
    // member is used.
    QPointer<HomeCardGrid> self(this);
    // Unsaved arrangements go out as they stand.
    const QStringList arranged = ids();
    const QString suggested = QLatin1String(HomeWidgets::kLayoutFileName);
    auto picked = pickFile(true, suggested);
    const std::optional<QString> path = co_await std::move(picked);
    if (!self || !path || path->isEmpty())
        co_return;
    if (const std::optional<QString> error = HomeWidgets::writeWidgetsFile(*path, arranged)) {
        Log::w(QStringLiteral("home layout export failed: ") + *error);
        ErrorReporterUtils::tryReportNoSpace(*error);
    }
}

// Picks, checks the ending, reads, then applies. Every failure on the way returns before
// applyLayout(), so the current layout stays as it was.
QCoro::Task<> HomeCardGrid::importLayout()
{
    QPointer<HomeCardGrid> self(this);
    const QString noName;
    auto picked = pickFile(false, noName);
    const std::optional<QString> path = co_await std::move(picked);
    if (!self || !path || path->isEmpty())
        co_return;
    const auto texts = page_.context().texts();
    // Only the part after the last dot counts: "Cards.JSON" passes as "json", while
    // "cards.json.bak" gives "bak" and is refused.
    const QString extension = QFileInfo(*path).suffix().toLower();
    if (extension != QLatin1String("json")) {
        const PageContext ctx = page_.context();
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
    // Missing data and an empty list end the same way, so an import cannot leave the home page
    // without cards.
    const QStringList widgets = read.data ? read.data->widgets : QStringList();
    if (widgets.isEmpty()) {
        auto alert = showLayoutError(texts->SettingsScreen.widgetsEmpty());
        co_await std::move(alert);
        co_return;
    }
    // Ends edit mode as well, and an arrangement not saved by then gives way to the imported one.
    auto applied = applyLayout(widgets);
    co_await std::move(applied);
}

void HomeCardGrid::fitBesideScrollBar()
{
    // The bar takes its width out of the side margins, half from each, so the cards keep the width they
    // have without it and their titles do not lose room when the list grows long enough to scroll.
    const QScrollBar* bar = scroll_->verticalScrollBar();
    // Rounded up, so the two halves cover the whole bar: a width of 15 gives 8, and each side
    // margin falls from 16 to 8. A bar too wide for the margins leaves them at 0.
    const int half = bar->isVisible() ? (bar->width() + 1) / 2 : 0;
    const int side = std::max(0, kHomeCardsSide - half);
    const QMargins margins(side, 0, side, kHomeCardsBottom);
    if (cardsLayout_->contentsMargins() != margins)
        cardsLayout_->setContentsMargins(margins);
}

// Bar events are only observed and travel on. A key press is swallowed only when scrollByCard()
// used it; otherwise the card or the area handles it as usual.
bool HomeCardGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == scroll_->verticalScrollBar() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::Resize))
        fitBesideScrollBar();
    // Cards are buttons, which take the arrow keys themselves: the keys are caught on their way there.
    const bool cardOrArea =
        watched == scroll_ ||
        (watched->isWidgetType() && !HomeCards::idOf(static_cast<QWidget*>(watched)).isEmpty());
    if (cardOrArea && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The card area scrolls by the focused card, and the focus moves on to the next card.
        if ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) &&
            scrollByCard(key->key() == Qt::Key_Down))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

// False means that no card of this area has the focus and the key is free for others. True is
// returned even without a next card, so the last card can still scroll the area to its end.
bool HomeCardGrid::scrollByCard(bool down)
{
    QWidget* card = HomeCards::cardAt(QApplication::focusWidget());
    if (!card || !cardsBox_->isAncestorOf(card) || card->height() <= 0)
        return false;
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int step = card->height() + int(homeGridSpacing());
    // With a card 100 high and a spacing of 10, Down goes from 0 to 110, or to 80 when that is the
    // bar's maximum.
    const int target = std::clamp(bar->value() + (down ? step : -step), bar->minimum(), bar->maximum());
    // Without a start value the animation begins at the bar's current position. It deletes itself
    // when it stops, and goes with the bar if that is destroyed earlier.
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(50);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);

    // The nearest card below (above) whose columns overlap this one's.
    const QRect here(card->mapTo(cardsBox_, QPoint()), card->size());
    QWidget* next = nullptr;
    int best = 0;
    // The search also returns the widgets inside the cards; the id test leaves only the cards
    // themselves.
    for (QWidget* other : cardsBox_->findChildren<QWidget*>()) {
        if (other == card || HomeCards::idOf(other).isEmpty() || !other->isVisible())
            continue;
        const QRect there(other->mapTo(cardsBox_, QPoint()), other->size());
        const bool overlaps = there.left() < here.right() && there.right() > here.left();
        // Measured from top edge to top edge, positive only in the direction of the key. A
        // neighbour in the same row gives 0 and is skipped; going down from 0, a card at 110 beats
        // one at 220.
        const int distance = down ? there.top() - here.top() : here.top() - there.top();
        if (!overlaps || distance <= 0)
            continue;
        // On equal distances the card found first stays.
        if (!next || distance < best) {
            next = other;
            best = distance;
        }
    }
    if (next)
        next->setFocus(down ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}
