// Finding the inputs make-workloads built, and making the smoke run's and the 2 GiB random one.
#include "bench/workloads.h"

#include "bench/measure.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace bench {
namespace {

void CopyFile(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void AppendRandom(std::ofstream& out, std::int64_t bytes, std::mt19937_64& random) {
    std::vector<char> buffer(1 << 20);
    for (std::int64_t left = bytes; left > 0;) {
        const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size()));
        for (std::int64_t i = 0; i + 8 <= n; i += 8) {
            const std::uint64_t r = random();
            std::memcpy(buffer.data() + i, &r, 8);
        }
        out.write(buffer.data(), n);
        left -= n;
    }
}

// Text with the statistics of source code, for the smoke run, which must not need the kernel
// source: words of a small vocabulary, Zipf-like, in lines of varying length.
void AppendText(std::ofstream& out, std::int64_t bytes, std::mt19937_64& random) {
    static const char* const kWords[] = {
        "static", "int",      "return", "struct", "if",       "else",    "for",  "while",     "const",
        "void",   "unsigned", "long",   "char",   "#include", "#define", "NULL", "size_t",    "err",
        "dev",    "buffer",   "count",  "index",  "=",        "==",      "{",    "}",         "(",
        ")",      ";",        "->",     "*",      "&",        "0",       "1",    "goto out;", "/* fall through */",
        "break;"};
    std::string line;
    std::int64_t written = 0;
    const std::size_t vocabulary = std::size(kWords);
    while (written < bytes) {
        line.assign(static_cast<std::size_t>(random() % 4) * 4, ' ');
        const int words = 1 + static_cast<int>(random() % 10);
        for (int w = 0; w < words; ++w) {
            const double u = static_cast<double>(random() % 1000000) / 1000000.0;
            const std::size_t pick = static_cast<std::size_t>(std::pow(u, 2.5) * static_cast<double>(vocabulary));
            line += kWords[std::min(pick, vocabulary - 1)];
            line += ' ';
            if (random() % 7 == 0) line += "var" + std::to_string(random() % 500) + ' ';
        }
        line += '\n';
        const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(line.size()), bytes - written);
        out.write(line.data(), n);
        written += n;
    }
}

void WriteText(const std::string& file, std::int64_t bytes, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::ofstream out(file, std::ios::binary);
    AppendText(out, bytes, random);
    if (!out) Die("cannot write " + file);
}

void WriteRandom(const std::string& file, std::int64_t bytes, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::ofstream out(file, std::ios::binary);
    AppendRandom(out, bytes, random);
    if (!out) Die("cannot write " + file);
}

// Every regular file under `folder` but make-workloads' completion mark; the kernel's own dot
// files (.gitignore and the like) are part of the workload.
std::vector<std::string> ListFiles(const std::string& folder) {
    std::vector<std::string> files;
    const fs::path mark = fs::path(folder) / ".complete";
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path() != mark) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::string Need(const TOptions& options, const std::string& name) {
    const std::string path = options.data + "/" + name;
    if (!fs::exists(name == "small" ? path + "/.complete" : path))
        Die(path + " is missing; run bench/make-workloads first");
    return path;
}

}  // namespace

std::vector<TWorkload> PrepareWorkloads(const TOptions& options) {
    std::vector<TWorkload> workloads;
    const std::string& s = options.scratch;
    if (options.smoke) {
        WriteText(s + "/text.bin", 4 * kMiB, 1);
        WriteRandom(s + "/code.bin", 1 * kMiB, 2);
        fs::create_directories(s + "/small");
        for (int i = 0; i < 100; ++i)
            WriteText(s + "/small/f" + std::to_string(i) + ".c", 200 + (i * 797) % 40000,
                      100 + static_cast<std::uint64_t>(i));
    } else {
        CopyFile(Need(options, "text.bin"), s + "/text.bin");
        CopyFile(Need(options, "code.bin"), s + "/code.bin");
        const std::string small = Need(options, "small");
        for (const std::string& file : ListFiles(small)) CopyFile(file, s + "/small/" + file.substr(small.size() + 1));
    }
    workloads.push_back({"text",
                         options.smoke ? "text (4 MiB made-up)" : "text (256 MiB kernel tar)",
                         {s + "/text.bin"},
                         false,
                         false,
                         0,
                         0});
    workloads.push_back(
        {"code", options.smoke ? "binary (1 MiB random)" : "code (64 MiB .so)", {s + "/code.bin"}, false, false, 0, 0});
    TWorkload small{"small", "", ListFiles(s + "/small"), true, false, 0, 0};
    small.title = std::to_string(small.files.size()) + " small files";
    workloads.push_back(small);
    if (options.big)
        workloads.push_back({"big",
                             options.smoke ? "memory (32 MiB random)" : "memory (2 GiB random)",
                             {s + "/big.bin"},
                             false,
                             true,
                             static_cast<std::uint64_t>(options.smoke ? 32 * kMiB : 2048 * kMiB),
                             0});
    if (!options.only.empty())
        std::erase_if(workloads, [&](const TWorkload& w) {
            return std::find(options.only.begin(), options.only.end(), w.name) == options.only.end();
        });
    for (TWorkload& w : workloads)
        for (const std::string& f : w.files)
            if (fs::exists(f)) w.inputBytes += fs::file_size(f);
    return workloads;
}

void MakeRandomInput(TWorkload& workload) {
    const std::string& file = workload.files.front();
    const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) Die("cannot make " + file);
    std::vector<char> buffer(4 << 20);
    for (std::uint64_t left = workload.makeBytes; left > 0;) {
        const ssize_t n = ::read(in, buffer.data(), std::min<std::uint64_t>(left, buffer.size()));
        if (n <= 0) Die("cannot read /dev/urandom");
        for (ssize_t at = 0; at < n;) {
            const ssize_t put = ::write(out, buffer.data() + at, static_cast<std::size_t>(n - at));
            if (put <= 0) Die("cannot write " + file);
            at += put;
        }
        left -= static_cast<std::uint64_t>(n);
    }
    ::close(in);
    ::close(out);
    workload.inputBytes = workload.makeBytes;
}

void RemoveMadeInput(const TWorkload& workload) {
    for (const std::string& f : workload.files) ::unlink(f.c_str());
}

std::vector<std::string> Outputs(const TWorkload& workload) {
    std::vector<std::string> outputs;
    for (const std::string& f : workload.files) outputs.push_back(f + ".gz");
    return outputs;
}

void RemoveOutputs(const TWorkload& workload) {
    for (const std::string& out : Outputs(workload)) ::unlink(out.c_str());
}

void Warm(const std::vector<std::string>& files) {
    std::vector<char> buffer(1 << 20);
    for (const std::string& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) Die("cannot read " + file);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {}
        ::close(fd);
    }
}

}  // namespace bench
