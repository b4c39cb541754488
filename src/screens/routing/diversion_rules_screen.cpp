/*
 * Draws the overview of diversion rules as one flat list of painted rows that look like cards, and
 * lets the user change where each rule leads. buildRows() turns the settings, the profiles' groups
 * and the code lists into rows; the model holds them, the delegate paints them, and a tap runs the
 * callback stored in the row. Such a callback changes the shared stores or opens another page,
 * then calls setState(), which builds the rows anew. Values captured in a row are therefore those
 * of the last build. dispose() saves the stores when the screen closes.
 */
#include "screens/routing/diversion_rules_screen.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "core/config/singbox_config.h"
#include "core/vpn_service.h"
#include "foundation/app_flags.h"
#include "foundation/json_utils.h"
#include "i18n/translations.h"
#include "screens/home/home_routes.h"
#include "screens/routing/routing_routes.h"
#include "screens/settings/settings_routes.h"
#include "settings_kit/group_item.h"
#include "settings_kit/group_item_rows.h"
#include "settings_kit/setting_fields.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/icon_set.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/row_painter.h"
#include "ui/themes.h"

#include <nlohmann/json.hpp>

namespace {

// A group made on the spot for rows that have no group object in the stores: the codes of the
// rule-set lists and the final rule. Selections are looked up from it by its name and group id.
DiversionRulesGroupPtr madeGroup(const QString& name, const QString& groupId)
{
    auto group = std::make_shared<DiversionRulesGroup>();
    group->name = name;
    group->groupid = groupId;
    return group;
}

bool isFinal(const DiversionRulesGroup& group)
{
    return group.groupid == QLatin1String("final");
}

using Row = DiversionRulesRow;

// The rows of one card, collected in order; their keys start with the card's.
struct DiversionCard {
    QString key;
    QList<Row> rows;

    void add(Row row)
    {
        // The card's key, the kind and the name together identify a row, so the same name may
        // stand in two cards. Within one card, two rows of the same kind and name would share a
        // key.
        row.key = key + QLatin1Char('/') + QString::number(int(row.kind)) + QLatin1Char('/') + row.name;
        rows.append(std::move(row));
    }
};

Row toggleRow(const QString& name, bool on, std::function<void()> flip, const QString& tips = {})
{
    return Row{.kind = Row::Kind::toggle, .name = name, .tips = tips, .on = on, .onTap = std::move(flip)};
}

// A switch over a yes-or-no setting: the kit's row of that setting, painted in its card. A tap turns the
// row's switch, which stages the other value for the page's closing to save and draws the page again.
Row toggleRow(const QString& name, const SettingField<bool>& field, std::function<void()> redraw,
              const QString& tips = {})
{
    // The kit's row is built just for its current value and its switch callback; its own drawing
    // is not used.
    const GroupItemOptions row = SettingRows::toggle(name, field, {.redraw = std::move(redraw)});
    const bool on = row.switchOptions->switchValue.value_or(false);
    // The callback is copied out of the local row. The new value is fixed when the row is built,
    // as the opposite of the value then, so the redraw after a tap is what arms the switch for the
    // next one.
    return toggleRow(
        name, on, [onSwitch = row.switchOptions->onSwitch, on] { GroupCallbacks::call(onSwitch, !on); },
        tips);
}

// The cards one after the other; the first and last row of each round its corners, and the last row,
// which is followed by the gap to the next card, gets a key of its own, since it is taller.
QList<Row> flatten(const QList<DiversionCard>& cards)
{
    QList<Row> rows;
    for (const DiversionCard& card : cards)
        for (qsizetype i = 0; i < card.rows.size(); ++i) {
            // For a card of three rows, row 0 gets first, row 1 neither flag and row 2 last. A
            // card of one row gets both. When a profile's switch row stands alone its key ends in
            // "/end"; once the groups appear under it, the same row loses that ending and counts
            // as another row.
            Row row = card.rows[i];
            row.first = i == 0;
            row.last = i == card.rows.size() - 1;
            if (row.last)
                row.key += QStringLiteral("/end");
            rows.append(std::move(row));
        }
    return rows;
}

// A row of the overview painted as part of its card, the way the option pages draw their cards.
class DiversionRulesDelegate : public RowDelegate {
public:
    // The same number the screen registers with the list, so a tap on the icon reaches showTips().
    static constexpr int tipsPart = DiversionRulesScreen::kTipsPart;
    // Contents start 32 pixels from the edge of the list: 12 outside the card and 20 inside it.
    static constexpr int kSide = 12;
    static constexpr int kInset = 20;
    static constexpr int kRadius = 12;
    // The gap is not a row of its own; it belongs to the height of the card's last row and is left
    // unpainted there.
    static constexpr int kCardGap = 12;
    static constexpr int kRowHeight = 46;
    static constexpr int kTitleTop = 12;
    static constexpr int kTitleBottom = 6;
    static constexpr int kNoteLines = 5;
    static constexpr int kNotePadding = 6;
    static constexpr int kTipsBox = 26;
    static constexpr int kGap = 5;
    static constexpr int kArrow = 14;
    static constexpr int kSwitchBox = 60;

