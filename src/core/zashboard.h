#pragma once

#include <QString>

#include "foundation/return_result.h"

// The local web dashboard for the core's controller: its pages are served from the program's own
// assets on 127.0.0.1 at the `html_board_port` setting, and the address handed out opens the
// dashboard already connected to the running core.
class Zashboard {
public:
    // Binds the server when none runs; answers the dashboard address, also when it was running. A
    // failed bind answers the system's text and keeps no server.
    static ReturnResult<QString> start();
    // Closes the server when one runs.
    static void stop();
    static bool running();
    // The server's address followed by the controller's host, port and secret as query values.
    static QString getUrl();

    // "assets/zashboard" below the program's asset folder; only files below it are ever served.
    static QString rootDir();
    // Whether the panel's files are in that folder (none ship with the program).
    static bool installed();
    // The file below `root` that a request path names, or none when the path would leave it (a ".."
    // segment, an absolute path, a link pointing outside) or names no regular file.
    static std::optional<QString> resolve(const QString& root, const QString& requestPath);
};
