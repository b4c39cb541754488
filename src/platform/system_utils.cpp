#include "platform/system_utils.h"

#include "platform/process_runner.h"

QString SystemUtils::routeTableProgram()
{
#ifdef Q_OS_WIN
    return QStringLiteral("route");
#else
    // "route print" is a Windows form; this system prints its table with iproute2.
    return QStringLiteral("ip");
#endif
}

QStringList SystemUtils::routeTableArguments()
{
#ifdef Q_OS_WIN
    return {QStringLiteral("print")};
#else
    return {QStringLiteral("route"), QStringLiteral("show")};
#endif
}

QCoro::Task<QString> SystemUtils::getRouteTable()
{
    const auto run = co_await ProcessRunner::run(routeTableProgram(), routeTableArguments(),
                                                 ProcessRunner::timeouts().routeTableMs);
    if (run.error)
        co_return run.error->message;
    const QString out = run.data->standardOutput.trimmed();
    if (!out.isEmpty())
        co_return out;
    co_return run.data->standardError.trimmed();
}
