#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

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

// What on `page` a user would see as cut short or as a blank where an input is: elided or clipped
// labels, values painted by a row delegate whose end is cut to an ellipsis in a corner of their row or lose
// glyphs at their box's edge, values wider than their field, and text inputs with neither frame nor
// hint. Each fault reads as a line for a failure message.
QStringList screenFaults(const QWidget* page);

}  // namespace test
