#include "settings_kit/group_item_row_parts.h"

#include <QHBoxLayout>
#include <QLabel>

#include "settings_kit/group_item_rows.h"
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

QLabel* addIcon(QWidget* row, QHBoxLayout* layout, QStyle::StandardPixmap pixmap, int size)
{
    auto* icon = new QLabel(row);
    icon->setPixmap(row->style()->standardIcon(pixmap).pixmap(size, size));
    icon->setFixedSize(size, size);
    layout->addWidget(icon);
    return icon;
}

}  // namespace GroupRowParts
