/*
 * Shows a searchable list of countries with their flags and stages the one the user taps. setupUi
 * builds the widgets with a filter that accepts no row, and initState queues loadFlags, which
 * draws the flags, puts the real filter in place and sets loaded_. The model, flags_ and the
 * search all name a country by its index in CountryData::all(), so an index means the same in each
 * of them, while a position in the list must first go through the model. Taps reach pickRow, which
 * stages the values; render brings the texts, the highlight and the current country's row up to
 * date, and dispose commits what was staged.
 */
#include "screens/settings/region_settings_screen.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <numeric>

#include "foundation/emoji_utils.h"
#include "i18n/translations.h"
#include "settings_kit/setting_fields.h"
#include "stores/setting_manager.h"
#include "ui/icon_set.h"
#include "ui/render_utils.h"
#include "ui/row_list.h"
#include "ui/text_field_ex.h"
#include "ui/themes.h"

namespace {

constexpr int kRegionFlagSize = 30;
// Between the flag, the code and the name.
constexpr int kRegionGap = 15;
// The rows' left padding, the same as the current country's row above the list.
constexpr int kRegionRowPadding = 12;
constexpr int kRegionRowHeight = 50;
// One past KeyRole, so a request for the name is not taken for a request for the row's key.
constexpr int kRegionNameRole = RowListModel::KeyRole + 1;

// loadFlags and render both take the key from here, so they give the model the same language.
QString regionLanguageKey()
{
    return SettingConfig::languageTagForCountry();
}

// What a test draws the flags with; empty for the emoji font.
RegionSettingsScreen::FlagSource& flagSourceSeam()
{
    // Built on first use and returned by reference: the test setter assigns through it and
    // loadFlags reads the same object.
    static RegionSettingsScreen::FlagSource source;
    return source;
}

}  // namespace

// The rows of the country list: each a row of the country table, keyed by its alpha-2 code, with its
// flag (or a blank square), code and name; the current region's row has a blue background.
class RegionListModel : public KeyedRowModel<int> {
public:
    // A row's value is an index into the country table, so it still names the same country when a
    // filter hides other rows. The alpha-2 code serves as the key by which render finds the
    // current region.
    explicit RegionListModel(QObject* parent)
        : KeyedRowModel<int>([](const int& row) { return CountryData::all().at(row).alpha2; },
                             [this](const int& row) { return rowText(row); }, parent)
    {
        blank_ = QPixmap(kRegionFlagSize, kRegionFlagSize);
        // A new pixmap has undefined contents until it is filled.
        blank_.fill(Qt::transparent);
        QList<int> rows(CountryData::all().size());
        // Gives 0, 1, 2 and so on up to the last country, which keeps the list in table order.
        std::iota(rows.begin(), rows.end(), 0);
        setRows(std::move(rows));
    }

    // Keeps only the pointer, so the list must outlive its use here. New contents show through it,
    // but the views are not told: the owner has to call refreshAll.
    void setFlags(const QList<QPixmap>* flags) { flags_ = flags; }
    const QString& languageKey() const { return key_; }
    void setLanguageKey(const QString& key)
    {
        // render may pass the same key again; without this check every row would be refreshed for
        // nothing.
        if (key_ == key)
            return;
        key_ = key;
        refreshAll();
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        // Turns a position in the filtered list into a table index: if the filter leaves table
        // rows 4 and 9, list row 1 gives 9.
        const int tableRow = row(index.row());
        const CountryRecord& country = CountryData::all().at(tableRow);
        switch (role) {
            case kRegionNameRole:
                return country.nameFor(key_);
            case Qt::DecorationRole:
                // The list may not be set, may still be empty while the flags load, or may hold a
                // null pixmap for a country whose flag was not drawn.
                if (flags_ && tableRow < flags_->size() && !flags_->at(tableRow).isNull())
                    return flags_->at(tableRow);
                return blank_;
            case Qt::SizeHintRole:
                return QSize(0, kRegionRowHeight);
            case Qt::UserRole:
                return country.alpha2;
            default:
                return KeyedRowModel<int>::data(index, role);
        }
    }

private:
    // The text depends on key_, which is why a change of language refreshes all rows.
    QString rowText(int row) const
    {
        const CountryRecord& country = CountryData::all().at(row);
        return country.alpha2 + QLatin1Char(' ') + country.nameFor(key_);
    }

