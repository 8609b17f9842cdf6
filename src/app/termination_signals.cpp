/*
 * Carries signals from the asynchronous handler into the Qt event loop through a socket pair. The
 * handler writes the signal number as one byte, the notifier on the other end wakes drain(), and
 * drain() calls the callback. The descriptors are shared by the whole process, and a non-negative
 * `writeEnd` also marks them as taken.
 */
#include "app/termination_signals.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velunt {

namespace {

constexpr std::array<int, 3> handledSignals{SIGINT, SIGTERM, SIGHUP};
std::atomic<int> writeEnd{-1};

extern "C" void forwardSignal(int signal) {
    // write() may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const int fd = writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

int fds[2] = {-1, -1};

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignal)) {
    if (writeEnd.load() >= 0) return;  // another instance owns the signals
    // Non-blocking on both ends: the handler cannot stall on a full buffer, and the loop in
    // drain() ends once the socket is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return;
    // Published before the handlers are installed, so the first signal already finds a descriptor.
    writeEnd.store(fds[1]);
    m_notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : handledSignals) ::sigaction(signal, &action, nullptr);
    m_installed = true;
}

TerminationSignals::~TerminationSignals() {
    if (!m_installed) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Handlers go first, then the descriptor, so that a later signal does not write to a closed
    // one.
    for (int signal : handledSignals) ::sigaction(signal, &action, nullptr);
    writeEnd.store(-1);
    delete m_notifier;
    ::close(fds[0]);
    ::close(fds[1]);
    fds[0] = fds[1] = -1;
}

void TerminationSignals::drain() {
    unsigned char bytes[16];
    while (true) {
        const ssize_t n = ::read(fds[0], bytes, sizeof bytes);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i)
            if (m_onSignal) m_onSignal(bytes[i]);
    }
}

}  // namespace velunt
