#pragma once

#include "ui/row_list.h"

// Paints one row of the reference list: the name with the address below it at the start, the latency
// at the end in the colour of its meaning, its column as wide as its text. Colours come from the view's
// palette (and the fixed green of good states), so a theme switch recolours the rows with nothing to
// redo; a right-to-left layout mirrors the row.
class ReferenceRowDelegate : public RowDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 52;

    ReferenceRowDelegate() : RowDelegate(kRowHeight) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // The latency's text and colour: green below 800 ms, red from 1500 ms, the text colour between;
    // nothing before it is measured.
    static QString latencyText(int latencyMs);
    static QColor latencyColor(int latencyMs, const QPalette& palette);
};
