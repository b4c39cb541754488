#pragma once

#include <QFont>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QStringList>

#include "ui/icon_set.h"

class QColor;
class QFontMetrics;
class QPainter;
class QString;
class QStyleOptionViewItem;

// What the painted lists draw inside a row, placed in left-to-right boxes of `option.rect` and mirrored
// for a right-to-left list as `RowDelegate::visual` does.
class RowPainter {
public:
    // `base` in `points`; `emoji` puts the emoji font behind the text font, so names keep the text
    // font's digits and blanks (the emoji font's are wide keycap bases) and still get their flags.
    static QFont font(const QFont& base, int points, QFont::Weight weight = QFont::Normal,
                      bool emoji = false);
    // `text` in `logicalBox`, at its start, end or centre as `align` says (the start when it says
    // nothing). A text too wide for one line breaks between words onto up to `maxLines` lines (as many
    // as the box is high for), and only the last one is cut with an ellipsis.
    static void text(QPainter& p, const QStyleOptionViewItem& option, const QRect& logicalBox,
                     const QString& text, const QFont& font, const QColor& color,
                     Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter, int maxLines = 1);
    // The lines `text` takes in `width` pixels: broken between words only, onto at most `maxLines`; a
    // word wider than a line, and the last line when more is left, end in an ellipsis.
    static QStringList lines(const QString& text, const QFontMetrics& metrics, int width, int maxLines);

    // What text() laid out in a row: the whole text, the font, box and number of lines it had and the
    // lines it drew.
    struct LaidOut {
        QString text;
        QFont font;
        QSize box;
        int maxLines = 1;
        QStringList lines;
    };
    // While one lives, every text() this thread paints is kept in `laidOut`, so a check can read a
    // painted row the way a user does without guessing what its glyph runs were cut from.
    class Recording {
    public:
        Recording();
        ~Recording();
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;

        QList<LaidOut> laidOut;
        // Where icons and spinners were drawn, as painted (mirrored where the row is).
        QList<QRectF> marks;

    private:
        Recording* outer_;
    };

    // The icon in `logicalBox` (centred in it, a square of the smaller side).
    static void icon(QPainter& p, const QStyleOptionViewItem& option, const QRectF& logicalBox, Icon icon,
                     const QColor& color);
    // The icon `size` wide in the middle of `logicalCell`.
    static void iconIn(QPainter& p, const QStyleOptionViewItem& option, const QRect& logicalCell, Icon icon,
                       const QColor& color, int size = 20);
    // The open ring of work in progress, `size` wide in the middle of `logicalCell`.
    static void spinner(QPainter& p, const QStyleOptionViewItem& option, const QRect& logicalCell,
                        const QColor& color, int size = 20);
};
