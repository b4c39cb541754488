#pragma once

#include <QRect>
#include <QRectF>

class QPainter;
class QPalette;

// The check box every list row and row part draws: a box in the green of switched-on states with a
// white tick when checked, so a ticked row reads at a glance in both themes; an outline in the text
// colour when not; and a ring around a focused checked one.
class CheckMark {
public:
    // The box's side where a row has room for it.
    static constexpr double kSide = 19;

    static void paint(QPainter& painter, const QRectF& box, bool checked, const QPalette& palette,
                      bool focused = false);
    // The box of side `kSide` centred in `cell`.
    static QRectF centredIn(const QRect& cell);
};
