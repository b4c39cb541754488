#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include "ui/row_painter.h"

class QWidget;
class QAbstractItemView;

namespace test {

// One run of text a paint call drew: the text, the box its glyphs take and the part of it left visible
// by the painter's clip, both in the painted widget's coordinates.
struct PaintedText {
    QString text;
    QRectF box;
    QRectF visible;
};

// What the delegate of `view` paints for the rows in sight, as a user sees it.
QList<PaintedText> paintedRowTexts(const QAbstractItemView* view);
// The same rows' texts as the row painter laid them out.
QList<RowPainter::LaidOut> laidOutRowTexts(const QAbstractItemView* view);

// What a user would read as broken in one laid-out text: a line that ends inside a word without an
// ellipsis, a line wider than its box, or text left out with no ellipsis to say so.
QStringList laidOutFaults(const RowPainter::LaidOut& laidOut);

// What on `page` a user would see as cut short or as a blank where an input is: elided or clipped
// labels, values painted by a row delegate whose end is cut to an ellipsis in a corner of their row or lose
// glyphs at their box's edge or are broken as laidOutFaults() says, values wider than their field, and
// text inputs with neither frame nor hint. Each fault reads as a line for a failure message.
QStringList screenFaults(const QWidget* page);

}  // namespace test
