#pragma once

#include <QLabel>

// A plain text label; it never shows a tooltip of its own.
class TooltipText : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
};
