/*
 * One screen serves three settings lists, each mixing fixed entries with the user's own; a Kind
 * value says which fields it works on and how it behaves. Stored entries and built-in ones are
 * merged into rows_, and render() turns these into model entries that the delegate paints. Adding
 * and deleting change only the stored field, after which _buildData() must run before setState(),
 * since render() reads rows_ and not the field. The derived screens at the end only supply a Kind
 * and an object name.
 */
#include "screens/settings/builtin_list_screens.h"

#include <QApplication>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include "foundation/http_utils.h"
#include "i18n/translations.h"
#include "settings_kit/option_list_look.h"
#include "settings_kit/setting_fields.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/icon_set.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/themes.h"

namespace {

constexpr int kListRowHeight = 50;
constexpr int kListInset = 10;
constexpr int kListRemoveWidth = 30;
constexpr int kListRemovePart = 1;

constexpr int BuiltinRole = BuiltinListModel::BuiltinRole;
constexpr int ChosenRole = BuiltinListModel::ChosenRole;

// QRect::right() is the last pixel inside, hence the + 1. In a row 400 wide from 0, right() is 399
// and the box starts at 360, covers 360 to 389 and leaves the inset of 10 free. One pixel stays
// clear above and below.
QRect listRemoveBox(const QRect& row)
{
    return QRect(row.right() - kListInset - kListRemoveWidth + 1, row.top() + 1, kListRemoveWidth,
                 row.height() - 2);
}

class BuiltinListDelegate : public RowDelegate {
public:
    BuiltinListDelegate() : RowDelegate(kListRowHeight) {}

    // A built-in entry has no remove part, so a tap on it can only be a tap on the row.
    QList<int> parts(const QModelIndex& index) const override
    {
        if (index.data(BuiltinRole).toBool())
            return {};
        return {kListRemovePart};
    }
    QRect partRect(const QStyleOptionViewItem& option, const QModelIndex& index, int part) const override
    {
        if (part == kListRemovePart && !index.data(BuiltinRole).toBool())
            return listRemoveBox(option.rect);
        return RowDelegate::partRect(option, index, part);
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The style draws just the background. initStyleOption() fills in the text from the model,
        // so it is cleared afterwards; otherwise it would appear a second time under the text
        // drawn below.
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        background.state &= ~QStyle::State_HasFocus;
        // The option may come without a widget, and then the application's style draws.
        const QWidget* view = option.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, view);

        const QRect row = option.rect;
        const bool builtin = index.data(BuiltinRole).toBool();
        const QRect remove = listRemoveBox(row);
        // The text ends before the remove icon, or at the inset where there is none. In a row 400
        // wide from 0, a user's entry ends at 350 and gets 340 pixels, and a built-in one ends at
        // 389 and gets 379.
        const int end = builtin ? row.right() - kListInset : remove.left() - kListInset;
        const QRect textBox(row.left() + kListInset, row.top(), end - row.left() - kListInset, row.height());

        // The painter is shared with the rows that follow, so the font and pen set here are put
        // back at the end.
        painter->save();
        // Painted over the background but under the text, leaving the lowest pixel line of the row
        // uncovered.
        if (index.data(ChosenRole).toBool())
            painter->fillRect(row.adjusted(0, 0, 0, -1), colors().accent);
        QFont font = option.font;
        font.setPointSize(14);
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::Text));
        const QString text = index.data(Qt::DisplayRole).toString();
        // The box is computed from left to right, and visual() mirrors it for right-to-left
        // layouts; the remove icon below is treated the same way.
        painter->drawText(visual(option, textBox), startAligned(option),
                          QFontMetrics(font).elidedText(text, Qt::ElideRight, textBox.width()));
        if (!builtin)
            IconSet::paint(*painter, QRectF(visual(option, remove)), Icon::removeCircle,
                           option.palette.color(QPalette::BrightText));
        OptionListLook::paintRowSeparator(painter, option.palette, index, row);
        painter->restore();
    }
};

// The reference shows the field as it is in the live configuration, so an edit of the field can
// change what it refers to.
const QStringList& listOf(const SettingField<QStringList>& field)
{
    return field.of(SettingManager::getConfig());
}

}  // namespace

// Rows are keyed by their text, so two entries with the same text could not be told apart.
BuiltinListModel::BuiltinListModel(QObject* parent)
    : KeyedRowModel([](const BuiltinListEntry& e) { return e.text; }, {}, parent)
{
}

