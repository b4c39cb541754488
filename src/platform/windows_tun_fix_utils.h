#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <optional>

#include "foundation/return_result.h"

// Removes left-over packages of the TUN adapter's driver that keep the core from setting up its
// adapter: lists the installed drivers with "dism" and deletes each matching package with
// "pnputil.exe", one at a time.
class WindowsTunFixUtils {
public:
    static QCoro::Task<std::optional<ReturnResultError>> getDriverList();

    struct DriverPackage {
        QString line;           // the table row, trimmed
        QString publishedName;  // its first column, e.g. "oem12.inf"
    };
    // The driver packages of the TUN driver in the table "dism /get-drivers /format:table" prints.
    static QList<DriverPackage> parseDriverTable(const QString& output);
};
