#pragma once

#include <QList>
#include <QString>
#include <vector>

#include "architecture/source_scan.h"

namespace ports {

// The program's own default ports: every `int …port… = N;` of the settings records below
// `sourceRoot`/src/stores and every `constexpr int k…Port = N;` below `sourceRoot`/src.
QList<int> programDefaults(const QString& sourceRoot);

// Every line of the .h and .cpp files below `testsRoot` (comments aside) that hands one of `defaults`
// to something that would listen or connect: a port setting or variable given it (`… port = 3067`), a
// listen, bind or connect call naming it, or a command line's `--…port=3067`; `what` is "default port
// 3067". A test that does so meets a Zelvin running beside the tests, or a second test run. Naming a
// default as data (an expected text, a stored record's value) is no finding.
std::vector<scan::Finding> findFindings(const QString& testsRoot, const QList<int>& defaults);

inline QString describe(const std::vector<scan::Finding>& findings)
{
    return scan::describe(findings);
}

}  // namespace ports