QVariant BuiltinListModel::data(const QModelIndex& index, int role) const
{
    // An invalid index or a row past the end gives an empty QVariant instead of reaching into the
    // list.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const BuiltinListEntry& entry = row(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return entry.text;
        case BuiltinRole:
            return entry.builtin;
        case ChosenRole:
            return entry.chosen;
        default:
            return KeyedRowModel::data(index, role);
    }
}

BuiltinListView::BuiltinListView(QWidget* parent) : RowListView(parent)
{
    setObjectName(QStringLiteral("entryList"));
    OptionListLook::setUp(this);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setRowDelegate(new BuiltinListDelegate);
    setModel(&model_);
    // Taps on a row and on its remove icon leave as two separate signals, each with the row
    // number, so the screen needs to know nothing about parts.
    connect(this, &RowListView::tapped, this, &BuiltinListView::rowTapped);
    onPartTapped(kListRemovePart, [this](int row) { Q_EMIT removeTapped(row); });
}

QPoint BuiltinListView::textPoint(int row) const
{
    return pointOf(row, RowDelegate::kRowPart);
}

// No point exists for a built-in row, which has no icon. The row must be in range, since it is
// read from the model without a check.
std::optional<QPoint> BuiltinListView::removePoint(int row) const
{
    if (model_.row(row).builtin)
        return std::nullopt;
    return pointOf(row, kListRemovePart);
}

BuiltinListScreen::BuiltinListScreen(Kind kind) : kind_(std::move(kind))
{
}

