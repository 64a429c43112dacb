// A real drop on the running program: its window found, its box clicked, the files dragged on, the outputs watched.
//
// The clock starts when XdndDrop is sent and stops at what the user waits for: the last output's
// name put in place and, for a deleting drop, the last source's name gone. inotify reports both
// as the file system makes them, so the time is that of the program's own last change, not of a
// guess that it is idle (its CPU clock ticks every 10 ms and would need a quiet spell to be
// believed); the watch wakes the benchmark at most about once a millisecond, which is how late
// an event can be stamped.
#include "drop_runs.h"

#include "bench/xdnd/drag_source.h"
#include "measure.h"
#include "peers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace bench {
namespace {

// Where a click ticks "Delete File After Deflate": inside the box's square, in the window's fixed
// layout (main_form.ui puts the box at 16,72, 17 high), where the end-to-end tests click it too.
constexpr int kBoxX = 24, kBoxY = 80;
// A run that shows no change for this long has stopped: a box came up, or the program hangs.
constexpr std::int64_t kStillNs = 120'000'000'000;
// A deleting drop whose outputs are all there but whose sources stay this long had its box unticked.
constexpr std::int64_t kNoDeleteNs = 30'000'000'000;

std::int64_t SteadyNs(xdnd::TClock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}
std::int64_t SteadyNs() { return SteadyNs(xdnd::TClock::now()); }

// X errors about windows that went away while they were looked at end no run; Xlib's default
// handler would end the benchmark.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

class TFd {
public:
    explicit TFd(int fd) : fd_(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Get() const { return fd_; }

private:
    int fd_;
};

// The program while it runs; ended and reaped with the object however the run ends.
class TProgram {
public:
    explicit TProgram(const TSpawn& spawn) : pid_(Start(spawn)) {}
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;
    ~TProgram() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        Reap(0);
    }
    pid_t Pid() const { return pid_; }
    // Whether it has ended by itself, which it must not before it is asked to.
    bool Ended() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
        return pid_ <= 0;
    }
    // Asks it to end as a session manager does and waits; its exit status, or -1.
    int Stop() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        for (int waited = 0; waited < 300; ++waited) {  // 30 s
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(100000);
        }
        return -1;
    }

private:
    void Reap(int flags) {
        int status = 0;
        while (::waitpid(pid_, &status, flags) < 0 && errno == EINTR) {}
        pid_ = -1;
    }

    pid_t pid_;
};

// Waits until the program's CPU time stays still for 0.3 s (start-up, a click's repaint), at most 10 s.
void WaitUntilStill(pid_t pid) {
    std::int64_t before = ProcessCpuNs(pid);
    int still = 0;
    for (int i = 0; i < 100 && still < 3; ++i) {
        ::usleep(100000);
        const std::int64_t now = ProcessCpuNs(pid);
        still = now == before ? still + 1 : 0;
        before = now;
    }
}

std::string LogTail(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string tail;
    for (std::size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i) tail += "\n    " + lines[i];
    return tail;
}

// What the watch has seen of a drop's names so far.
class TNames {
public:
    explicit TNames(const TWorkload& workload) : watch_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        std::map<std::string, int> watched;
        for (const std::string& file : workload.files) {
            const std::string folder = fs::path(file).parent_path().string();
            if (!watched.count(folder)) {
                const int wd = ::inotify_add_watch(watch_.Get(), folder.c_str(),
                                                   IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM);
                if (wd < 0) ok_ = false;
                watched[folder] = wd;
                folders_[wd] = folder;
            }
            outputs_.insert(file + ".gz");
            if (workload.deletes) sources_.insert(file);
        }
        ok_ = ok_ && watch_.Get() >= 0;
    }

    bool Ok() const { return ok_; }
    int Fd() const { return watch_.Get(); }
    // Reads what the watch holds, stamping it `now`; false when nothing was there.
    bool Read(std::int64_t now) {
        alignas(inotify_event) char buffer[64 * 1024];
        bool any = false;
        for (;;) {
            const ssize_t n = ::read(watch_.Get(), buffer, sizeof buffer);
            if (n <= 0) break;
            any = true;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    Recount(now);
                    continue;
                }
                auto folder = folders_.find(event->wd);
                if (folder == folders_.end() || event->len == 0) continue;
                const std::string path = folder->second + "/" + event->name;
                if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && outputs_.erase(path)) Output(now);
                if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) && sources_.erase(path)) lastSource_ = now;
            }
        }
        return any;
    }
    bool AllOut() const { return outputs_.empty(); }
    bool AllGone() const { return sources_.empty(); }
    bool NoneGone() const { return lastSource_ < 0; }
    std::int64_t First() const { return first_; }
    std::int64_t Last() const { return std::max(lastOutput_, lastSource_); }

