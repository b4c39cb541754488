#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace layers {

// The layer folders of src/, top first. A file may include only its own layer and the ones after it.
const QStringList& order();

struct Violation {
    QString file;     // relative to the root
    QString include;  // as written
    QString reason;
};

// Reads every `#include "..."` of the .h and .cpp files below `root` (a tree laid out like src/). It
// answers an include of a higher layer, an include whose folder is no layer, an include without a folder
// that names neither a file beside the includer nor its ".moc", and a file that lies outside every layer
// folder.
std::vector<Violation> findViolations(const QString& root);

// One line per violation, for a failure message.
QString describe(const std::vector<Violation>& violations);

}  // namespace layers
