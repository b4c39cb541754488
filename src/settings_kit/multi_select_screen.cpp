/*
 * Loads choices asynchronously, shows them under a search field and lets the user tick them. The
 * loader's result goes into the model, the view turns a checkbox tap or Space into
 * toggleRequested, and the screen passes that to the model, which edits the caller's id list. The
 * delegate paints from the model's roles and holds no state of its own. Changes to the model after
 * setup go through setState, and render brings the header and search row up to date.
 */
#include "settings_kit/multi_select_screen.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "foundation/log.h"
#include "i18n/translations.h"
#include "settings_kit/option_list_look.h"
#include "settings_kit/settings_kit_routes.h"
#include "ui/check_mark.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/text_field_ex.h"
#include "ui/themes.h"

namespace {

constexpr int kMultiSelectSearchHeight = 44;
constexpr int kMultiSelectSearchInset = 15;
constexpr int kMultiSelectCheckSize = 20;

}  // namespace

QList<int> MultiSelectRowDelegate::parts(const QModelIndex&) const
{
    return {kCheckPart};
}

QRect MultiSelectRowDelegate::partRect(const QStyleOptionViewItem& option, const QModelIndex& index,
                                       int part) const
{
    // Parts other than the checkbox keep the rectangle the base class gives them.
    return part == kCheckPart ? checkBox(option.rect) : RowDelegate::partRect(option, index, part);
}

bool MultiSelectRowDelegate::rowTaps(const QModelIndex&) const
{
    return false;
}

QRect MultiSelectRowDelegate::checkBox(const QRect& row)
{
    // The reacting box is larger than the drawn square, as a finger or a loose click needs.
    const int box = 40;
    // QRect::right() is the last pixel inside, hence the + 1. For a row at 0,0 sized 400 by 66, x
    // is 399 - 10 - 40 + 1 = 350 and y is 32 - 20 = 12, so the box spans 350 to 389 and leaves 10
    // pixels at the edge.
    return QRect(row.right() - kInset - box + 1, row.center().y() - box / 2, box, box);
}

void MultiSelectRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    // The style draws the row's background only. The text is cleared because the name is drawn
    // below in its own font and colour, and the selected and focus flags are dropped so that no
    // highlight covers the row.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, view);

    const QRect row = option.rect;
    const QRect check = checkBox(row);
    // Starts two insets in and ends one inset before the checkbox. In a row 400 wide with the
    // checkbox at 350, the width is 350 - 30 = 320, covering 20 to 339.
    const QRect nameBox(row.left() + 2 * kInset, row.top(), check.left() - row.left() - 3 * kInset,
                        row.height());

    // Font and pen are changed below, and the painter is handed in by the caller, so its state is
    // put back at the end.
    painter->save();
    QFont font = option.font;
    font.setPointSize(14);
    painter->setFont(font);
    const QVariant color = index.data(MultiSelectItemModel::ColorRole);
    painter->setPen(color.isValid() ? color.value<QColor>() : option.palette.color(QPalette::Text));
    const QString name = index.data(Qt::DisplayRole).toString();
    painter->drawText(visual(option, nameBox), startAligned(option),
                      QFontMetrics(font).elidedText(name, Qt::ElideRight, nameBox.width()));

    const QRect checkShown = visual(option, check);
    // Centred in the larger reacting box. The half-pixel offset and the size less one put a
    // one-pixel outline on whole pixels: with the centre at 369, the edges lie at 359.5 and 378.5,
    // filling pixels 359 to 378.
    const QRectF box(checkShown.center().x() - kMultiSelectCheckSize / 2.0 + 0.5,
                     checkShown.center().y() - kMultiSelectCheckSize / 2.0 + 0.5, kMultiSelectCheckSize - 1,
                     kMultiSelectCheckSize - 1);
    // Focus is read from the original option, since the background copy had that flag removed. The
    // check mark is where keyboard focus shows.
    CheckMark::paint(*painter, box, index.data(MultiSelectItemModel::CheckedRole).toBool(), option.palette,
                     option.state & QStyle::State_HasFocus);

    OptionListLook::paintRowSeparator(painter, option.palette, index, row);
    painter->restore();
}

MultiSelectListView::MultiSelectListView(QWidget* parent) : RowListView(parent)
{
    setObjectName(QStringLiteral("itemList"));
    OptionListLook::setUp(this);
    setRowDelegate(new MultiSelectRowDelegate);
    // The view only reports the wish to toggle; it leaves the model to whoever listens, as the
    // Space key does below.
    onPartTapped(MultiSelectRowDelegate::kCheckPart, [this](int row) { Q_EMIT toggleRequested(row); });
}

QPoint MultiSelectListView::checkPoint(int row) const
{
    return pointOf(row, MultiSelectRowDelegate::kCheckPart);
}

QPoint MultiSelectListView::namePoint(int row) const
{
    return pointOf(row, RowDelegate::kRowPart);
}

void MultiSelectListView::keyPressEvent(QKeyEvent* event)
{
    // Space is consumed while a row is current, so the base class does not act on it as well.
    // Without a current row it takes the usual path.
    if (event->key() == Qt::Key_Space && currentIndex().isValid()) {
        Q_EMIT toggleRequested(currentIndex().row());
        return;
    }
    RowListView::keyPressEvent(event);
}