private:
    void Output(std::int64_t now) {
        if (first_ < 0) first_ = now;
        lastOutput_ = now;
    }
    // The watch lost events: what is there now is counted as come now.
    void Recount(std::int64_t now) {
        for (auto it = outputs_.begin(); it != outputs_.end();)
            if (::access(it->c_str(), F_OK) == 0)
                it = outputs_.erase(it), Output(now);
            else
                ++it;
        for (auto it = sources_.begin(); it != sources_.end();)
            if (::access(it->c_str(), F_OK) != 0 && errno == ENOENT)
                it = sources_.erase(it), lastSource_ = now;
            else
                ++it;
    }

    TFd watch_;
    bool ok_ = true;
    std::map<int, std::string> folders_;
    std::set<std::string> outputs_, sources_;
    std::int64_t first_ = -1, lastOutput_ = -1, lastSource_ = -1;
};

}  // namespace

bool HasDropRow(const TWorkload& workload) {
    return workload.name == "text" || workload.name == "small" || workload.name == "small-delete";
}

TDropRuns::TDropRuns(std::string program, std::string display, std::string scratch)
    : program_(std::move(program)), display_(std::move(display)), scratch_(std::move(scratch)) {
    XSetErrorHandler(IgnoreXError);
}

bool TDropRuns::Ready(const TWorkload& workload, std::string& whyNot) const {
    if (::access(program_.c_str(), X_OK) != 0) {
        whyNot = "the program " + program_ + " is not there to start";
        return false;
    }
    if (workload.deletes && !OnPath("xdotool")) {
        whyNot = "xdotool, which clicks the window's box, is not installed; Debian has it in the xdotool package";
        return false;
    }
    return true;
}