    explicit DiversionRulesDelegate(const KeyedRowModel<Row>* model, QObject* parent)
        : RowDelegate(parent), model_(model)
    {
    }

    static QFont titleFont(const QFont& base) { return RowPainter::font(base, 17, QFont::Medium); }
    static QFont noteFont(const QFont& base) { return RowPainter::font(base, 10); }

    int rowHeight(const QModelIndex& index) const override
    {
        const Row& row = model_->row(index.row());
        // A row inside its card has the divider under it (a title none); the last one the gap to the
        // next card.
        const bool divided = row.kind != Row::Kind::title && row.kind != Row::Kind::note;
        // An ordinary row is 46 high, so it takes 47 with its divider and 58 as the last of its
        // card, where 12 for the gap replaces the divider.
        return bodyHeight(row, listFont()) + (row.last ? kCardGap : (divided ? 1 : 0));
    }
    QList<int> parts(const QModelIndex& index) const override
    {
        // A row without tips has no icon, hence no part to tap, and the whole row answers as one.
        return model_->row(index.row()).tips.isEmpty() ? QList<int>() : QList<int>{tipsPart};
    }
    // The box is given as for left-to-right reading, centred on the row's body; paint() mirrors it
    // through visual(). The body and not the whole row is used, so the gap under a last row does
    // not push the icon down.
    QRect partRect(const QStyleOptionViewItem& option, const QModelIndex& index, int part) const override
    {
        if (part == tipsPart && !model_->row(index.row()).tips.isEmpty()) {
            const QRect body = bodyOf(option, model_->row(index.row()));
            return {body.left(), body.center().y() - kTipsBox / 2, kTipsBox, kTipsBox};
        }
        return RowDelegate::partRect(option, index, part);
    }
    // Rows without an act, such as titles and notes, do not respond to taps.
    bool rowTaps(const QModelIndex& index) const override { return bool(model_->row(index.row()).onTap); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Row& row = model_->row(index.row());
        const ThemeData& theme = colors();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect card = option.rect.adjusted(kSide, 0, -kSide, row.last ? -kCardGap : 0);
        // The card's rounded shape, cut to this row's slice of it.
        QRectF shape = card;
        // Rounded corners that do not belong to this row are pushed outside the clip, so the cut
        // is straight there. A middle row 47 high is drawn as a shape 71 high, 12 more on each
        // side, and shows the 47 in between. Neighbouring rows thus join into one card.
        if (!row.first)
            shape.setTop(shape.top() - kRadius);
        if (!row.last)
            shape.setBottom(shape.bottom() + kRadius);
        QPainterPath path;
        path.addRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
        painter->setClipRect(card);
        painter->fillPath(path, theme.surfaceContainerLow);
        painter->setClipping(false);
        const QRect body = bodyOf(option, row);
        // The same condition as in rowHeight(), and the two have to agree: the line is painted on
        // the one extra pixel that method adds below the body.
        if (!row.last && row.kind != Row::Kind::title && row.kind != Row::Kind::note) {
            QColor line = option.palette.color(QPalette::WindowText);
            line.setAlphaF(0.3);
            painter->fillRect(visual(option, QRect(body.left(), body.bottom() + 1, body.width(), 1)), line);
        }
        const QColor text = option.palette.color(QPalette::WindowText);
        painter->setPen(text);
        // Titles and notes are finished in their own branches, with their own fonts, and return
        // early. Each return has to restore the painter first, or its state would leak into the
        // next row.
        if (row.kind == Row::Kind::title) {
            const QRect box(body.left(), body.top() + kTitleTop, body.width(),
                            body.height() - kTitleTop - kTitleBottom);
            RowPainter::text(*painter, option, box, row.name, titleFont(option.font), text);
            painter->restore();
            return;
        }
        if (row.kind == Row::Kind::note) {
            RowPainter::text(*painter, option, body.adjusted(0, kNotePadding, 0, -kNotePadding), row.name,
                             noteFont(option.font), theme.onSurfaceVariant, Qt::AlignLeft | Qt::AlignTop,
                             kNoteLines);
            painter->restore();
            return;
        }
        painter->setFont(option.font);
        int x = body.left();
        if (!row.tips.isEmpty()) {
            // The icon is 18 pixels wide, 4 less on each side than its 26-pixel box, which keeps
            // the area to tap larger than the drawing. The text then starts 31 pixels further in.
            const QRect tips = partRect(option, index, tipsPart);
            IconSet::paint(*painter, QRectF(visual(option, tips.adjusted(4, 4, -4, -4))), Icon::info,
                           theme.onSurfaceVariant);
            x += kTipsBox + kGap;
        }
        if (row.kind == Row::Kind::toggle) {
            // The label stops 60 pixels before the right end, whatever its length, so it cannot
            // run under the switch.
            const QRect label(x, body.top(), body.right() - kSwitchBox - x, body.height());
            RowPainter::text(*painter, option, label, row.name, option.font, text);
            // QRect::right() is the last pixel inside the rectangle, so 1 is added to make the
            // track end flush with the body.
            const QRect track(body.right() - GroupSwitchButton::kWidth + 1,
                              body.center().y() - GroupSwitchButton::kHeight / 2, GroupSwitchButton::kWidth,
                              GroupSwitchButton::kHeight);
            // The switch is a picture of row.on and not a widget; turning it is the row's tap.
            GroupSwitchButton::paintSwitch(*painter, visual(option, track), row.on,
                                           option.direction == Qt::RightToLeft, theme);
            painter->restore();
            return;
        }
        const bool arrow = row.kind == Row::Kind::rule;
        // The end of the text area, one past its last pixel. A rule row leaves 19 pixels for gap
        // and arrow, a plain text row 5. With a body from 0 to 299, text ends at 281 or 295.
        const int end = body.right() + 1 - (arrow ? kGap + kArrow : kGap);
        const GroupItemShares shares = GroupItemShares::of(arrow ? 0.4 : 0.5);
        // The label gets its share of the width and the value the rest by subtraction, so rounding
        // loses no pixel between them.
        const int labelWidth = (end - x) * shares.label / (shares.label + shares.value);
        RowPainter::text(*painter, option, QRect(x, body.top(), labelWidth, body.height()), row.name,
                         option.font, text);
        RowPainter::text(*painter, option,
                         QRect(x + labelWidth, body.top(), end - x - labelWidth, body.height()), row.value,
                         option.font, row.invalid ? theme.danger : text, Qt::AlignRight | Qt::AlignVCenter);
        if (arrow)
            IconSet::paint(
                *painter,
                QRectF(visual(option, QRect(end + kGap, body.center().y() - kArrow / 2, kArrow, kArrow))),
                Icon::chevronForward, theme.onSurfaceVariant, option.direction);
        painter->restore();
    }

private:
    // The part of the row the card's contents take, left to right: inside the card's inset, above
    // the divider or the gap.
    static QRect bodyOf(const QStyleOptionViewItem& option, const Row& row)
    {
        // Option rectangles include the divider or the gap. Setting the height to that of the body
        // cuts them off, so everything centred on the body stays centred in the visible row.
        QRect body = option.rect.adjusted(kSide + kInset, 0, -kSide - kInset, 0);
        body.setHeight(bodyHeight(row, option.font));
        return body;
    }
    // Rows are measured in the font they are painted in: the list's.
    QFont listFont() const
    {
        // The delegate's parent has to be the list, as setupUi() passes it. With any other kind of
        // parent the heights would follow the application font, while painting uses the list's.
        const auto* list = qobject_cast<const QWidget*>(parent());
        return list ? list->font() : QApplication::font();
    }
    static int bodyHeight(const Row& row, const QFont& font)
    {
        // With a title font 20 pixels high the row is 12 + 20 + 6 = 38. A note always reserves
        // five lines: at 12 pixels a line that is 5 * 12 + 2 * 6 = 72, even if its text is
        // shorter.
        if (row.kind == Row::Kind::title)
            return kTitleTop + QFontMetrics(titleFont(font)).height() + kTitleBottom;
        // As high as the longest language's note needs in the narrowest window.
        if (row.kind == Row::Kind::note)
            return kNoteLines * QFontMetrics(noteFont(font)).height() + 2 * kNotePadding;
        return kRowHeight;
    }
    // Borrowed: the model is a member of the screen.
    const KeyedRowModel<Row>* model_;
};

}  // namespace

