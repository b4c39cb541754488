#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "architecture/source_scan.h"

namespace texts {

// The folders whose alerts, labels and titles reach the user, relative to a tree laid out like src/:
// the screens, the two widget kits and the core, whose roads raise alerts of their own.
const QStringList& checkedFolders();

// Every quoted literal with a word in it that is handed straight to an alert, label, title, tool-tip
// or placeholder call in the checked folders below `root`, comments aside; `what` is the call and the
// literal. A literal inside a nested call (an object name for findChild, a format for .arg) is not
// handed to the call; words that are the same in every language (the product name, protocol names,
// units) are no finding.
std::vector<scan::Finding> findFindings(const QString& root);

}  // namespace texts
