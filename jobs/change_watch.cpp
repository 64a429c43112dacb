// The watch on the sources: inotify's IN_MODIFY and IN_ATTRIB on each open source, read without waiting.
#include "jobs/change_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace {

// What counts as a change of a watched file.
constexpr std::uint32_t kHeard = IN_MODIFY | IN_ATTRIB;

}  // namespace

TChangeWatch::TWatch::TWatch(TWatch&& other) noexcept
    : owner_(other.owner_), wd_(other.wd_), lostBefore_(other.lostBefore_) {
    other.owner_ = nullptr;
    other.wd_ = -1;
}

TChangeWatch::TWatch& TChangeWatch::TWatch::operator=(TWatch&& other) noexcept {
    if (this != &other) {
        Stop();
        owner_ = other.owner_;
        wd_ = other.wd_;
        lostBefore_ = other.lostBefore_;
        other.owner_ = nullptr;
        other.wd_ = -1;
    }
    return *this;
}

void TChangeWatch::TWatch::Stop() noexcept {
    if (owner_ && wd_ >= 0) owner_->Release(wd_);
    owner_ = nullptr;
    wd_ = -1;
}

TChangeWatch::TWatch TChangeWatch::Watch(int fd) noexcept {
    TWatch watch;
    if (!opened_) {
        opened_ = true;
        inotify_ = TFileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    }
    if (!inotify_.Valid() || fd < 0) return watch;
    // Through the descriptor's own link in /proc: the file that is open, whatever its name holds now.
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // IN_ATTRIB as well: a tag or an origin set on the file while it is compressed would be missing
    // from its output, and on a whole-second clock its change time may not move.
    const int wd = ::inotify_add_watch(inotify_.Get(), self, kHeard);
    if (wd < 0) return watch;
    try {
        TEntry& entry = entries_[wd];
        // The file's first watch starts clean. A later one for the same file (dropped twice) shares
        // the first's record, which errs on the side of keeping: a write since the first began
        // counts for both.
        ++entry.users;
    } catch (const std::bad_alloc&) {
        // No failure to tell: a file without a watch gets the last look's second read instead.
        // ignored: a watch that stays is only heard, and goes with the inotify descriptor.
        if (entries_.find(wd) == entries_.end()) (void)::inotify_rm_watch(inotify_.Get(), wd);
        return watch;
    }
    watch.owner_ = this;
    watch.wd_ = wd;
    watch.lostBefore_ = lost_;
    return watch;
}

TChangeWatch::TSeen TChangeWatch::Seen(const TWatch& watch) noexcept {
    if (watch.owner_ != this || watch.wd_ < 0) return TSeen::Unknown;
    Drain();
    const auto found = entries_.find(watch.wd_);
    if (found == entries_.end()) return TSeen::Unknown;
    if (found->second.changed) return TSeen::Changed;
    return lost_ != watch.lostBefore_ ? TSeen::Unknown : TSeen::Unchanged;
}

void TChangeWatch::Drain() noexcept {
    if (!inotify_.Valid()) return;
    // Aligned as the kernel's records are; an event on the file itself carries no name, so most are 16 bytes.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(inotify_.Get(), buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            return;  // EAGAIN: nothing more queued
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_Q_OVERFLOW) {
                ++lost_;
            } else if (event->mask & kHeard) {
                // A file no longer watched has left the table; its late events mean nothing.
                if (const auto found = entries_.find(event->wd); found != entries_.end()) found->second.changed = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void TChangeWatch::Release(int wd) noexcept {
    const auto found = entries_.find(wd);
    if (found == entries_.end()) return;
    if (--found->second.users > 0) return;
    entries_.erase(found);
    // Its IN_IGNORED, and any modify still queued, are read and dropped by a later drain.
    (void)::inotify_rm_watch(inotify_.Get(), wd);  // ignored: as in Watch
}