bool BuiltinListScreen::isTestUrl(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

void BuiltinListScreen::setupUi()
{
    header_ = new PageHeader(this);
    add_ = new GlyphButton(Icon::add, 26);
    add_->setObjectName(QStringLiteral("addButton"));
    add_->setFixedSize(50, 30);
    connect(add_, &QToolButton::clicked, this, [this] { onTapAdd(this); });
    header_->setAction(add_);
    QVBoxLayout* layout = PageBody::stack(this, header_);
    list_ = new BuiltinListView(this);
    connect(list_, &BuiltinListView::rowTapped, this, [this](int row) { tapped(row); });
    connect(list_, &BuiltinListView::removeTapped, this, [this](int row) {
        // The tap carries a row number, which is checked against rows_ before it is turned into a
        // text.
        if (row >= 0 && row < rows_.size())
            onTapDelete(rows_.at(row));
    });
    layout->addWidget(list_, 1);
}

void BuiltinListScreen::initState()
{
    _buildData();
}

void BuiltinListScreen::render()
{
    header_->setTitle(kind_.title(context()));
    // Null for a list without a choice, and then no entry is marked as chosen.
    const QString* chosen = kind_.chosen ? &kind_.chosen->of(SettingManager::getConfig()) : nullptr;
    QList<BuiltinListEntry> entries;
    for (const QString& text : rows_)
        entries.append({text, kind_.builtins.contains(text), chosen && *chosen == text});
    // The model is given rows only when they differ, so a redraw that changes nothing leaves the
    // view alone.
    if (entries != list_->entries().allRows())
        list_->entries().setRows(entries);
}

void BuiltinListScreen::dispose()
{
    if (kind_.saveOnClose)
        SettingChange::commit(SettingEffect::nothing);
}

// The user's entries come first in stored order, then the built-in ones. Repeats and stored copies
// of built-in entries are skipped: stored [a, B, a] with built-ins [B, C] gives [a, B, C].
void BuiltinListScreen::_buildData()
{
    rows_.clear();
    for (const QString& entry : listOf(kind_.stored))
        if (!kind_.builtins.contains(entry) && !rows_.contains(entry))
            rows_.append(entry);
    rows_ += kind_.builtins;
}

// In a list without a chosen field a tap does nothing. Otherwise it stages the entry and closes
// the screen.
void BuiltinListScreen::tapped(int row)
{
    if (!kind_.chosen || row < 0 || row >= rows_.size())
        return;
    SettingRows::stage(*kind_.chosen, rows_.at(row));
    if (navigator())
        navigator()->close(this);
}

void BuiltinListScreen::onTapDelete(const QString& entry)
{
    // The chosen entry stays chosen: the core keeps using it until another is picked.
    if (!listOf(kind_.stored).contains(entry))
        return;
    // Removes the first occurrence only. The entry may refer to an element of rows_, which
    // _buildData() clears, so it must not be used after the edit.
    SettingChange::edit(kind_.stored, [&entry](QStringList& list) { list.removeOne(entry); });
    _buildData();
    setState();
}

// Static, with a guarded pointer, because the screen may be destroyed while the dialog waits; it
// is tested again before anything is stored.
QCoro::Task<void> BuiltinListScreen::onTapAdd(QPointer<BuiltinListScreen> self)
{
    if (!self)
        co_return;
    const PageContext ctx = self->context();
    TextInputOptions options;
    // Copied out so that the validator depends on this flag and the context, not on the screen.
    const bool urls = self->kind_.urls;
    options.validator = [ctx, urls](const QString& text) {
        // Entries that are not addresses need only hold something besides spaces, and a refusal
        // here shows no message.
        if (!urls)
            return !text.trimmed().isEmpty();
        if (isTestUrl(text))
            return true;
        DialogUtils::showAlertDialog(ctx, ctx.texts()->meta.urlInvalid());
        return false;
    };
    const QString title = self->kind_.addTitle(ctx);
    const QString empty;
    const std::optional<QString> text = co_await DialogUtils::showTextInputDialog(ctx, title, empty, options);
    if (!text || !self)
        co_return;
    // An entry already in the list, built in or stored, is dropped without a message, so adding
    // makes no duplicate.
    if (self->kind_.builtins.contains(*text) || listOf(self->kind_.stored).contains(*text))
        co_return;
    SettingChange::edit(self->kind_.stored, [text](QStringList& list) { list.append(*text); });
    self->_buildData();
    self->setState();
}

// The base class is constructed from the static builtins(), which touches no member and can
// therefore run before this object is complete.
UrlTestSettingsScreen::UrlTestSettingsScreen()
    : BuiltinListScreen({.title = [](const PageContext& c) { return c.texts()->meta.url(); },
                         .addTitle = [](const PageContext& c) { return c.texts()->meta.url(); },
                         .builtins = builtins(),
                         .stored = SettingFields::urlTestList,
                         .chosen = SettingFields::urlTest,
                         .urls = true,
                         .saveOnClose = false})
{
    setObjectName(QStringLiteral("UrlTestSettingsScreen"));
}

const QStringList& UrlTestSettingsScreen::builtins()
{
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid. The default address comes first.
    static const QStringList list{QString(SettingConfig::kDefaultUrlTest),
                                  QStringLiteral("http://www.msftconnecttest.com/connecttest.txt"),
                                  QStringLiteral("http://cp.cloudflare.com/generate_204"),
                                  QStringLiteral("https://api.ipify.org"),
                                  QStringLiteral("http://captive.apple.com"),
                                  QStringLiteral("http://detectportal.firefox.com/success.txt")};
    return list;
}

// The heading and the add dialog carry different texts here, which is why a Kind has two title
// functions.
SpeedTestSettingsScreen::SpeedTestSettingsScreen()
    : BuiltinListScreen({.title = [](const PageContext& c) { return c.texts()->meta.speedTestUrl(); },
                         .addTitle = [](const PageContext& c) { return c.texts()->meta.url(); },
                         .builtins = builtins(),
                         .stored = SettingFields::speedTestList,
                         .chosen = SettingFields::speedTest,
                         .urls = true,
                         .saveOnClose = false})
{
    setObjectName(QStringLiteral("SpeedTestSettingsScreen"));
}

const QStringList& SpeedTestSettingsScreen::builtins()
{
    static const QStringList list{QString(SettingConfig::kDefaultSpeedTest),
                                  QStringLiteral("https://www.speedtest.net"),
                                  QStringLiteral("https://ipcheck.ing"),
                                  QStringLiteral("https://speedtest.cdn77.com/speedtest/index.html")};
    return list;
}

// A list to edit, not to choose from: with no chosen field, taps do nothing and no row is
// highlighted. Its changes are committed when the screen closes.
UserAgentSettingsScreen::UserAgentSettingsScreen()
    : BuiltinListScreen({.title = [](const PageContext& c) { return c.texts()->meta.userAgent(); },
                         .addTitle = [](const PageContext& c) { return c.texts()->meta.userAgent(); },
                         .builtins = HttpUtils::builtinUserAgents(),
                         .stored = SettingFields::userAgents,
                         .chosen = std::nullopt,
                         .urls = false,
                         .saveOnClose = true})
{
    setObjectName(QStringLiteral("UserAgentSettingsScreen"));
}