// The callbacks are left out, as two std::function objects cannot be compared. Rows that differ in
// nothing but what their callbacks captured count as equal.
bool DiversionRulesRow::operator==(const DiversionRulesRow& other) const
{
    return key == other.key && kind == other.kind && name == other.name && value == other.value &&
           tips == other.tips && on == other.on && invalid == other.invalid && first == other.first &&
           last == other.last;
}

DiversionRulesScreen::DiversionRulesScreen()
    : model_([](const Row& row) { return row.key; },
             [](const Row& row) {
                 return row.value.isEmpty() ? row.name : row.name + QLatin1Char(' ') + row.value;
             })
{
    setObjectName(QStringLiteral("DiversionRulesScreen"));
}

// Rule sets given by web address are shown by the tag derived from that address. A name without
// the prefix, an invalid address, or one that yields no tag comes back unchanged. The prefix is
// matched in lower case.
QString DiversionRulesScreen::getDiversionShortName(const QString& name)
{
    if (name.startsWith(QLatin1String("http://")) || name.startsWith(QLatin1String("https://"))) {
        const QUrl url(name);
        if (url.isValid())
            if (const auto tag = ServerDiversionGroupRuleSetItem::getTagFromUrl(url))
                return *tag;
    }
    return name;
}

void DiversionRulesScreen::setupUi()
{
    header_ = new PageHeader(this);
    auto* edit = new GlyphButton(Icon::edit, 22);
    edit->setObjectName(QStringLiteral("editButton"));
    edit->setFixedSize(50, 30);
    connect(edit, &QToolButton::clicked, this, [this] { onTapEdit(); });
    header_->setAction(edit);
    QVBoxLayout* layout = PageBody::stack(this, header_);
    tip_ = new QLabel(this);
    tip_->setObjectName(QStringLiteral("matchTip"));
    tip_->setWordWrap(true);
    tip_->setContentsMargins(16, 4, 16, 8);
    RenderUtils::setColorRole(tip_, ColorRole::muted);
    layout->addWidget(tip_);
    list_ = new RowListView(this);
    list_->setObjectName(QStringLiteral("diversionGroups"));
    list_->setModel(&model_);
    // The list is the parent for ownership and also for measuring, since the delegate takes its
    // font from there.
    list_->setRowDelegate(new DiversionRulesDelegate(&model_, list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // With the bar always present, the width for the cards stays the same when rows are added or
    // hidden.
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The cards stand on the page's own background, as the option pages' cards do.
    list_->viewport()->setAutoFillBackground(false);
    // The act is copied first: what it does may give the list new rows.
    connect(list_, &RowListView::tapped, this, [this](int row) {
        // The row number is checked first, and an empty callback tests false, so a row without an
        // act does nothing. The same holds for the long press below.
        if (const auto tap = row < model_.rowCount() ? model_.row(row).onTap : nullptr)
            tap();
    });
    connect(list_, &RowListView::longPressed, this, [this](int row) {
        if (const auto press = row < model_.rowCount() ? model_.row(row).onLongPress : nullptr)
            press();
    });
    list_->onPartTapped(kTipsPart, [this](int row) { showTips(row); });
    layout->addWidget(list_, 1);
}

void DiversionRulesScreen::showTips(int row)
{
    // The alert is started and not awaited; nothing here depends on its being closed.
    if (row < model_.rowCount())
        DialogUtils::showAlertDialog(context(), model_.row(row).tips);
}

void DiversionRulesScreen::initState()
{
    const QString custom = context().texts()->meta.custom();
    // Both groups get the name in the current language. buildRows() relies on it: it compares a
    // profile's remark with this same text to tell when to show the longer name for custom groups.
    ServerManager::getCustomGroup()->remark = custom;
    ServerManager::getDiversionCustomGroup()->remark = custom;
    TagSet tags;
    // Collected once when the screen starts. ruleRow() marks a chosen server whose tag is not
    // among these as invalid.
    VPNService::getOutboundsWithoutUrltest(tags);
    for (const QString& tag : tags.list())
        validTags_.insert(tag);
}

void DiversionRulesScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->meta.diversionRules());
    RenderUtils::setText(tip_, texts->DiversionRulesScreen.diversionRulesMatchTips());
    // The rows are rebuilt in full on each render, so callbacks need not patch single rows.
    model_.setRows(buildRows());
}

