// Text-like data for the tests that run the real component: lines of a log, different for each
// seed, which compress about as well as real text does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

inline std::vector<std::uint8_t> SampleText(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> data;
    while (data.size() < n) {
        const std::string line = "line " + std::to_string(random() % 5000) + " of the tyre's log\n";
        data.insert(data.end(), line.begin(), line.end());
    }
    data.resize(n);
    return data;
}