MultiSelectScreen::MultiSelectScreen(QString title, Loader loadItems,
                                     std::shared_ptr<QStringList> selectedIds)
    : title_(std::move(title)), loadItems_(std::move(loadItems))
{
    setObjectName(QStringLiteral("MultiSelectScreen"));
    // The model shares the caller's list instead of copying it, so ticks reach the caller before
    // the screen closes.
    model_.setSelectedIds(std::move(selectedIds));
}

MultiSelectScreen::MultiSelectScreen(const MultiSelectRequest& request)
    : MultiSelectScreen(request.title, request.loadItems, request.selectedIds)
{
}

QCoro::Task<std::optional<QVariant>> MultiSelectScreen::open(PageContext from, QString title,
                                                             Loader loadItems,
                                                             std::shared_ptr<QStringList> selectedIds)
{
    // When the screen cannot be pushed, the caller gets the same empty answer as after back.
    if (!from.mounted() || !from.navigator())
        co_return std::nullopt;
    co_return co_await from.navigator()->push(
        new MultiSelectScreen(std::move(title), std::move(loadItems), std::move(selectedIds)),
        SettingsKitRoutes::multiSelectScreen);
}

void MultiSelectScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new PageHeader(this);
    auto* done = new GlyphButton(Icon::done, 26);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setFixedSize(50, 30);
    connect(done, &QToolButton::clicked, this, [this] {
        // The answer is a copy of the ids at this moment, in the order of the shared list.
        if (navigator())
            navigator()->close(this, QVariant(*model_.selectedIds()));
    });
    header_->setAction(done);
    layout->addWidget(header_);

    auto* searchBox = new QWidget(this);
    searchBox->setObjectName(QStringLiteral("searchBox"));
    searchBox->setFixedHeight(kMultiSelectSearchHeight);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(kMultiSelectSearchInset, 0, kMultiSelectSearchInset, 0);
    searchRow->setSpacing(6);
    auto* icon = new GlyphButton(Icon::search, 20, searchBox);
    icon->setObjectName(QStringLiteral("searchIcon"));
    icon->setFixedSize(24, 24);
    // The button serves as a picture here: it takes no focus and lets mouse events through.
    icon->setFocusPolicy(Qt::NoFocus);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    search_ = new TextFieldEx(searchBox);
    search_->setObjectName(QStringLiteral("searchField"));
    // The same limit as the model's, so the field never shows text that the search cuts off.
    search_->setMaxLength(MultiSelectItemModel::kMaxSearchLength);
    QFont searchFont = search_->font();
    searchFont.setPointSize(14);
    search_->setFont(searchFont);
    // Borderless, over the page's own background: no colour here, so both themes keep theirs.
    RenderUtils::setLook(search_, QStringLiteral("bare"));
    // Filtering runs on each change, within setState so that the clear button's visibility follows
    // the text. The clear button only empties the field and relies on this connection to lift the
    // filter.
    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { setState([this, text] { model_.setSearch(text); }); });
    connect(search_, &QLineEdit::returnPressed, search_, [this] { search_->clearFocus(); });
    clear_ = new GlyphButton(Icon::clear, 18, searchBox);
    clear_->setObjectName(QStringLiteral("clearButton"));
    clear_->setFixedSize(28, 28);
    clear_->hide();
    connect(clear_, &QToolButton::clicked, this, [this] { search_->clear(); });
    searchRow->addWidget(icon);
    searchRow->addWidget(search_, 1);
    searchRow->addWidget(clear_);
    layout->addSpacing(10);
    layout->addWidget(searchBox);
    layout->addSpacing(10);

    list_ = new MultiSelectListView(this);
    list_->setModel(&model_);
    connect(list_, &MultiSelectListView::toggleRequested, this,
            [this](int row) { setState([this, row] { model_.toggle(row); }); });
    layout->addWidget(list_, 1);
}

void MultiSelectScreen::initState()
{
    load(this, loadItems_);
}

// Both arguments live in the coroutine's frame. The copied loader keeps its captures alive while
// its task is pending, even if the screen and its own copy are destroyed meanwhile.
QCoro::Task<void> MultiSelectScreen::load(QPointer<MultiSelectScreen> self, Loader loadItems)
{
    // Without a loader the list stays empty and loaded_ stays false.
    if (!loadItems)
        co_return;
    QList<MultiSelectScreenDateItem> items;
    try {
        items = co_await loadItems();
    } catch (const std::exception& error) {
        // The screen stays usable with no items; the caller's list is left as it was.
        Log::w(QStringLiteral("multi-select items failed: %1").arg(QString::fromUtf8(error.what())));
    }
    // The user may have left during the load; the items are then dropped.
    if (!self || !self->mounted())
        co_return;
    self->setState([self, loaded = std::move(items)]() mutable {
        self->model_.setItems(std::move(loaded));
        // Also set after a failed load, which arrives here with no items: it means that loading
        // has ended, not that it succeeded.
        self->loaded_ = true;
    });
}

void MultiSelectScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(title_);
    RenderUtils::setPlaceholderText(search_, texts->meta.search());
    // Derived from the field's text on each render, so no separate flag has to be kept in step.
    RenderUtils::setVisible(clear_, !search_->text().isEmpty());
}
