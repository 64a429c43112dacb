// Threads of the jobs' own: one started where one can be had, and work spread over a few, for the
// syncs of a durability step and the closes after it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

// Starts `thread` running `body`; false when no thread could be had (none left to the process, or
// no memory for its start), which is no failure to tell: every caller then does the work itself,
// on its own thread, and loses nothing but the overlap. The one place a thread's start is caught.
template <class Body>
bool StartThread(std::thread& thread, Body&& body) noexcept {
    try {
        thread = std::thread(std::forward<Body>(body));
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Each fsync waits for its own flush of the disk's cache, and so, where freed blocks are
// discarded at once, does each last close of a removed file; calls in flight together share that
// wait. So the syncs of a step, and those closes, are spread over a few threads.
constexpr std::size_t kStepThreads = 4;

// Runs work(i) for every i below count, on the calling thread and on up to kStepThreads - 1 more.
// `work` must not throw.
template <class Work>
void InParallel(std::size_t count, const Work& work) {
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
        for (std::size_t i = next++; i < count; i = next++) work(i);
    };
    std::array<std::thread, kStepThreads - 1> helpers;
    std::size_t started = 0;
    while (started + 1 < kStepThreads && started + 1 < count && StartThread(helpers[started], drain)) ++started;
    drain();
    for (std::size_t i = 0; i < started; ++i) helpers[i].join();
}
