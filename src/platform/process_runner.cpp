/*
 * Runs an external program as a coroutine and turns its end into a result. `run` resolves the
 * program, starts it and awaits whichever comes first: the exit, a failed start or the timeout. On
 * a timeout it kills the process group and waits for the end before answering. The limits in
 * `timeouts` are shared and changeable, but `run` uses only the one passed to it.
 */
#include "platform/process_runner.h"

#include <QProcess>
#include <QStandardPaths>

#include "foundation/race.h"

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// After the kill a process ends at once; the wait only guards against a kernel that is slow to reap.
constexpr int kKillWaitMs = 5000;

QString secondsText(int ms)
{
    // Only whole seconds are shortened: 60000 gives "60 s", 1500 stays "1500 ms".
    return ms % 1000 == 0 ? QString::number(ms / 1000) + QStringLiteral(" s")
                          : QString::number(ms) + QStringLiteral(" ms");
}

void killTree(QProcess& process)
{
#ifdef Q_OS_UNIX
    // The tool runs in a process group of its own, so helpers it started die with it and leave no
    // open output behind.
    const qint64 pid = process.processId();
    // A negative pid signals the whole group, whose id equals the child's pid through the
    // `setpgid` in `run`. The pid is 0 once the process has ended, and signalling group 0 would
    // hit this program's own group.
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
#endif
    process.kill();
}

}  // namespace

SystemToolTimeouts& ProcessRunner::timeouts()
{
    static SystemToolTimeouts t;
    return t;
}

void ProcessRunner::resetForTest()
{
    timeouts() = SystemToolTimeouts{};
}

QCoro::Task<ReturnResult<ProcessOutput>> ProcessRunner::run(QString program, QStringList arguments,
                                                            int timeoutMs)
{
    using Result = ReturnResult<ProcessOutput>;
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        co_return Result::failure(program + QStringLiteral(" is not available on this system"));

    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_UNIX
    // Runs in the child between fork and exec, where only async-signal-safe calls such as
    // `setpgid` are allowed.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif

    enum { finished = 1, failedToStart, timedOut };
    Race race;
    race.on(finished, &process, &QProcess::finished);
    // A failed start never emits `finished`, so it has to decide the race itself; after a crash
    // `finished` still comes.
    QObject::connect(&process, &QProcess::errorOccurred, &race, [&race](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            race.decide(failedToStart);
    });
    race.timeout(timedOut, timeoutMs);
    process.start();
    const int winner = co_await race.wait();

    if (winner == failedToStart)
        co_return Result::failure(program + QStringLiteral(" could not be started: ") +
                                  process.errorString());
    if (winner == timedOut) {
        killTree(process);
        // Destroying a `QProcess` that still runs blocks the thread until the child ends; awaiting
        // the end here keeps the event loop going.
        if (process.state() != QProcess::NotRunning) {
            Race end;
            end.on(finished, &process, &QProcess::finished);
            end.timeout(timedOut, kKillWaitMs);
            co_await end.wait();
        }
        co_return Result::failure(program + QStringLiteral(" did not finish within ") +
                                  secondsText(timeoutMs));
    }

    ProcessOutput output;
    output.exitCode = process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
    output.standardOutput = QString::fromLocal8Bit(process.readAllStandardOutput());
    output.standardError = QString::fromLocal8Bit(process.readAllStandardError());
    co_return Result::success(std::move(output));
}
