#pragma once

#include <QPalette>
#include <QRect>
#include <QRectF>

class QListView;
class QModelIndex;
class QPainter;

// What the long lists of the option screens share: their view set-up and the line between rows.
class OptionListLook {
public:
    // No frame, no selection, rows of one height, vertical scrolling only when needed, hover tracked.
    static void setUp(QListView* view);
    // The hairline below a row; the last row has none.
    static void paintRowSeparator(QPainter* painter, const QPalette& palette, const QModelIndex& index,
                                  const QRect& row);
};
