// Inputs and an independent decoder shared by the component's tests.
#pragma once

#include "support/gzip_check.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace wemble::test {

using TBytes = std::vector<std::uint8_t>;

enum class TContent { Text, Random, Zeros };

// Text-like bytes: words from a small vocabulary, so matches are plentiful but not trivial.
inline TBytes MakeContent(TContent content, std::size_t size, std::uint32_t seed = 1) {
    TBytes data;
    data.reserve(size);
    std::mt19937 random(seed);
    if (content == TContent::Zeros) {
        data.resize(size);
    } else if (content == TContent::Random) {
        while (data.size() < size) data.push_back(static_cast<std::uint8_t>(random()));
    } else {
        static const char* const words[] = {"static",   "const",   "return", "struct", "int", "void", "if",
                                            "(",        ")",       "{",      "}",      ";",   "\n",   "    ",
                                            "buffer",   "size_t",  "->",     "=",      "0x",  "for",  "while",
                                            "#include", "<linux/", ".h>",    "*",      ","};
        while (data.size() < size) {
            const std::string word = words[random() % std::size(words)];
            for (char c : word) data.push_back(static_cast<std::uint8_t>(c));
            if (random() % 7 == 0) data.push_back(static_cast<std::uint8_t>('a' + random() % 26));
            data.push_back(' ');
        }
        data.resize(size);
    }
    return data;
}

// Inflates one raw DEFLATE stream with zlib; `complete` says it ended in a final block and
// used every byte given.
inline TBytes InflateRaw(const TBytes& body, bool& complete) {
    TBytes out;
    complete = testing_gzip::InflateEach(
        body, -15, [&out](const std::uint8_t* data, std::size_t n) { out.insert(out.end(), data, data + n); });
    return out;
}

inline std::uint32_t Crc32(const TBytes& data) {
    return static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

}  // namespace wemble::test
