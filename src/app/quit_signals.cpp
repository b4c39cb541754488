/*
 * Turns asynchronous signals into plain calls on the event loop: the handler writes one byte into
 * a socket pair, and a notifier on the other end wakes the loop to read it. The pair is global
 * because a signal handler receives no object, so one installation can exist at a time. Destroying
 * the object resets the pair and allows another.
 */
#include "app/quit_signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <csignal>

#include "foundation/log.h"

namespace {

// [0] is written by the signal handler, [1] read on the event loop.
int quitSignalPipe[2] = {-1, -1};
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onQuitSignal(int signal)
{
    // The interrupted code may be about to read errno, which a failing write would overwrite.
    const int saved = errno;
    const char number = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(quitSignalPipe[0], &number, 1);
    errno = saved;
}

void restoreDefaultSignals()
{
    for (const int signal : kQuitSignals)
        std::signal(signal, SIG_DFL);
}

}  // namespace

bool QuitSignals::install(QObject* parent, std::function<void(int)> onSignal)
{
    if (quitSignalPipe[0] >= 0)
        return false;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, quitSignalPipe) != 0) {
        Log::w(QStringLiteral("QuitSignals: no pipe for the signals"));
        return false;
    }
    new QuitSignals(parent, std::move(onSignal));
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // Slow system calls that a signal interrupts resume where the system allows it, rather than
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : kQuitSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            restoreDefaultSignals();
            Log::w(QStringLiteral("QuitSignals: a signal handler could not be set"));
            return false;
        }
    }
    return true;
}

QuitSignals::QuitSignals(QObject* parent, std::function<void(int)> onSignal)
    : QObject(parent), onSignal_(std::move(onSignal))
{
    notifier_ = new QSocketNotifier(quitSignalPipe[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readSignal);
}

QuitSignals::~QuitSignals()
{
    // Before the descriptors close, or a late signal would write to a closed or reused one.
    restoreDefaultSignals();
    delete notifier_;
    ::close(quitSignalPipe[0]);
    ::close(quitSignalPipe[1]);
    quitSignalPipe[0] = quitSignalPipe[1] = -1;
}

void QuitSignals::readSignal()
{
    char number = 0;
    // The socket does not block, so an empty one ends the loop; SIGINT and SIGTERM queued together
    // give two calls.
    while (::read(quitSignalPipe[1], &number, 1) == 1) {
        Log::w(QStringLiteral("quit signal ") + QString::number(int(number)));
        if (onSignal_)
            onSignal_(int(number));
    }
}
