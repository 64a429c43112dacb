// SIGTERM, SIGINT and SIGHUP relayed to the GUI thread through a socket pair.
#include "shell/signal_relay.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kRelayedSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// The one thing a handler can reach: where the relay listens. Set and cleared by the relay
// only, around its handlers' lifetime; -1 when there is none.
std::atomic<int> relayWriteFd{-1};

extern "C" void RelaySignal(int signalNumber) {
    const int savedErrno = errno;
    const int fd = relayWriteFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // Non-blocking: with the pair full, an ending is already on its way.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

TSignalRelay::TSignalRelay(QObject* parent) : QObject(parent) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return;
    readEnd_ = TFileDescriptor(fds[0]);
    writeEnd_ = TFileDescriptor(fds[1]);
    int expected = -1;
    if (!relayWriteFd.compare_exchange_strong(expected, writeEnd_.Get())) return;  // another relay lives

    notifier_ = std::make_unique<QSocketNotifier>(readEnd_.Get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TSignalRelay::Drain);

    struct sigaction action {};
    action.sa_handler = RelaySignal;
    sigemptyset(&action.sa_mask);
    // Restarting keeps the GUI thread's own system calls from failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) sigaction(kRelayedSignals[i], &action, &previous_[i]);
    installed_ = true;
}

TSignalRelay::~TSignalRelay() {
    if (installed_) {
        for (int i = 0; i < 3; ++i) sigaction(kRelayedSignals[i], &previous_[i], nullptr);
        relayWriteFd.store(-1);
    }
    notifier_.reset();
}

void TSignalRelay::Drain() {
    unsigned char bytes[16];
    for (;;) {
        const ssize_t got = ::read(readEnd_.Get(), bytes, sizeof bytes);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            break;
        }
        for (ssize_t i = 0; i < got; ++i) emit Received(bytes[i]);
    }
}
