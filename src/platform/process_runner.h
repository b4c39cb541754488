#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>

#include "foundation/return_result.h"

// What a finished system tool left behind. A tool that crashed has the exit code -1.
struct ProcessOutput {
    int exitCode = 0;
    QString standardOutput;
    QString standardError;
};

// How long each system tool may run before it is killed. Tests shorten them.
struct SystemToolTimeouts {
    int netIsolationMs = 60000;
    int driverListMs = 120000;
    int driverDeleteMs = 60000;
    int routeTableMs = 10000;
    int desktopDatabaseMs = 30000;
};

// Runs the system's own tools for the Windows-integration operations. A program is found on PATH and
// started directly with its arguments as a list (never through a shell), in the current working
// folder, with no input; its output is read as text in the system's encoding.
class ProcessRunner {
public:
    static SystemToolTimeouts& timeouts();

    // The output once the program has ended (whatever its exit code), or the error text when it cannot
    // be found or started, or when it outlives `timeoutMs` (it is killed then).
    static QCoro::Task<ReturnResult<ProcessOutput>> run(QString program, QStringList arguments,
                                                        int timeoutMs);

    static void resetForTest();
};
