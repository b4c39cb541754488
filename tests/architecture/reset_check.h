#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace resets {

// A way back to a fresh run that a class of src/ declares: a static `reset…ForTest()`, the
// `reset…ForTest()` of a class reached through `instance()`, or a static `set…ForTest(…)` seam, which
// counts as undone when the reset sources call it or a reset of its class is reached.
struct Reset {
    QString className;
    QString method;
    QString header;  // relative to the source root
    bool seam = false;
};

// Every reset and seam the headers below `srcRoot` declare, in file order.
std::vector<Reset> declared(const QString& srcRoot);

// Those that no call in the files `resetSources` reaches, directly or through the body of a reached
// reset, as the .cpp files below `srcRoot` define it.
std::vector<Reset> unreached(const QString& srcRoot, const QStringList& resetSources);

// The seams (`set…ForTest`, static or of an object) that no file in `testSources` calls: a setter no test
// drives is dead code that still widens the class. The reset sources are not test sources: undoing a seam is
// not using it.
std::vector<Reset> uncalledSeams(const QString& srcRoot, const QStringList& testSources);

// Every .cpp and .h file below `testsRoot` but the `resetSources`.
QStringList testSourcesBelow(const QString& testsRoot, const QStringList& resetSources);

// One line per reset, for a failure message.
QString describe(const std::vector<Reset>& found);
QString describeUncalled(const std::vector<Reset>& found);

// The static callback members of the classes in the headers below `srcRoot`, public or private, as
// "file: Class::member": a `std::function<…>`, a function pointer, or an alias of either declared in
// any of those headers. A hook lives in a function-local static behind its layer's installer, a seam
// behind its `set…ForTest`.
QStringList staticCallbacks(const QString& srcRoot);

}  // namespace resets