void DiversionRulesScreen::dispose()
{
    // The staged settings are committed first, then the stores are saved. A profile's switch
    // changes the profile in memory, and this is where the screen writes that out.
    SettingChange::commit(SettingEffect::nothing);
    ServerManager::saveServerConfig();
    ServerManager::saveDiversionGroupConfig();
    ServerManager::saveUse();
}

// Builds the row for one group from its present selection. codeGroup marks a group from a code
// list: its name is shown as it stands, and the flag goes on to onTapItem() as deleteIfSelectNone.
DiversionRulesRow DiversionRulesScreen::ruleRow(const DiversionRulesGroupPtr& group, bool codeGroup)
{
    const SettingConfig& settings = SettingManager::getConfig();
    const DiversionRuleSelection selected = DiversionRulesSelection::getSelected(*group);
    Row row{.kind = Row::Kind::rule, .name = codeGroup ? group->name : getDiversionShortName(group->name)};
    row.value = selected.label;
    // A selection with a label shows the label. One without is a server, shown by its tag and
    // painted in the warning colour if that tag is not a known outbound. The final rule is exempt
    // from this test.
    if (row.value.isEmpty()) {
        row.value = selected.server->tag();
        row.invalid = !isFinal(*group) && !validTags_.contains(row.value);
    }
    // The text serves as a marker: a filled tips field is what puts the icon in front of the row.
    if (!isFinal(*group) && !settings.novice && !selected.dnsServers.isEmpty())
        row.tips = QStringLiteral("DNS");
    QPointer<DiversionRulesScreen> self(this);
    const ProxyConfigPtr server = selected.server;
    const QStringList dns = selected.dnsServers;
    // The group and the server are held by shared pointers, since a group from madeGroup() has no
    // other owner. The guarded pointer covers a tap that comes after the screen is gone.
    row.onTap = [self, group, server, dns, codeGroup, invalid = row.invalid] {
        if (self)
            self->onTapItem(group, server, dns, codeGroup, invalid);
    };
    // The final rule has no group contents to look at, so a long press on it does nothing.
    if (!isFinal(*group))
        row.onLongPress = [self, group] {
            if (self)
                self->onTapItemName(group);
        };
    return row;
}

