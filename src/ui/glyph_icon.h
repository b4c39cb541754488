#pragma once

#include <QWidget>

// The few line icons the kit's small pieces draw, painted in the widget's text colour so a colour role
// (RenderUtils::setColorRole) and a theme switch recolour them.
class GlyphIcon : public QWidget {
    Q_OBJECT
public:
    enum class Kind { warning, clock, refresh, removeCircle };

    GlyphIcon(Kind kind, int size, QWidget* parent = nullptr);
    Kind kind() const { return kind_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
};
