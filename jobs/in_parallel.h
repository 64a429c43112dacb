// Work spread over a few threads, for the syncs of a durability step and the closes after it.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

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
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(kStepThreads);
        while (helpers.size() + 1 < kStepThreads && helpers.size() + 1 < count) helpers.emplace_back(drain);
    } catch (...) {
        // No more threads to be had: those there are do the same work.
    }
    drain();
    for (auto& helper : helpers) helper.join();
}