void DiversionRulesScreen::addCodeGroup(QList<DiversionRulesRow>& out, const QString& title,
                                        const QString& groupId, const QStringList& codes,
                                        const QString& regionRow)
{
    DiversionCard card{groupId};
    card.add(Row{.kind = Row::Kind::title, .name = title});
    for (const QString& code : codes) {
        const DiversionRulesGroupPtr group = madeGroup(code, groupId);
        if (DiversionRulesSelection::getSelected(*group).label.isEmpty())
            continue;
        card.add(ruleRow(group, true));
    }
    // The region's own code is listed as information, going direct. It has no callback and cannot
    // be tapped.
    if (!regionRow.isEmpty())
        card.add(Row{.kind = Row::Kind::text,
                     .name = regionRow,
                     .value = context().texts()->outboundRuleMode.direct()});
    // A card of only its title would leave the user guessing what belongs in it. The example is a code
    // each shipped list holds.
    const QString ruleExample =
        groupId + (groupId == QLatin1String("acl") ? QStringLiteral(":Google") : QStringLiteral(":google"));
    // A count of 1 means the title alone; a region row is enough to leave the note out. The
    // example reads "geosite:google" in one card and "acl:Google" in another, with the capital
    // letter.
    if (card.rows.size() == 1)
        card.add(Row{.kind = Row::Kind::note,
                     .name = context().texts()->DiversionRulesScreen.noOwnCodes({.p = ruleExample})});
    out.append(flatten({card}));
}