bool TDropRuns::Run(const TWorkload& workload, TSamples& samples) {
    samples.ran = true;
    FreshSources(workload);
    RemoveOutputs(workload);
    auto failed = [&](const std::string& why) {
        Say("the drop of %s failed: %s", workload.name.c_str(), why.c_str());
        samples.valid = false;
        RemoveOutputs(workload);
        return false;
    };

    // As a user starts it: on the display, in a home of its own, without the machine's session
    // bus (where a WEMBLE already running would take the start over).
    const std::string home = scratch_ + "/program-home", runtime = scratch_ + "/program-runtime";
    fs::create_directories(home);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const std::string log = scratch_ + "/program.log";
    TProgram program(
        TSpawn{{program_},
               "/dev/null",
               log,
               {{"DISPLAY", display_}, {"QT_QPA_PLATFORM", "xcb"}, {"HOME", home}, {"XDG_RUNTIME_DIR", runtime}},
               {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"}});
    const xdnd::TConnection x(display_.c_str());
    if (!x) return failed("cannot open the display " + display_);
    long version = 0;
    const Window target =
        xdnd::WaitForAwareWindow(x, "WEMBLE", None, xdnd::TClock::now() + std::chrono::seconds(30), version);
    if (target == None) return failed("no XdndAware window titled WEMBLE within 30 s" + LogTail(log));
    WaitUntilStill(program.Pid());
    if (workload.deletes) {
        char window[32];
        std::snprintf(window, sizeof window, "0x%lx", target);
        const TProcessResult click = bench::Run(TSpawn{
            {"xdotool", "mousemove", "--window", window, std::to_string(kBoxX), std::to_string(kBoxY), "click", "1"},
            "/dev/null",
            "",
            {{"DISPLAY", display_}},
            {}});
        if (click.status != 0) return failed("xdotool could not click the box");
        ::usleep(100000);
        WaitUntilStill(program.Pid());
    }

    TNames names(workload);
    if (!names.Ok()) return failed("cannot watch the files' folders with inotify");
    std::string uriList;
    for (const std::string& file : workload.files) uriList += xdnd::FileUri(file) + "\r\n";
    xdnd::TDrag drag(x, target, version, uriList);
    // The high-water mark restarts from the settled program, so the peak is the drop's own.
    bool cleared = false;
    {
        std::ofstream clear("/proc/" + std::to_string(program.Pid()) + "/clear_refs");
        clear << "5";
        clear.flush();
        cleared = static_cast<bool>(clear);
    }
    const std::int64_t idleKb = StatusKb(program.Pid(), cleared ? "VmRSS" : "VmHWM");
    std::string whyNot;
    if (!drag.Begin(whyNot)) return failed(whyNot);

    const std::int64_t offered = SteadyNs();
    std::int64_t cpuAtDrop = -1, lastChange = offered;
    for (;;) {
        while (XPending(x.Get())) {
            XEvent event;
            XNextEvent(x.Get(), &event);
            drag.Handle(event);
        }
        if (drag.State() == xdnd::TDrag::TState::Rejected) return failed("the window refused the drop");
        if (drag.State() == xdnd::TDrag::TState::Offered && SteadyNs() - offered > 10'000'000'000) {
            drag.Leave();
            return failed("the window never accepted the drag");
        }
        if (drag.State() != xdnd::TDrag::TState::Offered && cpuAtDrop < 0) cpuAtDrop = ProcessCpuNs(program.Pid());
        if (drag.State() == xdnd::TDrag::TState::Finished && names.AllOut() && names.AllGone()) break;
        pollfd fds[2] = {{x.Fd(), POLLIN, 0}, {names.Fd(), POLLIN, 0}};
        ::poll(fds, 2, 50);
        const std::int64_t now = SteadyNs();
        if (names.Read(now)) {
            lastChange = now;
            // Let a burst gather: the benchmark shares the program's processors, and a wake-up
            // per file would cost them more than it tells.
            ::usleep(1000);
        }
        if (program.Ended()) return failed("the program ended during the drop" + LogTail(log));
        if (now - lastChange > kStillNs) {
            const bool box = xdnd::FindByTitle(x, "警告") != None;
            return failed(std::string(box ? "a warning box came up" : "nothing changed for 120 s") + LogTail(log));
        }
        if (workload.deletes && names.AllOut() && names.NoneGone() && now - lastChange > kNoDeleteNs)
            return failed("every output is there but no source went: the click did not tick the box");
    }
    const std::int64_t dropped = SteadyNs(drag.DroppedAt());
    const std::int64_t cpu = ProcessCpuNs(program.Pid()) - cpuAtDrop;
    const std::int64_t peakKb = StatusKb(program.Pid(), "VmHWM");
    const int status = program.Stop();
    if (status != 0)
        return failed("the program did not end cleanly when asked (status " + std::to_string(status) + ")");

    samples.wallNs.push_back(names.Last() - dropped);
    samples.firstOutputNs.push_back(names.First() - dropped);
    samples.finishedNs.push_back(SteadyNs(drag.FinishedAt()) - dropped);
    samples.programCpuNs.push_back(cpu);
    samples.peakAboveIdleKb.push_back(peakKb - idleKb);
    samples.maxRssKb.push_back(peakKb);
    Say("  %-20s %9.3f s (first output after %.3f s; XdndFinished after %.1f ms; the program's CPU %.3f s)", kDropKey,
        static_cast<double>(samples.wallNs.back()) / 1e9, static_cast<double>(samples.firstOutputNs.back()) / 1e9,
        static_cast<double>(samples.finishedNs.back()) / 1e6, static_cast<double>(cpu) / 1e9);
    return CheckOutputs(workload, "WEMBLE's drop", samples);
}

}  // namespace bench