    const QList<QPixmap>* flags_ = nullptr;
    QPixmap blank_;
    QString key_;
};

namespace {

// The width of the widest alpha-2 code of the table in `font`, measured once per font.
int widestCodeWidth(const QFont& font)
{
    // rowLayout asks for this width for each row it lays out, so without the cache the whole table
    // would be measured every time. The font's key covers family and size, so another size gets
    // its own entry.
    static QHash<QString, int> widths;
    const QString key = font.key();
    if (const auto known = widths.constFind(key); known != widths.constEnd())
        return *known;
    int widest = 0;
    for (const auto& country : CountryData::all())
        widest = std::max(widest, RowDelegate::textWidth(font, country.alpha2));
    widths.insert(key, widest);
    return widest;
}

}  // namespace

// A country row: the flag, the code and the name with a fixed gap after each, from the row's start (the
// right in a right-to-left language), over the background, the divider and the current country's blue
// that the list's style sheet draws.
class RegionRowDelegate : public RowDelegate {
public:
    explicit RegionRowDelegate(QObject* parent) : RowDelegate(kRegionRowHeight, parent) {}

    // The style first draws the row without text or icon, then the flag, code and name are drawn
    // over it at the places rowLayout gives.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QPixmap flag = qvariant_cast<QPixmap>(index.data(Qt::DecorationRole));
        const QString code = index.data(Qt::UserRole).toString();
        const QString name = index.data(kRegionNameRole).toString();
        // Text and icon are taken out after initStyleOption has filled them in; otherwise the
        // style would draw them beneath the ones drawn here.
        opt.text.clear();
        opt.icon = QIcon();
        opt.features &= ~QStyleOptionViewItem::HasDecoration;
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        painter->save();
        // Uses the filled-in copy, so the boxes are measured with the same font the text is drawn
        // in.
        const RegionSettingsScreen::RowLayout boxes = RegionSettingsScreen::rowLayout(opt, code);
        painter->drawPixmap(boxes.flag, flag);
        const bool selected = option.state & QStyle::State_Selected;
        painter->setPen(selected ? colors().onAccent : opt.palette.color(QPalette::Text));
        painter->setFont(opt.font);
        painter->drawText(boxes.code, startAligned(opt), code);
        painter->drawText(boxes.name, startAligned(opt),
                          QFontMetrics(opt.font).elidedText(name, Qt::ElideRight, boxes.name.width()));
        painter->restore();
    }
};

// Boxes are worked out from left to right and mirrored at the end by RowDelegate::visual. For a
// row 400 wide and 50 high at 0,0 the flag stands at x 12, y 10 and the code at 12 + 30 + 15 = 57;
// if the widest code takes 25 pixels, the name starts at 57 + 25 + 15 = 97.
RegionSettingsScreen::RowLayout RegionSettingsScreen::rowLayout(const QStyleOptionViewItem& option,
                                                                const QString& code)
{
    const QRect row = option.rect;
    int x = row.left() + kRegionRowPadding;
    const QRect flag(x, row.top() + (row.height() - kRegionFlagSize) / 2, kRegionFlagSize, kRegionFlagSize);
    x += kRegionFlagSize + kRegionGap;
    // Every code takes the room of the widest, so the names stand in one column.
    const int codeWidth = std::max(RowDelegate::textWidth(option.font, code), widestCodeWidth(option.font));
    const QRect codeBox(x, row.top(), codeWidth, row.height());
    x += codeWidth + kRegionGap;
    // A row too narrow for the flag and the code gives the name a width of 0 instead of a negative
    // one.
    const QRect name(x, row.top(), std::max(0, row.right() - x), row.height());
    return {RowDelegate::visual(option, flag), RowDelegate::visual(option, codeBox),
            RowDelegate::visual(option, name)};
}

// Only stores the arguments. Whether nextText_ holds a value is what later tells the first run
// from a page opened from the options.
RegionSettingsScreen::RegionSettingsScreen(bool canPop, bool showBack, std::optional<QString> nextText)
    : canPop_(canPop), showBack_(showBack), nextText_(std::move(nextText))
{
    setObjectName(QStringLiteral("RegionSettingsScreen"));
}

RegionSettingsScreen::~RegionSettingsScreen() = default;