QList<DiversionRulesRow> DiversionRulesScreen::buildRows()
{
    const auto texts = context().texts();
    SettingConfig& settings = SettingManager::getConfig();
    QList<DiversionCard> cards;
    cards.append(DiversionCard{QStringLiteral("unused")});
    // Captures the plain pointer; the callbacks sit in rows of the model, which is a member of
    // this screen.
    const auto redraw = [this] { setState(); };
    cards.last().add(toggleRow(texts->SettingsScreen.hideUnusedDiversionGroup(),
                               SettingFields::hideUnusedDiversionGroup, redraw));
    cards.append(DiversionCard{QStringLiteral("switches")});
    cards.last().add(toggleRow(texts->SettingsScreen.privateDirect(), SettingFields::privateDirect, redraw,
                               texts->meta.rule() + QStringLiteral("/") + texts->meta.global()));
    cards.last().add(toggleRow(texts->SettingsScreen.disableISPDiversionGroup(),
                               SettingFields::disableIspDiversionGroup, redraw));

    for (const ServerDiversionGroupItemPtr& item : ServerManager::getDiversionGroupConfig().items) {
        // Groups are stored apart from the profile they belong to. A group set whose profile is
        // missing or turned off gets no card.
        const ServerConfigGroupItemPtr profile = ServerManager::getByGroupId(item->groupid);
        if (!profile || !profile->enable)
            continue;
        // The user's own groups stay visible when the profiles' groups are disabled as a whole.
        if (item->groupid != QLatin1String(DiversionGroupConfig::kCustomGroupId) &&
            settings.rule_sets.disable_isp_diversion_group)
            continue;
        // The prefix keeps profile cards apart from the fixed ones: a profile with the id "final"
        // gets the key "profile:final" and not "final".
        DiversionCard card{QStringLiteral("profile:") + item->groupid};
        const QString name =
            profile->remark == texts->meta.custom() ? texts->meta.diversionCustomGroup() : profile->remark;
        // The change takes effect on the shared profile at once, and the flag records that the
        // core has to be rebuilt for it.
        card.add(toggleRow(name, profile->enableDiversionRules, [this, profile] {
            profile->enableDiversionRules = !profile->enableDiversionRules;
            SettingChange::flag(SettingEffect::rebuildCore);
            setState();
        }));
        // With its rules turned off, a profile keeps the card with just the switch, so they can be
        // turned on again from here.
        if (profile->enableDiversionRules) {
            for (const DiversionRulesGroupPtr& group : item->groups) {
                const DiversionRuleSelection selected = DiversionRulesSelection::getSelected(*group);
                // An empty group id on the selected server means that nothing was chosen for the
                // group. Such groups are left out if the user asked to hide unused ones.
                if (selected.server->groupid().isEmpty() && settings.ui_screen.hide_unused_diversion_group)
                    continue;
                card.add(ruleRow(group, false));
            }
        }
        cards.append(card);
    }
    QList<Row> out = flatten(cards);

    // Lower case, as the region is used as a code here: "CN" becomes "cn". An empty region gives
    // no region row. For geosite the region also needs data of its own, while geoip depends on the
    // switch alone.
    const QString region = settings.region_code.toLower();
    const ServerUse& use = ServerManager::getUse();
    if (settings.rule_sets.enable_geosite)
        addCodeGroup(out, texts->meta.rulesetGeoSite(), QStringLiteral("geosite"), use.geosite,
                     !region.isEmpty() && settings.rule_sets.auto_append_region_geosite &&
                             SettingConfigItemRuleSets::hasGeoSiteData(region)
                         ? region
                         : QString());
    if (settings.rule_sets.enable_geoip)
        addCodeGroup(out, QStringLiteral("GeoIP"), QStringLiteral("geoip"), use.geoip,
                     !region.isEmpty() && settings.rule_sets.auto_append_region_geoip ? region : QString());
    if (settings.rule_sets.enable_acl)
        addCodeGroup(out, QStringLiteral("ACL"), QStringLiteral("acl"), use.acl, QString());
    // The final rule is added after the others and regardless of the settings, so the list ends
    // with it.
    DiversionCard last{QStringLiteral("final")};
    last.add(Row{.kind = Row::Kind::title, .name = texts->routeFinal()});
    last.add(ruleRow(madeGroup(texts->routeFinal(), QStringLiteral("final")), false));
    out.append(flatten({last}));
    return out;
}

