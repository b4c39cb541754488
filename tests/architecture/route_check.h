#pragma once

#include <QString>
#include <QStringList>

namespace routes {

// Every push of a route by a name written out in the code ("pushNamed(QStringLiteral(\"X\"))" or
// "pushNamed(\"X\")") in the .h and .cpp files below `root`, as "file:line", comments aside: a page is
// pushed through its typed route constant, so a renamed route cannot leave a push behind that opens
// nothing.
QStringList literalPushes(const QString& root);

}  // namespace routes
