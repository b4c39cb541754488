/*
 * Lets the user tick the values by which connections are filtered, in one flat list of section
 * titles and check-box rows. Each redraw builds the rows again from two sources: the candidates
 * left by the search, and the caller's selection, which decides the ticks. A tap on a box goes
 * from the delegate's part to toggle, which edits that selection at once and asks for a redraw.
 * Done therefore carries no values back, only whether something was changed.
 */
#include "screens/monitor/net_connections_filter_screen.h"

#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "i18n/translations.h"
#include "settings_kit/option_list_look.h"
#include "ui/check_mark.h"
#include "ui/glyph_button.h"
#include "ui/icon_set.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/text_field_ex.h"

namespace {

// The cast is unchecked, so the delegate may be used only with a model of this row type. The
// reference points into the model and is valid only until its rows are replaced.
const NetConnectionsFilterRow& filterRowAt(const QModelIndex& index)
{
    return static_cast<const KeyedRowModel<NetConnectionsFilterRow>*>(index.model())->row(index.row());
}

// The sections in the order they are shown: the rule section before the outbound chain.
const char* const kFilterSections[] = {"network", "host", "port", "app", "rule", "chain"};

// Gives the box in left-to-right coordinates; paint mirrors it through visual(). In a row from 0
// to 399 it covers 351 to 394.
QRect checkBoxRect(const QRect& row)
{
    return QRect(row.right() - 48, row.top(), 44, row.height());
}

}  // namespace

// A title has no box, so it offers nothing to tap.
QList<int> NetConnectionsFilterDelegate::parts(const QModelIndex& index) const
{
    return filterRowAt(index).title ? QList<int>{} : QList<int>{kCheckPart};
}

QRect NetConnectionsFilterDelegate::partRect(const QStyleOptionViewItem& option, const QModelIndex& index,
                                             int part) const
{
    if (part == kCheckPart && !filterRowAt(index).title)
        return checkBoxRect(option.rect);
    return RowDelegate::partRect(option, index, part);
}

bool NetConnectionsFilterDelegate::rowTaps(const QModelIndex&) const
{
    return false;  // only the box reacts
}

void NetConnectionsFilterDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const
{
    const NetConnectionsFilterRow& row = filterRowAt(index);
    const QRect rect = option.rect;
    // The font and pen set below are undone by restore, so they do not leak into the separator or
    // the next row.
    painter->save();
    QFont font = option.font;
    if (row.title) {
        font.setWeight(QFont::DemiBold);
        // The band is a faint tint of the text colour, so it follows the palette in light and dark
        // themes.
        QColor band = option.palette.color(QPalette::Text);
        band.setAlphaF(0.06);
        painter->fillRect(rect, band);
    }
    painter->setFont(font);
    painter->setPen(option.palette.color(QPalette::Text));
    const QRect box = checkBoxRect(rect);
    // The text starts 16 in and stops 8 before the box, or 16 before the end in a title. In a row
    // from 0 to 399 that gives a width of 327 beside a box and 367 for a title.
    const QRect text(rect.left() + 16, rect.top(),
                     (row.title ? rect.right() - 16 : box.left() - 8) - rect.left() - 16, rect.height());
    // Measured with the local font and not option.font, since a title is drawn bolder and needs
    // more room.
    painter->drawText(visual(option, text), startAligned(option),
                      QFontMetrics(font).elidedText(row.text, Qt::ElideRight, text.width()));
    if (!row.title) {
        const QRect drawn = visual(option, box);
        CheckMark::paint(*painter, CheckMark::centredIn(drawn), row.checked, option.palette);
    }
    painter->restore();
    // Drawn after restore and with the unmirrored rect, because the line belongs to the row and
    // not to its text.
    OptionListLook::paintRowSeparator(painter, option.palette, index, rect);
}

NetConnectionsFilterScreen::NetConnectionsFilterScreen(NetConnectionsFilterArgs args)
    : args_(std::move(args)),
      rows_([](const NetConnectionsFilterRow& row) { return row.key; },
            [](const NetConnectionsFilterRow& row) { return row.text; })
{
    setObjectName(QStringLiteral("NetConnectionsFilterScreen"));
    // The other methods dereference the filter without asking, so a caller that passes none gets
    // an empty one that lives as long as the screen.
    if (!args_.filter)
        args_.filter = std::make_shared<NetConnectionFilter>();
}

void NetConnectionsFilterScreen::setupUi()
{
    header_ = new PageHeader(this);
    auto* actions = new QWidget;
    QHBoxLayout* actionsLayout = PageBody::actionRow(actions, 4);
    auto* clear = new GlyphButton(Icon::trash, 22);
    clear->setObjectName(QStringLiteral("clearButton"));
    clear->setFixedSize(40, 30);
    connect(clear, &QToolButton::clicked, this, [this] { onTapClear(); });
    auto* done = new GlyphButton(Icon::done, 22);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setFixedSize(40, 30);
    connect(done, &QToolButton::clicked, this, [this] { onTapDone(); });
    actionsLayout->addWidget(clear);
    actionsLayout->addWidget(done);
    header_->setAction(actions);
    QVBoxLayout* layout = PageBody::stack(this, header_, 8);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 0, 16, 0);
    search_ = new TextFieldEx(this);
    search_->setObjectName(QStringLiteral("searchField"));
    search_->setClearButtonEnabled(true);
    // Filters on each change of the text, including the one made by the clear button.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { loadSearch(text); });
    searchRow->addWidget(search_);
    layout->addLayout(searchRow);

    list_ = new RowListView(this);
    list_->setObjectName(QStringLiteral("filterList"));
    OptionListLook::setUp(list_);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setRowDelegate(new NetConnectionsFilterDelegate);
    list_->setModel(&rows_);
    list_->onPartTapped(NetConnectionsFilterDelegate::kCheckPart, [this](int row) { toggle(row); });
    layout->addWidget(list_, 1);
}

