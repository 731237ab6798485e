#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelmora {

namespace {

// The end the signal handler writes to; only async-signal-safe calls touch it.
volatile std::sig_atomic_t writeFd = -1;

extern "C" void notify(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    // A full socket already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(writeFd, &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    readFd_ = fds[0];
    writeFd = fds[1];

    notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::drain);

    struct sigaction action = {};
    action.sa_handler = notify;
    // Calls that the signal interrupts, the client library's reads among
    // them, carry on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(Handled); ++i) {
        sigaction(Handled[i], nullptr, &previous_[i]);
        // A signal ignored on entry (`nohup`, a background job of a script)
        // stays ignored, as the one who started us asked.
        if (previous_[i].sa_handler != SIG_IGN)
            sigaction(Handled[i], &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals()
{
    for (std::size_t i = 0; i < std::size(Handled); ++i)
        sigaction(Handled[i], &previous_[i], nullptr);
    delete notifier_;
    ::close(writeFd);
    writeFd = -1;
    ::close(readFd_);
}

void TerminationSignals::drain()
{
    char bytes[64];
    while (::read(readFd_, bytes, sizeof bytes) > 0) {
    }
    emit received();
}

} // namespace kelmora
