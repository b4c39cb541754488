#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "architecture/source_scan.h"

namespace trackedsize {

// Above this a file in git is a build product, a download or a fault, unless it is listed data.
constexpr qint64 kLargestUnlistedFile = 1024 * 1024;

// The data files that may be larger, by their path from the repository root, each with why it is kept in
// git rather than made by the build. None is so large today; a new one is added here on purpose, so a
// binary that `go build` or a test leaves in the tree is never committed beside it unnoticed.
QStringList listedData();

// The files git tracks in the checkout at `root` (the index, so a file staged but not committed counts),
// by their path from `root`; nothing when `root` is not a git checkout or git cannot be run.
std::optional<QStringList> trackedFiles(const QString& root);

// Every file of `tracked` (paths from `root`) larger than `kLargestUnlistedFile` and not in `listed`;
// `what` gives its size. A tracked file gone from the working tree is not read.
std::vector<scan::Finding> oversizedFiles(const QString& root, const QStringList& tracked,
                                          const QStringList& listed);

}  // namespace trackedsize
