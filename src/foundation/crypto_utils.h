#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>

class CryptoUtils {
public:
    // The SHA-256 of the file as 64 lower-case hex digits; absent for a missing file or a read failure.
    // The file is streamed, never held whole (update installers are large).
    static QCoro::Task<std::optional<QString>> getFileSha256(QString path);
};
