#pragma once

#include <QList>
#include <QWidget>

#include "settings_kit/group_item.h"

class QLabel;
class QVBoxLayout;
class GroupItemRow;

// One group drawn as a card: its title line, then its rows, 46 high, with a thin divider between
// neighbours. Drawn again with a new description, the card keeps the row widgets of rows that are
// still there (same kind and label, in order) and writes only what changed in them; only rows that
// came, went or changed kind are built or removed.
class GroupCard : public QWidget {
    Q_OBJECT
public:
    explicit GroupCard(QWidget* parent = nullptr);
    void setGroup(const GroupItem& group);

    QLabel* title() const { return title_; }
    const QList<GroupItemRow*>& rows() const { return rows_; }
    int dividerCount() const { return int(dividers_.size()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
    QLabel* title_;
    QList<GroupItemRow*> rows_;
    QList<QWidget*> dividers_;
};

// A column of cards, one per group, that reconciles itself against each new description the same way
// the cards do: a card whose group kept its place and title keeps its widgets.
class GroupPageView : public QWidget {
    Q_OBJECT
public:
    explicit GroupPageView(QWidget* parent = nullptr);
    void setGroups(const QList<GroupItem>& groups);
    const QList<GroupCard*>& cards() const { return cards_; }

private:
    QVBoxLayout* layout_;
    QList<GroupCard*> cards_;
};

// Draws a page description as cards.
struct GroupItemCreator {
    // One new card per group, in order.
    static QList<QWidget*> createGroups(const QList<GroupItem>& groups);
    static GroupCard* createGroup(const GroupItem& group);
};