// Decides what a tap on a rule opens. The arguments are values from the time the row was built,
// taken by value since the coroutine outlives the tap.
QCoro::Task<> DiversionRulesScreen::onTapItem(DiversionRulesGroupPtr group, ProxyConfigPtr server,
                                              QStringList dnsServers, bool deleteIfSelectNone, bool invalid)
{
    QPointer<DiversionRulesScreen> self(this);
    const auto texts = context().texts();
    // A choice between rule and DNS is offered when a server is chosen and it is not the block
    // entry. For novices, for the final rule and for a group without a choice, the server
    // selection opens directly.
    const bool sheet = !SettingManager::getConfig().novice && !server->groupid().isEmpty() &&
                       server->groupid() != QLatin1String("block") && !isFinal(*group);
    if (!sheet) {
        auto selecting = showItemRuleSelect(group, server, deleteIfSelectNone, invalid);
        co_await std::move(selecting);
        co_return;
    }
    QPushButton* rule = new QPushButton(texts->meta.rule());
    rule->setObjectName(QStringLiteral("ruleEntry"));
    rule->setFlat(true);
    QPushButton* dns = new QPushButton(texts->meta.dns());
    dns->setObjectName(QStringLiteral("dnsEntry"));
    dns->setFlat(true);
    // Each button closes the sheet with its number, 1 for the rule and 2 for DNS. A sheet closed
    // without a button gives no number, and the method ends there.
    for (auto [button, number] : {std::pair{rule, 1}, std::pair{dns, 2}})
        connect(button, &QPushButton::clicked, button, [button = button, number = number] {
            if (auto* nav = Navigator::navigatorOf(button))
                nav->close(button, QVariant(number));
        });
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(20, 10, 20, 10);
    layout->addWidget(rule);
    layout->addWidget(dns);
    layout->addStretch(1);
    auto showing = DialogUtils::showSheet(context(), body);
    const std::optional<QVariant> picked = co_await std::move(showing);
    if (!self || !self->mounted() || !picked)
        co_return;
    if (picked->toInt() == 1) {
        auto selecting = self->showItemRuleSelect(group, server, deleteIfSelectNone, invalid);
        co_await std::move(selecting);
    } else {
        auto choosing = self->showDnsSelect(group, dnsServers);
        co_await std::move(choosing);
    }
}