// Draws the emoji on a large transparent canvas, finds the smallest box around its visible pixels,
// and scales that box into the 30 by 30 square with its proportions kept. Visible pixels 72 wide
// and 48 high become 30 by 20, with 5 empty rows above and below.
QPixmap RegionSettingsScreen::emojiFlag(const QString& alpha2)
{
    // Drawn large and cut to the flag itself: the glyph's own margins would leave a small flag in
    // the middle of its square.
    constexpr int kDrawnSize = 64;
    QFont font(QStringLiteral("Noto Color Emoji"));
    font.setPixelSize(kDrawnSize);
    const QString flag = EmojiUtils::countryCodeToEmoji(alpha2.toLower());
    const QFontMetrics metrics(font);
    // toUcs4 joins surrogate pairs, so whole code points are looked up. One that the font lacks
    // gives a null pixmap, which callers take as a flag that cannot be drawn.
    for (const uint code : flag.toUcs4())
        if (!metrics.inFontUcs4(code))
            return {};
    // Twice the font size each way, which leaves room for a glyph wider than its pixel size.
    QImage drawn(kDrawnSize * 2, kDrawnSize * 2, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&drawn);
        painter.setFont(font);
        painter.drawText(drawn.rect(), Qt::AlignCenter, flag);
    }
    // With one byte of alpha per pixel, the scan below only has to test for zero.
    const QImage alpha = drawn.convertToFormat(QImage::Format_Alpha8);
    // The box starts inside out, so the first visible pixel sets all four sides; right stays at -1
    // when there is none.
    int left = alpha.width(), top = alpha.height(), right = -1, bottom = -1;
    for (int y = 0; y < alpha.height(); ++y) {
        const uchar* line = alpha.constScanLine(y);
        for (int x = 0; x < alpha.width(); ++x) {
            if (line[x] == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // Nothing visible was drawn, so there is no box to cut out.
    if (right < 0)
        return {};
    // A QRect made from two corner points includes both, so the last column and row of the flag
    // are kept.
    const QImage fitted =
        drawn.copy(QRect(QPoint(left, top), QPoint(right, bottom)))
            .scaled(kRegionFlagSize, kRegionFlagSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap pixmap(kRegionFlagSize, kRegionFlagSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.drawImage((kRegionFlagSize - fitted.width()) / 2, (kRegionFlagSize - fitted.height()) / 2,
                      fitted);
    return pixmap;
}

// The returned function holds its own copies of the text and the key, since the model keeps it
// after this call. The text is put in upper case once, while the codes are compared as the table
// has them: "de" becomes "DE" and matches the code DE as well as a name such as Denmark.
std::function<bool(const int&)> RegionSettingsScreen::searchFilter(const QString& text,
                                                                   const QString& languageKey)
{
    // An empty function means no filter; search has to test for it, because calling one would
    // throw.
    if (text.isEmpty())
        return {};
    return [wanted = text.toUpper(), languageKey](const int& row) {
        const CountryRecord& c = CountryData::all().at(row);
        return c.alpha2.startsWith(wanted) || c.alpha3.startsWith(wanted) ||
               c.nameFor(languageKey).toUpper().startsWith(wanted);
    };
}

// Uses the same test as the list's filter, so it gives the rows the list would show for this text
// once the flags are loaded.
QList<int> RegionSettingsScreen::search(const QString& text, const QString& languageKey)
{
    const auto accepts = searchFilter(text, languageKey);
    QList<int> rows;
    for (int i = 0; i < CountryData::all().size(); ++i)
        if (!accepts || accepts(i))
            rows.append(i);
    return rows;
}

// Goes through the model's filtered rows, so it is empty until loadFlags has run.
QStringList RegionSettingsScreen::shownCodes() const
{
    QStringList codes;
    for (int i = 0; i < model_->rowCount(); ++i)
        codes << CountryData::all().at(model_->row(i)).alpha2;
    return codes;
}

// The filter copies the language key, so the model must have its new key before this is called. It
// replaces the filter that hides every row, so it must not run before loading is done.
void RegionSettingsScreen::applySearch()
{
    model_->setFilter(searchFilter(search_->text(), model_->languageKey()));
}

// Visible texts and icon colours are left to render, so that a change of language or theme reaches
// them.
void RegionSettingsScreen::setupUi()
{
    QVBoxLayout* body = setupFrame(showBack_, nextText_.has_value(), canPop_);
    body->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(12, 0, 12, 0);
    inner->setSpacing(6);

    search_ = new TextFieldEx(this);
    search_->setObjectName(QStringLiteral("regionSearch"));
    search_->setFixedHeight(44);
    search_->setFrame(false);
    // The icons are drawn in the theme's colours when the page renders.
    searchIcon_ = search_->addAction(QIcon(), QLineEdit::LeadingPosition);
    searchIcon_->setObjectName(QStringLiteral("regionSearchIcon"));
    clear_ = search_->addAction(QIcon(), QLineEdit::TrailingPosition);
    clear_->setObjectName(QStringLiteral("regionSearchClear"));
    clear_->setVisible(false);
    connect(clear_, &QAction::triggered, this, [this] { onClear(); });
    // This signal also comes when the field is cleared by code, and onClear relies on that to have
    // the list filtered again.
    connect(search_, &QLineEdit::textChanged, this, [this] { onSearch(); });
    inner->addWidget(search_);

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("regionNote"));
    note_->setWordWrap(true);
    QFont noteFont = note_->font();
    noteFont.setPointSize(14);
    note_->setFont(noteFont);
    RenderUtils::setColorRole(note_, ColorRole::muted);
    inner->addWidget(note_);
    inner->addSpacing(10);

    auto* currentRow = new QHBoxLayout;
    currentRow->setSpacing(kRegionGap);
    currentFlag_ = new QLabel(this);
    currentFlag_->setObjectName(QStringLiteral("currentRegionFlag"));
    currentFlag_->setFixedSize(kRegionFlagSize, kRegionFlagSize);
    currentText_ = new QLabel(this);
    currentText_->setObjectName(QStringLiteral("currentRegion"));
    currentText_->setFont(noteFont);
    currentName_ = new QLabel(this);
    currentName_->setObjectName(QStringLiteral("currentRegionName"));
    currentName_->setFont(noteFont);
    currentRow->addWidget(currentFlag_);
    currentRow->addWidget(currentText_);
    currentRow->addWidget(currentName_, 1);
    inner->addLayout(currentRow);
    body->addLayout(inner);

    model_ = new RegionListModel(this);
    // The model reads the screen's own list through this pointer, so loadFlags only has to replace
    // the contents of flags_.
    model_->setFlags(&flags_);
    // The list stays empty until the flags are known.
    model_->setFilter([](const int&) { return false; });
    list_ = new RowListView(this);
    list_->setObjectName(QStringLiteral("regionList"));
    list_->setModel(model_);
    list_->setRowDelegate(new RegionRowDelegate(list_));
    // Holds because the model gives the same height for each row; the view can then measure one
    // row for all.
    list_->setUniformItemSizes(true);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A tap does not select. The highlight is set by render from the stored region, so it shows
    // the setting and not the last row touched.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setFont(noteFont);
    RenderUtils::setLook(list_, QStringLiteral("regionList"));
    connect(list_, &RowListView::tapped, this, [this](int row) { pickRow(row); });
    body->addWidget(list_, 1);
}

void RegionSettingsScreen::initState()
{
    // After the first frame: the walk over every flag takes a moment.
    QMetaObject::invokeMethod(this, &RegionSettingsScreen::loadFlags, Qt::QueuedConnection);
}

// Draws into local lists and hands them over only at the end, so the screen does not see a
// half-filled set.
void RegionSettingsScreen::loadFlags()
{
    const QList<CountryRecord>& table = CountryData::all();
    // One null pixmap per country, so the indexes match the table even when the walk stops early.
    QList<QPixmap> flags(table.size());
    QSet<int> known;
    const FlagSource source =
        flagSourceSeam() ? flagSourceSeam() : FlagSource(&RegionSettingsScreen::emojiFlag);
    // The walk ends at the first flag that cannot be drawn; that country and the rest show a blank.
    for (int i = 0; i < table.size(); ++i) {
        QPixmap flag = source(table.at(i).alpha2);
        if (flag.isNull())
            break;
        flags[i] = std::move(flag);
        // If the flag at index 5 fails, this holds 0 to 4 while flags still has an entry for each
        // country.
        known.insert(i);
    }
    if (!mounted())
        return;
    flags_ = std::move(flags);
    knownFlags_ = std::move(known);
    loaded_ = true;
    // The key goes in first because applySearch copies it into the filter, which then also takes
    // in any text typed while loading.
    model_->setLanguageKey(regionLanguageKey());
    applySearch();
    // flags_ was replaced without the model knowing, so the rows have to be told to fetch their
    // flags again.
    model_->refreshAll();
    setState();
}

void RegionSettingsScreen::onSearch()
{
    // While the flags are loading the typed text stays in the field, and loadFlags applies it when
    // it is done.
    if (knownFlags_.isEmpty())
        return;
    applySearch();
    setState();
}

void RegionSettingsScreen::onClear()
{
    if (knownFlags_.isEmpty())
        return;
    // Clearing fires textChanged, so onSearch filters the list again.
    search_->clear();
    setState();
}

// Takes a position in the filtered list, not a table index, and leaves one outside the shown rows
// without effect.
void RegionSettingsScreen::pickRow(int row)
{
    if (row < 0 || row >= model_->rowCount())
        return;
    // The region picks the rule sets and the DNS client subnet of the built configuration; the first
    // run picks it before there is one.
    const QString code = CountryData::all().at(model_->row(row)).alpha2;
    SettingRows::stage(nextText_ ? SettingFields::firstRunRegionCode : SettingFields::regionCode, code);
    SettingRows::stage(SettingFields::dnsClientSubnetAddress, QString());
    SettingRows::stage(SettingFields::dnsClientSubnetUpdated, QString());
    // Opened from the options, the page is finished with one pick; in the first run it stays, and
    // the redraw below moves the highlight and the current country's row.
    if (!nextText_) {
        closePage();
        return;
    }
    setState();
}

// Runs on each redraw, so costly or visible changes are made only when a value differs from what
// is already shown.
void RegionSettingsScreen::render()
{
    const auto texts = context().texts();
    renderFrame(texts->RegionSettingsScreen.title(), nextText_.value_or(QString()));
    RenderUtils::setPlaceholderText(search_, texts->meta.search());
    const ThemeData& theme = context().theme();
    // An empty optional differs from both true and false, so the first render draws the icons
    // whatever the theme.
    if (searchIconsDark_ != theme.dark) {
        searchIconsDark_ = theme.dark;
        searchIcon_->setIcon(IconSet::icon(Icon::search, 20, theme.onSurfaceVariant));
        clear_->setIcon(IconSet::icon(Icon::clear, 18, theme.onSurfaceVariant));
    }
    if (search_->accessibleName() != texts->meta.search())
        search_->setAccessibleName(texts->meta.search());
    if (clear_->isVisible() != !search_->text().isEmpty())
        clear_->setVisible(!search_->text().isEmpty());
    RenderUtils::setText(note_, texts->RegionSettingsScreen.Regions());
    const SettingConfig& config = SettingManager::getConfig();
    const QString key = regionLanguageKey();
    if (model_->languageKey() != key) {
        // Names are searched in the interface language.
        model_->setLanguageKey(key);
        // Before loading is done the filter that hides every row has to stay; loadFlags will apply
        // the search itself.
        if (loaded_)
            applySearch();
    }
    // The current region's row is the selected one; the style sheet paints it blue.
    list_->selectOnly(model_->find(config.region_code.toUpper()));
    RenderUtils::setVisible(currentFlag_, loaded_);
    RenderUtils::setVisible(currentText_, loaded_);
    RenderUtils::setVisible(currentName_, loaded_);
    if (loaded_) {
        const CountryRecord& country = config.currentCountry();
        RenderUtils::setText(currentText_, country.alpha2);
        RenderUtils::setText(currentName_, country.nameFor(key));
        // The check covers a record whose row lies outside the flags; the label then gets a null
        // pixmap and shows no flag.
        const QPixmap flag =
            country.row >= 0 && country.row < flags_.size() ? flags_.at(country.row) : QPixmap();
        if (currentFlag_->pixmap().cacheKey() != flag.cacheKey())
            currentFlag_->setPixmap(flag);
    }
}

// pickRow only stages its values; they are committed here when the page goes away.
void RegionSettingsScreen::dispose()
{
    SettingChange::commit(SettingEffect::nothing);
}

// Has to be set before loadFlags runs, as the source is read once at its start.
void RegionSettingsScreen::setFlagSourceForTest(FlagSource source)
{
    flagSourceSeam() = std::move(source);
}

void RegionSettingsScreen::resetForTest()
{
    // An empty function makes loadFlags fall back to emojiFlag.
    flagSourceSeam() = {};
}
