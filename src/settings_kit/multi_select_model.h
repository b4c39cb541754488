#pragma once

#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <memory>

#include "ui/multi_select_item.h"
#include "ui/row_list.h"

// The choices of the multi-select screen: every item the caller gave, the ones the search keeps, and
// whether each is ticked in the caller's list of chosen ids (read from that list, so it is never out
// of step with it).
//
// The search ignores case and looks in the id and the name. A keyword that is a valid regular
// expression is used as one ("^tc", "udp|quic"); any other keyword ("c++", "[") is looked for as
// plain text. Keywords are cut to kMaxSearchLength characters, so a pasted blob cannot make one
// keystroke cost more than a short pattern does.
class MultiSelectItemModel : public KeyedRowModel<MultiSelectScreenDateItem> {
public:
    static constexpr int kMaxSearchLength = 128;
    enum Role { IdRole = KeyRole + 1, ColorRole, CheckedRole };

    explicit MultiSelectItemModel(QObject* parent = nullptr);

    void setSelectedIds(std::shared_ptr<QStringList> selectedIds);
    const std::shared_ptr<QStringList>& selectedIds() const { return selectedIds_; }

    // Replaces the items and shows all of them, whatever was searched before they came.
    void setItems(QList<MultiSelectScreenDateItem> items);
    // Keeps the items matching `keyword`; empty shows all. One pass.
    void setSearch(const QString& keyword);
    QString search() const { return search_; }

    const MultiSelectScreenDateItem& shownItem(int row) const { return this->row(row); }
    // Ticks an unticked item (its id goes to the end of the chosen ids) or unticks a ticked one (its
    // first occurrence goes).
    void toggle(int row);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Whether `item` matches `keyword` (already cut), by the rules above; exposed for the benchmark.
    struct Matcher {
        explicit Matcher(const QString& keyword);
        bool operator()(const MultiSelectScreenDateItem& item) const;
        QString keyword;
        QRegularExpression pattern;
        bool usePattern = false;
    };

private:
    QString search_;
    std::shared_ptr<QStringList> selectedIds_;
};