QCoro::Task<> DiversionRulesScreen::showDnsSelect(DiversionRulesGroupPtr group, QStringList dnsServers)
{
    QPointer<DiversionRulesScreen> self(this);
    if (!navigator())
        co_return;
    // Shared between this coroutine and the page's callback, which edits the set as the user taps.
    // The page gets its own starting copy in selectedUrls.
    auto working = std::make_shared<QSet<QString>>(dnsServers.cbegin(), dnsServers.cend());
    auto changed = std::make_shared<bool>(false);
    DnsSettingsArgs args;
    args.title = getDiversionShortName(group->name);
    args.selectedUrls = *working;
    args.maxCount = 1;
    args.onChanged = [working, changed](const QString& url, bool selected) {
        *changed = true;
        if (selected)
            working->insert(url);
        else
            working->remove(url);
    };
    auto pushed = navigator()->push(RoutingRoutes::dnsSettingsScreen, args);
    co_await std::move(pushed);
    // Leaving the page untouched keeps the stored choice. If A was set and the user drops A and
    // takes B, the set goes from {A} over {} to {B}, and B is stored. Dropping A alone stores an
    // empty list.
    if (!self || !self->mounted() || !*changed)
        co_return;
    DiversionRulesSelection::setDnsSelected(*group, QStringList(working->cbegin(), working->cend()));
    setState();
}

QCoro::Task<> DiversionRulesScreen::showItemRuleSelect(DiversionRulesGroupPtr group, ProxyConfigPtr server,
                                                       bool deleteIfSelectNone, bool invalid)
{
    QPointer<DiversionRulesScreen> self(this);
    if (!navigator())
        co_return;
    ServerSelectScreenArgs args;
    args.title = getDiversionShortName(group->name);
    args.currentIsUrltest = false;
    ServerSelectScreenSingleSelectedOption& option = args.singleSelectedOption;
    option.selectedServer = server;
    option.selectedInvalid = invalid;
    // The final rule has to lead somewhere, so it is not offered "none".
    option.showNone = !isFinal(*group);
    option.showCurrentSelected = true;
    option.showUrltest = true;
    option.showDirect = true;
    option.showBlock = true;
    option.showCustomGroup = true;
    option.showGroupTraffic = false;
    option.showUpdateProfile = false;
    option.showMyFav = false;
    option.showRecommend = false;
    option.showRecent = false;
    auto pushed = navigator()->push(HomeRoutes::serverSelectScreen, args);
    const std::optional<ProxyConfigPtr> picked = co_await std::move(pushed);
    // Nothing is written if the page was left without a pick or if the pick equals the present
    // server.
    if (!self || !self->mounted() || !picked || !*picked || (server && (*picked)->isSame(*server)))
        co_return;
    DiversionRulesSelection::setRuleSelected(*group, **picked, deleteIfSelectNone);
    setState();
}

// Opened by a long press: shows the group as JSON text. The page is not awaited, as nothing is
// read back from it.
void DiversionRulesScreen::onTapItemName(const DiversionRulesGroupPtr& group)
{
    if (!navigator())
        return;
    const FileViewScreenArgs args{group->name, JsonUtils::dumpText(group->toJson(true))};
    navigator()->push(SettingsRoutes::fileViewScreen, args);
}

QCoro::Task<> DiversionRulesScreen::onTapEdit()
{
    QPointer<DiversionRulesScreen> self(this);
    if (!navigator())
        co_return;
    auto pushed = navigator()->push(RoutingRoutes::diversionGroupCustomScreen, DiversionGroupCustomArgs{});
    co_await std::move(pushed);
    // The groups may have been added, renamed or removed on that page, so the rows are built again
    // on return.
    if (self && self->mounted())
        setState();
}
