#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>

// One exchange with an HTTP/1.1 peer on this machine (the core's controller) over a connection kept
// on the application's thread for the next exchange. A latency test asks such a peer a thousand
// times, twenty at once: a client with a network thread of its own would cost every call two thread
// hops each way and its own bookkeeping, here a call is one write and the reads of its answer. Each
// exchange has a connection to itself (answers never queue behind each other); idle connections stay
// until the peer closes them. A kept connection the peer closed meanwhile (a restarted core) is
// replaced once without an error: the request is a GET, so sending it again is safe.
namespace LocalHttp {

struct Answer {
    bool timedOut = false;
    // What ended the exchange before a whole answer came: the transport's own text.
    std::optional<QString> failure;
    int status = 0;
    QByteArray location;  // the "Location" header, for a redirect
    QByteArray body;
};

// Whether `get` may run here: kept connections belong to the application's thread.
bool available();

// Sends `request` (the whole request head, ending in an empty line) to host:port and reads one answer
// (a length, chunks, or up to the close; interim answers skipped), all within `timeout`.
QCoro::Task<Answer> get(QString host, quint16 port, QByteArray request, std::chrono::milliseconds timeout);

}  // namespace LocalHttp
