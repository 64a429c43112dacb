// Runs of gzip, pigz, libdeflate-gzip and igzip beside WEMBLE's, and the gzip -t and body-size checks of any output.
#include "peers.h"

#include "measure.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;

namespace bench {
namespace {

// fsync of a file and of its folder, as the job's publishing does; returns the time taken.
std::int64_t SyncLikeWemble(const std::vector<std::string>& files) {
    const std::int64_t start = NowNs();
    for (const std::string& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) Die("cannot open " + file + " to sync it");
        fsync(fd);
        ::close(fd);
        // The jobs sync the folder once per file, so the peer's folder is synced as often.
        const int dir = ::open(fs::path(file).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            ::close(dir);
        }
    }
    return NowNs() - start;
}

}  // namespace

std::vector<TPeer> FindPeers(int processors, std::vector<std::string>& missing) {
    if (!OnPath("gzip")) Die("gzip is needed");
    std::vector<TPeer> peers{{"gzip -6", "gzip", {"-6"}}};
    // igzip at its level 3 on every thread is the fastest of the usual tools on one file, at a
    // larger size: the frontier beside which WEMBLE's speed and size are read.
    const std::string n = std::to_string(processors);
    for (const TPeer& p : {TPeer{"pigz -6 -p " + n, "pigz", {"-6", "-p", n}},
                           TPeer{"libdeflate-gzip -6", "libdeflate-gzip", {"-6"}},
                           TPeer{"igzip -3 -T " + n, "igzip", {"-3", "-T", n}}}) {
        if (OnPath(p.tool)) {
            peers.push_back(p);
        } else {
            if (std::find(missing.begin(), missing.end(), p.tool) == missing.end()) {
                missing.push_back(p.tool);
                Say("%s is not installed; its columns say so", p.tool.c_str());
            }
        }
    }
    return peers;
}

std::string PeerKey(const std::vector<TPeer>& peers, const std::string& tool) {
    for (const TPeer& p : peers)
        if (p.tool == tool) return p.key;
    return tool;
}

bool PeerRuns(const TPeer& peer, const TWorkload& workload) { return !workload.drop || peer.key == "gzip -6"; }

bool RunPeer(const TWorkload& workload, const TPeer& peer, TSamples& samples) {
    samples.ran = true;
    const std::vector<std::string> outputs = Outputs(workload);
    // One run of the peer, its outputs checked and measured after the clock, then removed.
    auto once = [&](bool synchronous) -> std::optional<TProcessResult> {
        FreshSources(workload);
        RemoveOutputs(workload);
        std::vector<std::string> args{peer.tool};
        args.insert(args.end(), peer.flags.begin(), peer.flags.end());
        if (synchronous) args.push_back("--synchronous");
        TProcessResult process;
        if (workload.drop) {
            // One process over all the files, writing each X.gz beside its X, and removing X
            // when the batch's sources are to go.
            if (!workload.deletes) args.push_back("-k");
            args.push_back("--");
            args.insert(args.end(), workload.files.begin(), workload.files.end());
            process = Run(args);
        } else {
            args.insert(args.end(), {"-k", "-c", workload.files.front()});
            process = Run(args, workload.files.front() + ".gz");
        }
        std::optional<TProcessResult> result;
        if (process.status != 0) {
            Say("%s on %s failed (status %d)", peer.key.c_str(), workload.name.c_str(), process.status);
        } else {
            result = process;
            // The same durability WEMBLE gives, timed apart: the run plus this is the fair time.
            if (!workload.drop)
                result->wallNs += SyncLikeWemble(outputs), samples.syncNs.push_back(result->wallNs - process.wallNs);
            const std::size_t left = workload.deletes ? SourcesLeft(workload) : 0;
            if (left != 0) {
                Say("%s left %zu of the %zu sources of %s", peer.key.c_str(), left, workload.files.size(),
                    workload.name.c_str());
                result.reset();
            } else if (!GzipTest(outputs)) {
                Say("%s's output for %s fails gzip -t", peer.key.c_str(), workload.name.c_str());
                result.reset();
            } else {
                std::uint64_t body = 0;
                for (const std::string& out : outputs) body += BodyBytes(out);
                samples.bodyBytes = body;
            }
        }
        RemoveOutputs(workload);
        if (!result) samples.valid = false;
        return result;
    };
    const auto plain = once(false);
    if (!plain) return false;
    samples.wallNs.push_back(plain->wallNs - (workload.drop ? 0 : samples.syncNs.back()));
    samples.maxRssKb.push_back(plain->maxRssKb);
    if (!workload.drop) {
        samples.fairNs.push_back(plain->wallNs);
    } else {
        // Many files: gzip's own synced mode (each output and its folder as it goes) is the
        // like-for-like run, so the peer's syncs meet the disk as WEMBLE's do, interleaved.
        const auto synced = once(true);
        if (!synced) return false;
        samples.fairNs.push_back(synced->wallNs);
    }
    Say("  %-20s %9.3f s (%.3f s with the syncs)", peer.key.c_str(), static_cast<double>(samples.wallNs.back()) / 1e9,
        static_cast<double>(samples.fairNs.back()) / 1e9);
    return true;
}

// Headers differ (gzip stores the name, WEMBLE does not), so sizes are compared on what the
// compressors made.
std::uint64_t BodyBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> head(4096);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    const std::uint64_t total = fs::file_size(file);
    if (got < 18 || head[0] != 0x1f || head[1] != 0x8b) Die(file + " is no gzip file");
    const unsigned flags = head[3];
    std::size_t at = 10;
    if (flags & 4) at += 2 + (head[10] | (head[11] << 8));
    for (unsigned bit : {8u, 16u})
        if (flags & bit) {
            while (at < got && head[at] != 0) ++at;
            ++at;
        }
    if (flags & 2) at += 2;
    if (at + 8 > total) Die(file + " has a header longer than itself");
    return total - at - 8;
}

bool CheckOutputs(const TWorkload& workload, const std::string& who, TSamples& samples) {
    const std::vector<std::string> outputs = Outputs(workload);
    bool whole = true;
    for (const std::string& out : outputs) whole = whole && fs::exists(out);
    const std::size_t left = workload.deletes ? SourcesLeft(workload) : 0;
    bool good = true;
    if (left != 0) {
        Say("%s left %zu of the %zu sources of %s", who.c_str(), left, workload.files.size(), workload.name.c_str());
        good = false;
    }
    if (!whole || !GzipTest(outputs)) {
        Say("%s's output for %s fails gzip -t", who.c_str(), workload.name.c_str());
        good = false;
    }
    if (good) {
        std::uint64_t body = 0;
        for (const std::string& out : outputs) body += BodyBytes(out);
        samples.bodyBytes = body;
    } else {
        samples.valid = false;
    }
    RemoveOutputs(workload);
    return good;
}

bool GzipTest(const std::vector<std::string>& files) {
    constexpr std::size_t kPerProcess = 2000;
    for (std::size_t i = 0; i < files.size(); i += kPerProcess) {
        std::vector<std::string> args{"gzip", "-t", "--"};
        for (std::size_t j = i; j < std::min(files.size(), i + kPerProcess); ++j) args.push_back(files[j]);
        if (Run(args).status != 0) return false;
    }
    return true;
}

}  // namespace bench
