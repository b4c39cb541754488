#include "settings_kit/group_item_row_parts.h"

#include <QHBoxLayout>
#include <QLabel>

#include "settings_kit/group_item_rows.h"
#include "ui/glyph_icon.h"
#include "ui/render_utils.h"

namespace GroupRowParts {

GroupItemLabel* addLabel(QWidget* row, QHBoxLayout* layout, const QString& objectName, int stretch,
                         Qt::Alignment alignment)
{
    auto* label = new GroupItemLabel(row);
    label->setObjectName(objectName);
    RenderUtils::alignToLayout(label, alignment | Qt::AlignVCenter);
    layout->addWidget(label, stretch);
    return label;
}

void setShares(QHBoxLayout* layout, QWidget* label, QWidget* value, double textWidthPercent)
{
    const auto shares = GroupItemShares::of(textWidthPercent);
    if (layout->stretch(layout->indexOf(label)) != shares.label)
        layout->setStretchFactor(label, shares.label);
    if (layout->stretch(layout->indexOf(value)) != shares.value)
        layout->setStretchFactor(value, shares.value);
}

// The mark at a row's end of what a tap does (opens a page, drops a list down), in the muted text colour.
GlyphIcon* addIcon(QWidget* row, QHBoxLayout* layout, Icon glyph, int size)
{
    auto* icon = new GlyphIcon(glyph, size, row);
    RenderUtils::setColorRole(icon, ColorRole::muted);
    layout->addWidget(icon);
    return icon;
}

}  // namespace GroupRowParts