void NetConnectionsFilterScreen::initState()
{
    // The whole set of candidates is shown until a search narrows it; this has to be set before
    // buildData reads it.
    shownOptions_ = args_.options;
    buildData();
}

void NetConnectionsFilterScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->meta.filter());
    RenderUtils::setPlaceholderText(search_, texts->meta.search());
    // toggle and onTapClear change only the selection, so the ticks reach the list through this
    // rebuild.
    buildData();
}

// Returns a set that can be changed although the method is const, because constness stops at the
// shared pointer. A name not tested for falls through to chain, so a new section needs a branch
// here as well as in both lambdas of buildData.
OrderedTextSet* NetConnectionsFilterScreen::selectionSet(const QString& section) const
{
    NetConnectionFilter& f = *args_.filter;
    if (section == QLatin1String("network"))
        return &f.network;
    if (section == QLatin1String("host"))
        return &f.host;
    if (section == QLatin1String("port"))
        return &f.port;
    if (section == QLatin1String("app"))
        return &f.app;
    if (section == QLatin1String("rule"))
        return &f.rule;
    return &f.chain;
}

// Makes the complete row list anew from shownOptions_ and the selection; no tick is stored
// anywhere else. A value hidden by the search stays selected, since only the candidates are
// narrowed.
void NetConnectionsFilterScreen::buildData()
{
    const auto texts = context().texts();
    const auto candidates = [this](const QString& section) -> const OrderedTextSet& {
        if (section == QLatin1String("network"))
            return shownOptions_.network;
        if (section == QLatin1String("host"))
            return shownOptions_.host;
        if (section == QLatin1String("port"))
            return shownOptions_.port;
        if (section == QLatin1String("app"))
            return shownOptions_.app;
        if (section == QLatin1String("rule"))
            return shownOptions_.rule;
        return shownOptions_.chain;
    };
    const auto title = [&](const QString& section) {
        if (section == QLatin1String("network"))
            return QStringLiteral("tcp/udp");
        if (section == QLatin1String("host"))
            return texts->NetConnectionsFilterScreen.hostIp();
        if (section == QLatin1String("port"))
            return texts->meta.port();
        if (section == QLatin1String("app"))
            return texts->NetConnectionsFilterScreen.app();
        if (section == QLatin1String("rule"))
            return texts->NetConnectionsFilterScreen.rule();
        return texts->NetConnectionsFilterScreen.chain();
    };
    QList<NetConnectionsFilterRow> rows;
    for (const char* name : kFilterSections) {
        const QString section = QString::fromLatin1(name);
        // The title is added even when its section has no candidates. Its "title:" prefix keeps
        // its key apart from value keys, as no section has that name.
        rows.append({QStringLiteral("title:") + section, true, title(section), false});
        QStringList values = candidates(section).values();
        // The values are compared as text, ports too, so "443" comes before "80" and capitals
        // before small letters.
        std::sort(values.begin(), values.end());  // code units
        const OrderedTextSet* selected = selectionSet(section);
        // The section name before the first colon is what toggle uses to find the set again.
        for (const QString& value : values)
            rows.append({section + QLatin1Char(':') + value, false, value, selected->contains(value)});
    }
    rows_.setRows(std::move(rows));
}

// Flips one value in the caller's selection; the row itself changes only with the rebuild that
// follows.
void NetConnectionsFilterScreen::toggle(int shownRow)
{
    if (shownRow < 0 || shownRow >= rows_.rowCount())
        return;
    // A copy, so it stays valid whatever happens to the model's rows.
    const NetConnectionsFilterRow row = rows_.row(shownRow);
    if (row.title)
        return;
    // Cuts at the first colon, so a value with colons of its own does no harm: "host:::1" gives
    // "host", and the value ::1 is taken from row.text.
    const QString section = row.key.left(row.key.indexOf(QLatin1Char(':')));
    OrderedTextSet* set = selectionSet(section);
    // Stays true once set, so ticking a box and clearing it again still counts as a change.
    changed_ = true;
    if (row.checked)
        set->remove(row.text);
    else
        set->insert(row.text);
    setState();
}

// Empties all sections of the selection, including values the search hides at the moment. The
// search text and the candidates stay.
void NetConnectionsFilterScreen::onTapClear()
{
    changed_ = true;
    args_.filter->clear();
    setState();
}

// The selection is already up to date in the shared filter; the true tells the caller that it was
// touched, and without a change the page closes with no value.
void NetConnectionsFilterScreen::onTapDone()
{
    if (!navigator())
        return;
    if (changed_)
        navigator()->close(this, QVariant(true));
    else
        navigator()->close(this);
}

void NetConnectionsFilterScreen::loadSearch(const QString& text)
{
    // Searches the full candidates and not the narrowed ones, so that shortening the text brings
    // values back.
    shownOptions_ = NetConnectionFilter::search(args_.options, text);
    setState();
}
