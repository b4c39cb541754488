#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

// The small dot that marks something new beside a row or over a button (an unread notice, a new
// version). It is drawn in the theme's danger colour unless it is given its own, and lets clicks through
// to what lies below it.
class RedDot : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 8;

    explicit RedDot(QWidget* parent = nullptr);
    // None draws the theme's colour, so a theme switch recolours the dot.
    void setColor(const std::optional<QColor>& color);
    QColor color() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> color_;
};
