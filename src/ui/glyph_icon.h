#pragma once

#include <QWidget>

#include "ui/icon_set.h"

// A line icon of the kit's small pieces, drawn in the widget's text colour so a colour role
// (RenderUtils::setColorRole) and a theme switch recolour it.
class GlyphIcon : public QWidget {
    Q_OBJECT
public:
    GlyphIcon(Icon icon, int size, QWidget* parent = nullptr);
    Icon icon() const { return icon_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon icon_;
};
