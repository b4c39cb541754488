#pragma once

#include <QProxyStyle>

// The Fusion style with the toolkit's own check boxes and choice boxes drawn as the program's rows draw
// theirs: the green check mark of every list, and a choice box framed like a text field with the
// program's chevron. Plain Fusion draws them grey and bevelled, unlike anything else on a page.
class ThemeStyle : public QProxyStyle {
    Q_OBJECT
public:
    ThemeStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};
