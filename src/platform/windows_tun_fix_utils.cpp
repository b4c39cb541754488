/*
 * Picks one vendor's driver packages out of the table dism prints and deletes them in table order.
 * getDriverList awaits the listing, gives its standard output to parseDriverTable, then awaits one
 * pnputil.exe run per package. The first run that reports an error ends the work and becomes the
 * answer; no matching row means no error.
 */
#include "platform/windows_tun_fix_utils.h"

#include "foundation/log.h"
#include "platform/process_runner.h"

QList<WindowsTunFixUtils::DriverPackage> WindowsTunFixUtils::parseDriverTable(const QString& output)
{
    QList<DriverPackage> packages;
    for (const QString& row : output.split(QLatin1Char('\n'))) {
        // All three texts must stand in the same row, in this letter case; a row lacking one is
        // passed over.
        if (!row.contains(QStringLiteral("oem")) || !row.contains(QStringLiteral(".inf")) ||
            !row.contains(QStringLiteral("WireGuard LLC")))
            continue;
        const QString line = row.trimmed();
        const QStringList columns = line.split(QLatin1Char('|'));
        if (columns.size() < 2)
            continue;
        // A row like "oem12.inf | wintun.inf | No" gives the name "oem12.inf", without the column
        // padding.
        packages.append(DriverPackage{line, columns.first().trimmed()});
    }
    return packages;
}

QCoro::Task<std::optional<ReturnResultError>> WindowsTunFixUtils::getDriverList()
{
    // (Braced lists inside a co_await expression trip the compiler; the arguments are built first.)
    const QStringList listArguments = {QStringLiteral("/online"), QStringLiteral("/get-drivers"),
                                       QStringLiteral("/format:table")};
    const auto list = co_await ProcessRunner::run(QStringLiteral("dism"), listArguments,
                                                  ProcessRunner::timeouts().driverListMs);
    if (list.error)
        co_return list.error;
    for (const DriverPackage& package : parseDriverTable(list.data->standardOutput)) {
        const QStringList deleteArguments = {QStringLiteral("/d"), package.publishedName};
        const auto removed = co_await ProcessRunner::run(QStringLiteral("pnputil.exe"), deleteArguments,
                                                         ProcessRunner::timeouts().driverDeleteMs);
        // Packages deleted before this one stay deleted, and the rest are not tried.
        if (removed.error)
            co_return removed.error;
        Log::w(QStringLiteral("try to fix [wintun: Failed to setup adapter] [") + package.line +
               QStringLiteral("] ") + removed.data->standardOutput);
    }
    co_return std::nullopt;
}
