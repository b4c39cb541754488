/*
 * Wraps Fusion and takes over the painting of two-state check boxes and non-editable combo boxes;
 * other elements go to the base style. Colours come from the current theme or the option's palette
 * at each paint, so the style object can stay when the theme changes.
 */
#include "ui/theme_style.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include "ui/check_mark.h"
#include "ui/icon_set.h"
#include "ui/themes.h"

namespace {

constexpr int kIndicatorSide = 18;
constexpr int kChevronSize = 16;

}  // namespace

ThemeStyle::ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const
{
    const bool checkBox = element == PE_IndicatorCheckBox || element == PE_IndicatorItemViewItemCheck;
    // A partially checked box has no drawing here and falls through to Fusion.
    if (checkBox && !(option->state & State_NoChange)) {
        const QRect cell = option->rect;
        // The box shrinks with a small cell and is one pixel smaller than it. An 18 by 18 cell at
        // 0 has its centre at 8 and side 17, so the box starts at 8 + 0.5 - 8.5 = 0.
        const qreal side = std::min({qreal(cell.width()), qreal(cell.height()), qreal(kIndicatorSide)}) - 1;
        const QRectF box(cell.center().x() + 0.5 - side / 2, cell.center().y() + 0.5 - side / 2, side, side);
        CheckMark::paint(*painter, box, option->state & State_On, option->palette,
                         option->state & State_HasFocus);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ThemeStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                    QPainter* painter, const QWidget* widget) const
{
    const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (control != CC_ComboBox || !combo || combo->editable) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const ThemeData& theme = Themes::instance().themeData();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool enabled = option->state & State_Enabled;
    // Full strength with focus or under the mouse, 75% when idle, grey when disabled.
    QColor border = theme.selected;
    if (!enabled)
        border = theme.disabledFill;
    else if (!(option->state & (State_HasFocus | State_MouseOver)))
        border.setAlphaF(0.75);
    painter->setPen(QPen(border, 1));
    painter->setBrush(theme.inputFill);
    // The half-pixel inset puts the one-pixel pen on pixel centres, which keeps the straight edges
    // sharp.
    painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    const QRect arrow = subControlRect(CC_ComboBox, option, SC_ComboBoxArrow, widget);
    const QColor ink = option->palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text);
    IconSet::paint(*painter,
                   QRectF(arrow.center().x() + 0.5 - kChevronSize / 2.0,
                          arrow.center().y() + 0.5 - kChevronSize / 2.0, kChevronSize, kChevronSize),
                   Icon::chevronDown, ink, option->direction);
    painter->restore();
}

int ThemeStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    // Layouts reserve the same 18 pixels that drawPrimitive uses as its upper limit.
    if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight)
        return kIndicatorSide;
    return QProxyStyle::pixelMetric(metric, option, widget);
}
