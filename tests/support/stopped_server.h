// A FUSE daemon stopped with SIGSTOP for one test, and always resumed by its process id.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// The server stopped while this lives, and resumed by its process id however the test ends; a
// watchdog resumes it too after a generous bound, so a job that never returns ends the test
// with a failure instead of holding it forever.
class TStoppedServer {
public:
    explicit TStoppedServer(pid_t server) : server_(server) {}
    TStoppedServer(const TStoppedServer&) = delete;
    TStoppedServer& operator=(const TStoppedServer&) = delete;
    ~TStoppedServer() {
        Resume();
        if (watchdog_.joinable()) watchdog_.join();
    }

    bool Stop() {
        if (::kill(server_, SIGSTOP) != 0) return false;
        stopped_ = true;
        watchdog_ = std::thread([this] {
            std::unique_lock<std::mutex> hold(lock_);
            if (!resumed_.wait_for(hold, std::chrono::seconds(60), [this] { return !stopped_; })) {
                timedOut_ = true;
                ::kill(server_, SIGCONT);
            }
        });
        return true;
    }
    void Resume() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stopped_ = false;
        }
        ::kill(server_, SIGCONT);
        resumed_.notify_all();
    }
    bool Stopped() const { return stopped_ && !timedOut_; }
    // Whether the watchdog had to resume it: what waited on the server never returned by itself.
    bool TimedOut() const { return timedOut_; }

private:
    pid_t server_;
    std::mutex lock_;
    std::condition_variable resumed_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> timedOut_{false};
    std::thread watchdog_;
};
