/*
 * Turns groups of row descriptions into cards on a page and updates the same widgets on later
 * calls. setGroups matches cards by group name, then each card's setGroup matches rows by kind and
 * label; both use reuse(), which relies on the groupKey property set when a widget is built.
 * Widgets without a match are deleted, and a layout is filled again only when its widgets changed
 * or moved.
 */
#include "settings_kit/group_item_creator.h"

#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "settings_kit/group_item_rows.h"
#include "ui/divider.h"
#include "ui/page_context.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

namespace {

constexpr int kCardInset = 20;
constexpr int kCardRadius = 12;
constexpr int kCardSpacing = 12;
// Room above the title, so the card's edge does not touch it.
constexpr int kTitleTopPadding = 12;

template <typename Widget>
QString keyOf(Widget* widget)
{
    return widget->property("groupKey").toString();
}

// Takes widgets out of `old` for the new keys in order, reusing the first unused widget with the same
// key; answers the widgets for the new keys (none where a new one must be built) and leaves the unused
// ones in `old`.
template <typename Widget>
QList<Widget*> reuse(QList<Widget*>& old, const QStringList& keys)
{
    // Widgets with the same key queue up in their old order. With old keys A, B, A and new keys A,
    // A, C, the result is the first A, the second A and a null, and B is left over.
    QHash<QString, QList<Widget*>> byKey;
    for (Widget* widget : old)
        byKey[keyOf(widget)].append(widget);
    QList<Widget*> result;
    for (const QString& key : keys) {
        auto& free = byKey[key];
        result.append(free.isEmpty() ? nullptr : free.takeFirst());
    }
    // The hash gives the leftovers in no fixed order, which is enough for callers that just delete
    // them.
    old.clear();
    for (auto& rest : byKey)
        old.append(rest);
    return result;
}

}  // namespace

// ---- GroupCard

GroupCard::GroupCard(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("groupCard"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(kCardInset, 0, kCardInset, 0);
    layout_->setSpacing(0);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("groupName"));
    QFont font = title_->font();
    font.setPointSizeF(17);
    font.setWeight(QFont::Medium);
    title_->setFont(font);
    title_->setContentsMargins(0, kTitleTopPadding, 0, 0);
    title_->hide();
    // The title stays the layout's first item; setGroup takes out only what follows it.
    layout_->addWidget(title_);
}

void GroupCard::setGroup(const GroupItem& group)
{
    const QString name = group.name.value_or(QString());
    RenderUtils::setVisible(title_, !name.isEmpty());
    RenderUtils::setText(title_, name);

    // These point into the caller's group, so they hold only during this call.
    QList<const GroupItemOptions*> shown;
    QStringList keys;
    for (const auto& options : group.options) {
        const auto kind = options.kind();
        if (kind == GroupItemOptions::Kind::none)
            continue;
        shown.append(&options);
        // The kind is part of the key because a row widget is built for one kind: a text field
        // labelled Port gives 2|Port, a switch 3|Port. A changed label therefore also means a new
        // widget.
        keys.append(QString::number(int(kind)) + QLatin1Char('|') + options.name());
    }

    QList<GroupItemRow*> old = rows_;
    QList<GroupItemRow*> next = reuse(old, keys);
    for (int i = 0; i < next.size(); ++i) {
        if (next[i]) {
            next[i]->setOptions(*shown[i]);
        } else {
            next[i] = GroupItemRow::create(*shown[i], this);
            next[i]->setProperty("groupKey", keys[i]);
        }
    }
    // Deleted only after the new rows are built, so no new row can take a freed address and look
    // unchanged below. Until rows_ is replaced it still holds the deleted pointers, which may be
    // compared but not followed.
    for (GroupItemRow* gone : old)
        delete gone;

    // Three rows need two dividers; the lower bound keeps an empty card at 0 instead of -1.
    const int dividersNeeded = std::max(0, int(next.size()) - 1);
    // Compares pointers in order, so a row that only moved counts as a change too.
    bool relayout = next != rows_ || dividersNeeded != dividers_.size();
    while (dividers_.size() > dividersNeeded)
        delete dividers_.takeLast();
    while (dividers_.size() < dividersNeeded) {
        auto* divider = new Divider(this);
        divider->setFixedHeight(1);
        dividers_.append(divider);
    }
    rows_ = next;
    if (!relayout)
        return;
    // Only when rows came, went or moved: the layout is laid out again in the new order.
    while (layout_->count() > 1)
        delete layout_->takeAt(1);
    // The loop above deleted layout items, not widgets, so rows and dividers are still there to be
    // added again; divider i - 1 goes before row i.
    for (int i = 0; i < rows_.size(); ++i) {
        if (i > 0)
            layout_->addWidget(dividers_[i - 1]);
        layout_->addWidget(rows_[i]);
        // Qt keeps a child hidden when it is added to a parent already on screen, until it is
        // shown.
        rows_[i]->show();
    }
    for (QWidget* divider : dividers_)
        divider->show();
}

void GroupCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
    painter.fillPath(path, PageContext::of(this).theme().surfaceContainerLow);
}

// ---- GroupPageView

GroupPageView::GroupPageView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("groupPage"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(kCardSpacing);
}

void GroupPageView::setGroups(const QList<GroupItem>& groups)
{
    QStringList keys;
    // Groups without a name share the empty key and are matched among themselves in order.
    for (const auto& group : groups)
        keys.append(group.name.value_or(QString()));
    QList<GroupCard*> old = cards_;
    QList<GroupCard*> next = reuse(old, keys);
    for (int i = 0; i < next.size(); ++i) {
        if (!next[i]) {
            next[i] = new GroupCard(this);
            next[i]->setProperty("groupKey", keys[i]);
        }
        // Reused cards are refilled as well, so the early return below skips only the layout work.
        next[i]->setGroup(groups[i]);
    }
    // As with rows, new cards already exist by now, so the comparison below cannot be misled by a
    // reused address.
    for (GroupCard* gone : old)
        delete gone;
    if (next == cards_)
        return;
    cards_ = next;
    while (layout_->count() > 0)
        delete layout_->takeAt(0);
    for (GroupCard* card : cards_) {
        layout_->addWidget(card);
        card->show();
    }
}

// ---- GroupItemCreator

QList<QWidget*> GroupItemCreator::createGroups(const QList<GroupItem>& groups)
{
    QList<QWidget*> cards;
    for (const auto& group : groups)
        cards.append(createGroup(group));
    return cards;
}

GroupCard* GroupItemCreator::createGroup(const GroupItem& group)
{
    // The card has no parent, so the caller has to give it one or delete it. Each call builds a
    // new card and reuses nothing.
    auto* card = new GroupCard;
    card->setGroup(group);
    return card;
}
