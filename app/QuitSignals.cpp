#include "app/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int Caught[] = {SIGTERM, SIGINT, SIGHUP};
// Written by the handler, read on the event loop: a handler may do nothing
// but write to a descriptor.
int pipeEnds[2] = {-1, -1};
volatile std::sig_atomic_t asked = 0;

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0)
        return;
    notifier = new QSocketNotifier(pipeEnds[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitSignals::quit);
    struct sigaction action {};
    action.sa_handler = &QuitSignals::caught;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : Caught)
        ::sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : Caught)
        ::sigaction(signal, &action, nullptr);
    delete notifier;
    for (int &end : pipeEnds) {
        if (end >= 0)
            ::close(std::exchange(end, -1));
    }
}

void QuitSignals::caught(int signal)
{
    // Asked again while quitting: whoever asks will not wait for the quit
    // (a quit held up would otherwise never end).
    if (asked) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    asked = 1;
    const char byte = char(signal);
    const int saved = errno;
    // A full socket already holds a signal not yet read: nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[0], &byte, 1);
    errno = saved;
}

void QuitSignals::quit()
{
    char bytes[64];
    while (::read(pipeEnds[1], bytes, sizeof bytes) > 0) {
    }
    // As File > Quit: every window is asked to close, the session is kept.
    QCoreApplication::quit();
}
