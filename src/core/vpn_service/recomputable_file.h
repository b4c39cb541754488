#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Writes a file that the connect road makes anew at every start ("service.json", the core's pid file):
// owner-only, replacing the old one whole through a file beside it, but not synced to the disk, which
// would hold every connect back for as long as the disk is busy. A crash of the system ends the core
// too, so what such a crash could lose is recomputed at the next start. A file that already holds
// these bytes, owner-only, is left as it is. The error text, or nothing.
std::optional<QString> writeRecomputableFile(const QString& path, const QByteArray& bytes);
