#pragma once

#include <QStyledItemDelegate>

// Paints one row of the reference list: the name with the address below it at the left, the latency at
// the right in the colour of its meaning. Colours come from the view's palette (and the fixed green of
// good states), so a theme switch recolours the rows with nothing to redo.
class ReferenceRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 52;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The latency's text and colour: green below 800 ms, red from 1500 ms, the text colour between;
    // nothing before it is measured.
    static QString latencyText(int latencyMs);
    static QColor latencyColor(int latencyMs, const QPalette& palette);
};
