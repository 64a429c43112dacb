// Finding the inputs make-workloads built, making the smoke run's and the 2 GiB ones, and fresh copies.
#include "workloads.h"

#include "measure.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <cstdio>

namespace fs = std::filesystem;

namespace bench {
namespace {

// Every workload, in the order a run takes them; the 2 GiB ones last, so a run cut short by
// hand still has the quick ones. "big" is the older name of the random 2 GiB case.
const std::vector<std::string> kNames{"text",        "code",  "small",  "small-delete",
                                      "fuse-delete", "mixed", "text2g", "random2g"};

bool IsBig(const std::string& name) { return name == "text2g" || name == "random2g"; }

// The deleting drop through FUSE: 32 files of 4 MiB, 128 MiB in all.
constexpr int kFusePieces = 32;
constexpr std::int64_t kFusePieceBytes = 4 * kMiB;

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

// The smoke run's stand-in for the mixed tar: stretches of text and of bytes that do not
// compress, of uneven lengths, so pieces of both kinds and pieces that straddle them occur.
void WriteMixed(const std::string& file, std::int64_t bytes, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::ofstream out(file, std::ios::binary);
    bool text = true;
    for (std::int64_t left = bytes; left > 0; text = !text) {
        const std::int64_t n =
            std::min<std::int64_t>(left, 16 * 1024 + static_cast<std::int64_t>(random() % (600 * 1024)));
        if (text)
            AppendText(out, n, random);
        else
            AppendRandom(out, n, random);
        left -= n;
    }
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

// `count` files of `bytes` each, in `folder`, from the start of `source` on.
std::vector<std::string> CutInto(const std::string& source, const std::string& folder, int count, std::int64_t bytes) {
    fs::create_directories(folder);
    std::ifstream in(source, std::ios::binary);
    std::vector<char> buffer(static_cast<std::size_t>(bytes));
    std::vector<std::string> pieces;
    for (int i = 0; i < count; ++i) {
        if (!in.read(buffer.data(), bytes))
            Die(source + " is too short to cut " + std::to_string(count) + " pieces from");
        char name[16];
        std::snprintf(name, sizeof name, "piece%02d", i);
        pieces.push_back(folder + "/" + name);
        std::ofstream out(pieces.back(), std::ios::binary);
        out.write(buffer.data(), bytes);
        if (!out) Die("cannot write " + pieces.back());
    }
    return pieces;
}

std::string Need(const TOptions& options, const std::string& name) {
    const std::string path = options.data + "/" + name;
    if (!fs::exists(name == "small" ? path + "/.complete" : path))
        Die(path + " is missing; run bench/make-workloads first");
    return path;
}

// A whole file's bytes on the disk, not only in the page cache, so writing it back does not
// compete with the timed runs that follow.
void SyncFile(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Die("cannot open " + file);
    ::syncfs(fd);
    ::close(fd);
}

}  // namespace

bool KnownWorkload(const std::string& name) {
    return name == "big" || std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

std::vector<TWorkload> PrepareWorkloads(const TOptions& options) {
    auto wanted = [&](const std::string& name) {
        if (IsBig(name) && !options.big) return false;
        if (options.only.empty()) return true;
        auto asked = [&](const std::string& n) {
            return std::find(options.only.begin(), options.only.end(), n) != options.only.end();
        };
        return asked(name) || (name == "random2g" && asked("big"));
    };

    const std::string& s = options.scratch;
    std::string textSource, smallSource;
    if (options.smoke) {
        WriteText(s + "/text.bin", 4 * kMiB, 1);
        WriteRandom(s + "/code.bin", 1 * kMiB, 2);
        WriteMixed(s + "/mixed.tar", 4 * kMiB, 4);
        fs::create_directories(s + "/small");
        for (int i = 0; i < 100; ++i)
            WriteText(s + "/small/f" + std::to_string(i) + ".c", 200 + (i * 797) % 40000,
                      100 + static_cast<std::uint64_t>(i));
        textSource = s + "/text.bin";
        smallSource = s + "/small";
    } else {
        if (wanted("text") || wanted("text2g") || wanted("fuse-delete")) textSource = Need(options, "text.bin");
        if (wanted("small") || wanted("small-delete")) smallSource = Need(options, "small");
        if (wanted("text")) CopyFile(textSource, s + "/text.bin");
        if (wanted("code")) CopyFile(Need(options, "code.bin"), s + "/code.bin");
        if (wanted("mixed")) CopyFile(Need(options, "mixed.tar"), s + "/mixed.tar");
        if (wanted("small"))
            for (const std::string& file : ListFiles(smallSource))
                CopyFile(file, s + "/small/" + file.substr(smallSource.size() + 1));
    }

    std::vector<TWorkload> workloads;
    for (const std::string& name : kNames) {
        if (!wanted(name)) continue;
        TWorkload w;
        w.name = name;
        w.rounds = IsBig(name) ? options.bigRounds : options.rounds;
        if (name == "text") {
            w.title = options.smoke ? "text (4 MiB made-up)" : "text (256 MiB kernel tar)";
            w.files = {s + "/text.bin"};
        } else if (name == "code") {
            w.title = options.smoke ? "binary (1 MiB random)" : "code (64 MiB .so)";
            w.files = {s + "/code.bin"};
        } else if (name == "small" || name == "small-delete") {
            w.drop = true;
            if (name == "small") {
                w.files = ListFiles(s + "/small");
            } else {
                w.deletes = true;
                w.masters = ListFiles(smallSource);
                for (const std::string& master : w.masters)
                    w.files.push_back(s + "/small-delete/" + master.substr(smallSource.size() + 1));
            }
            w.title = std::to_string(w.files.size()) + " small files" + (w.deletes ? ", deleted after" : "");
        } else if (name == "fuse-delete") {
            // Files of a few MiB, cut from text.bin, deleted through a FUSE mount, where the jobs
            // read every source again before it goes. Small files would hide that read: each of
            // their syncs through the mount costs milliseconds, and those move by half from run to run.
            w.drop = w.deletes = true;
            w.profiled = false;
            w.mount = s + "/fuse-mount";
            w.served = s + "/fuse-served";
            const int pieces = options.smoke ? 4 : kFusePieces;
            const std::int64_t pieceBytes = options.smoke ? kMiB : kFusePieceBytes;
            w.masters = CutInto(textSource, s + "/fuse-masters", pieces, pieceBytes);
            for (const std::string& master : w.masters)
                w.files.push_back(w.mount + "/" + fs::path(master).filename().string());
            w.title = std::to_string(pieces) + " files of " + std::to_string(pieceBytes / kMiB) +
                      " MiB (text.bin cut), deleted after, through a FUSE mount (bindfs)";
        } else if (name == "mixed") {
            w.files = {s + "/mixed.tar"};
            const std::uint64_t bytes = fs::file_size(w.files.front());
            w.title = "mixed (" + std::to_string((bytes + kMiB / 2) / kMiB) + " MiB " +
                      (options.smoke ? "made-up text and random)" : "tar: text, compressed files)");
        } else if (name == "text2g") {
            w.big = true;
            w.profiled = false;
            w.files = {s + "/text2g.bin"};
            w.repeatOf = textSource;
            w.makeBytes = options.smoke ? 2 * fs::file_size(textSource) : 8 * fs::file_size(textSource);
            w.title = options.smoke ? "text2g (8 MiB: text twice)" : "text2g (2 GiB: text.bin 8 times)";
        } else if (name == "random2g") {
            w.big = true;
            w.profiled = false;
            w.files = {s + "/random2g.bin"};
            w.makeBytes = static_cast<std::uint64_t>(options.smoke ? 16 * kMiB : 2048 * kMiB);
            w.title = options.smoke ? "random2g (16 MiB random)" : "random2g (2 GiB random)";
        }
        if (options.smoke) w.rounds = 1;
        for (const std::string& f : w.deletes ? w.masters : w.files)
            if (fs::exists(f)) w.inputBytes += fs::file_size(f);
        if (w.big) w.inputBytes = w.makeBytes;
        workloads.push_back(std::move(w));
    }
    return workloads;
}

bool MakeBigInput(TWorkload& workload, const std::string& scratch, std::string& whyNot) {
    const std::string& file = workload.files.front();
    // The input, one output at a time, and the component's spill of the body (given back as it
    // is read): random bytes come out a little larger than they went in.
    const std::uint64_t needed = workload.makeBytes * 22 / 10 + 512 * kMiB;
    const std::uint64_t free = FreeBytes(scratch);
    if (free < needed) {
        whyNot = std::to_string(needed / kMiB) + " MiB free needed in " + scratch + ", " + std::to_string(free / kMiB) +
                 " MiB there";
        return false;
    }
    const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) Die("cannot make " + file);
    std::vector<char> buffer(4 << 20);
    const int in = ::open(workload.repeatOf.empty() ? "/dev/urandom" : workload.repeatOf.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) Die("cannot read " + (workload.repeatOf.empty() ? std::string("/dev/urandom") : workload.repeatOf));
    for (std::uint64_t left = workload.makeBytes; left > 0;) {
        const ssize_t n = ::read(in, buffer.data(), std::min<std::uint64_t>(left, buffer.size()));
        if (n == 0 && !workload.repeatOf.empty()) {
            ::lseek(in, 0, SEEK_SET);  // the source over again
            continue;
        }
        if (n <= 0) Die("cannot read the source of " + file);
        for (ssize_t at = 0; at < n;) {
            const ssize_t put = ::write(out, buffer.data() + at, static_cast<std::size_t>(n - at));
            if (put <= 0) Die("cannot write " + file);
            at += put;
        }
        left -= static_cast<std::uint64_t>(n);
    }
    ::close(in);
    ::close(out);
    SyncFile(file);
    workload.inputBytes = fs::file_size(file);
    return true;
}

void RemoveBigInput(const TWorkload& workload) {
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

void FreshSources(const TWorkload& workload) {
    if (!workload.deletes) return;
    // Behind a mount, the copies go straight into the folder it serves, and that folder's own
    // file system is synced: the mount itself may not pass a sync on.
    std::string first;
    for (std::size_t i = 0; i < workload.files.size(); ++i) {
        const std::string& file = workload.files[i];
        const std::string copy = workload.mount.empty() ? file : workload.served + file.substr(workload.mount.size());
        CopyFile(workload.masters[i], copy);
        if (i == 0) first = copy;
    }
    SyncFile(first);
}

std::size_t SourcesLeft(const TWorkload& workload) {
    std::size_t left = 0;
    for (const std::string& f : workload.files)
        if (::access(f.c_str(), F_OK) == 0 || errno != ENOENT) ++left;
    return left;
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
