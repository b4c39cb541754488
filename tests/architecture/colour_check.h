#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "architecture/source_scan.h"

namespace colours {

// The folders whose code takes every colour from the theme's roles and every style from the theme's
// style sheet (the screens and the two widget kits), relative to a tree laid out like src/.
const QStringList& checkedFolders();

// Every hex colour ("#1E88E5" in a string, 0xFFE53935 in code), QRgb constant and setStyleSheet( call
// in the .h and .cpp files of the checked folders below `root`, comments aside, and in the screens and
// the option-page kit also every colour made of numbers, a name or a Qt colour (`QColor(0x9E, 0x9E,
// 0x9E)`, `QColor(Qt::white)`), every named Qt colour (`QPen(Qt::white)`, transparent aside) and every
// fixed colour of the theme read past its roles (`QColor(Themes::checkGreen)`); `what` is "hex colour",
// "QRgb constant", "setStyleSheet", "colour literal", "named Qt colour" or "theme constant". The theme
// itself (ui/themes.*) is where colours are defined and is not checked.
std::vector<scan::Finding> findFindings(const QString& root);

inline QString describe(const std::vector<scan::Finding>& findings)
{
    return scan::describe(findings);
}

}  // namespace colours
