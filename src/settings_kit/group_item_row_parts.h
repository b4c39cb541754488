#pragma once

#include <QString>
#include <Qt>

#include "ui/icon_set.h"

class GlyphIcon;
class GroupItemLabel;
class QHBoxLayout;
class QLabel;
class QWidget;

// What the row widgets of the kit build their rows from: the spacing, and the label, icon and share
// helpers every row kind uses.
namespace GroupRowParts {

constexpr int kGap = 5;
constexpr int kInfoIconSize = 26;

GroupItemLabel* addLabel(QWidget* row, QHBoxLayout* layout, const QString& objectName, int stretch,
                         Qt::Alignment alignment);
void setShares(QHBoxLayout* layout, QWidget* label, QWidget* value, double textWidthPercent);
GlyphIcon* addIcon(QWidget* row, QHBoxLayout* layout, Icon glyph, int size);

}  // namespace GroupRowParts
