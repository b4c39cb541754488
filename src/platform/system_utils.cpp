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
    const bool own = !programForTest_.isEmpty();
    const QString program = own ? programForTest_ : routeTableProgram();
    const QStringList arguments = own ? argumentsForTest_ : routeTableArguments();
    auto running = ProcessRunner::run(program, arguments, ProcessRunner::timeouts().routeTableMs);
    const auto run = co_await std::move(running);
    if (run.error)
        co_return run.error->message;
    const QString out = run.data->standardOutput.trimmed();
    if (!out.isEmpty())
        co_return out;
    co_return run.data->standardError.trimmed();
}

void SystemUtils::setRouteTableToolForTest(QString program, QStringList arguments)
{
    programForTest_ = std::move(program);
    argumentsForTest_ = std::move(arguments);
}

void SystemUtils::resetForTest()
{
    programForTest_.clear();
    argumentsForTest_.clear();
}
