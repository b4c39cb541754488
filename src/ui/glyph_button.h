#pragma once

#include <QToolButton>

#include "ui/icon_set.h"

// A flat icon button whose line icon is drawn in the button's own text colour, so a colour role
// (RenderUtils::setColorRole) or a theme switch recolours it with nothing to redo. The editors' header
// actions, the page header's back arrow, the info buttons of rows and cards, the search field's clear
// button and the multi-checkbox's expand button are such buttons.
class GlyphButton : public QToolButton {
    Q_OBJECT
public:
    GlyphButton(Icon glyph, int iconSize, QWidget* parent = nullptr);
    Icon glyph() const { return glyph_; }
    void setGlyph(Icon glyph);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon glyph_;
    int iconSize_;
};
