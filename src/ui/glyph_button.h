#pragma once

#include <QToolButton>

class QPainter;

// A flat icon button whose line icon is painted in the button's own text colour, so a colour role
// (RenderUtils::setColorRole) or a theme switch recolours it with nothing to redo. The editors' header
// actions, the search field's clear button and the multi-checkbox's expand button are such buttons.
class GlyphButton : public QToolButton {
    Q_OBJECT
public:
    enum class Glyph { add, done, clear, search, removeCircle, expandCircle };

    GlyphButton(Glyph glyph, int iconSize, QWidget* parent = nullptr);
    Glyph glyph() const { return glyph_; }

    // Paints `glyph` into `box` with lines of `color`; list delegates draw their row icons with it.
    static void paintGlyph(QPainter& painter, const QRectF& box, Glyph glyph, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Glyph glyph_;
    int iconSize_;
};
