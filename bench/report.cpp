// The printed report: ratios against the peers run beside WEMBLE, the breakdown of its time, the limit, the goals.
#include "report.h"

#include "limit.h"

#include "measure.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace bench {
namespace {

constexpr double kNs = 1e9;

std::string Fixed(double value, int decimals) {
    if (std::isnan(value) || std::isinf(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " / " + five;
}

// The machine the numbers belong to: first line of the report.
std::string MachineLine() {
    auto field = [](const char* file, const std::string& key) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key, 0) == 0) {
                std::string value = line.substr(line.find_first_of(":=") + 1);
                value.erase(0, value.find_first_not_of(" \t\""));
                while (!value.empty() && (value.back() == '"' || value.back() == ' ')) value.pop_back();
                return value;
            }
        return std::string("unknown");
    };
    char date[64] = "";
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    const long online = sysconf(_SC_NPROCESSORS_ONLN), usable = UsableProcessors();
    const std::string processors = usable == online ? std::to_string(online) + " processors"
                                                    : std::to_string(usable) + " of " + std::to_string(online) +
                                                          " processors, by the run's affinity";
    return processors + " (" + field("/proc/cpuinfo", "model name") +
           "), " + std::to_string(sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGESIZE) / (1024 * kMiB)) + " GiB, " +
           field("/etc/os-release", "PRETTY_NAME") + ", " + date + ", load average " + LoadAverage() +
           " (other work on the machine moves the timings)";
}

double Seconds(std::int64_t ns) { return static_cast<double>(ns) / kNs; }

// One workload's figures on one screen, as the tables and goals read them.
class TView {
public:
    TView(const TRunRecord& run, const TWorkload& workload, const TScreen& screen)
        : workload_(workload), byWho_(Find(run.results, workload.name)), wemble_(Get(WembleKey(screen))) {
        if (!wemble_) return;
        wembleS_ = Seconds(Median(wemble_->wallNs));
        // The jobs sync an output only when its source is to go; the peers get syncs exactly
        // when WEMBLE's runs made them.
        synced_ = Median(wemble_->syncCalls) > 0;
    }

    bool Ran() const { return wemble_ != nullptr; }
    const TSamples& Wemble() const { return *wemble_; }
    double WembleS() const { return wembleS_; }
    bool Synced() const { return synced_; }
    double MiBps() const { return static_cast<double>(workload_.inputBytes) / kMiB / wembleS_; }

    // A contender's samples, when it has timings.
    const TSamples* Get(const std::string& key) const {
        if (!byWho_) return nullptr;
        auto it = byWho_->find(key);
        return it == byWho_->end() || it->second.wallNs.empty() ? nullptr : &it->second;
    }
    // Peer's time over WEMBLE's, without and with the peer's syncs; like for like picks the one
    // matching WEMBLE's run, and `other` the one that does not.
    double Plain(const std::string& key) const {
        const TSamples* peer = Get(key);
        return peer && wemble_ ? Seconds(Median(peer->wallNs)) / wembleS_ : NAN;
    }
    double Fair(const std::string& key) const {
        const TSamples* peer = Get(key);
        return peer && wemble_ ? Seconds(Median(peer->fairNs)) / wembleS_ : NAN;
    }
    double Ratio(const std::string& key, bool other = false) const { return synced_ != other ? Fair(key) : Plain(key); }
    // Bodies against gzip -6's, both without headers.
    double SizeRatio(const std::string& key = "gzip -6") const {
        const TSamples* gzip = Get("gzip -6");
        const TSamples* who = key == "gzip -6" ? wemble_ : Get(key);
        if (!gzip || !who || gzip->bodyBytes == 0 || who->bodyBytes == 0) return NAN;
        return static_cast<double>(who->bodyBytes) / static_cast<double>(gzip->bodyBytes);
    }
    double RssMiB() const { return static_cast<double>(Median(wemble_->peakAboveIdleKb)) / 1024.0; }
    double UiCpu() const { return wemble_->profileCpuUsPerChunk; }
    double UiWall() const { return MedianD(wemble_->uiUsPerChunk); }
    // Another contender's speed as a share of the limit's: 1 is the limit itself.
    double OfLimit(const std::string& key) const {
        const TSamples* limit = Get("limit");
        const TSamples* who = key == "wemble" ? wemble_ : Get(key);
        if (!limit || !who) return NAN;
        return Seconds(Median(limit->wallNs)) / Seconds(Median(who->wallNs));
    }

private:
    static const std::map<std::string, TSamples>* Find(const TResults& results, const std::string& name) {
        auto it = results.find(name);
        return it == results.end() ? nullptr : &it->second;
    }

    const TWorkload& workload_;
    const std::map<std::string, TSamples>* byWho_;
    const TSamples* wemble_;
    double wembleS_ = NAN;
    bool synced_ = false;
};

struct TGoal {
    std::string text;
    bool pass;
};

std::string Title(const TWorkload& w, const TScreen& screen, const TRunRecord& run) {
    return run.screens.size() > 1 ? w.title + ", " + screen.key : w.title;
}

bool Missing(const TRunRecord& run, const std::string& tool) {
    return std::find(run.missingPeers.begin(), run.missingPeers.end(), tool) != run.missingPeers.end();
}

void MainTable(const TRunRecord& run) {
    // igzip runs on the single files only, as pigz and libdeflate-gzip do; the limit likewise.
    std::printf(
        "| workload | WEMBLE s | MiB/s | vs gzip -6 | vs pigz -6 -p 2 | vs libdeflate-gzip -6 | vs %s | size / gzip -6 | "
        "%s's size / gzip -6 | whole path / limit | size / limit's | peak RSS above idle | UI µs/chunk CPU (wall) |\n",
        kIgzipKey, kIgzipKey);
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const bool noIgzip = Missing(run, "igzip");
    for (const TWorkload& w : run.workloads) {
        if (run.skipped.count(w.name)) {
            std::printf("| %s | skipped | | | | | | | | | | | |\n", w.title.c_str());
            continue;
        }
        for (const TScreen& screen : run.screens) {
            const TView v(run, w, screen);
            if (!v.Ran()) {
                std::printf("| %s | failed | | | | | | | | | | | |\n", Title(w, screen, run).c_str());
                continue;
            }
            const std::string igzipSpeed = noIgzip && !w.drop ? "not installed" : Fixed(v.Ratio(kIgzipKey), 2);
            const std::string igzipSize = noIgzip && !w.drop ? "not installed" : Fixed(v.SizeRatio(kIgzipKey), 4);
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s MiB | %s (%s) |\n",
                        Title(w, screen, run).c_str(), Fixed(v.WembleS(), 3).c_str(), Fixed(v.MiBps(), 1).c_str(),
                        Fixed(v.Ratio("gzip -6"), 2).c_str(), Fixed(v.Ratio("pigz -6 -p 2"), 2).c_str(),
                        Fixed(v.Ratio("libdeflate-gzip -6"), 2).c_str(), igzipSpeed.c_str(),
                        Fixed(v.SizeRatio(), 4).c_str(), igzipSize.c_str(), Fixed(v.OfLimit("wemble"), 2).c_str(),
                        Fixed(v.SizeRatio() / v.SizeRatio("limit"), 4).c_str(), Fixed(v.RssMiB(), 1).c_str(),
                        Fixed(v.UiCpu(), 2).c_str(), Fixed(v.UiWall(), 2).c_str());
        }
    }
    for (const std::string& tool : run.missingPeers) std::printf("\n%s is not installed: its columns are empty.\n", tool.c_str());
}

void DetailsTable(const TRunRecord& run) {
    std::printf(
        "\nDetails (medians; peers' times without / with syncs: an fsync of the output and its folder after a single "
        "file, gzip --synchronous for many;\n"
        "the ratios above give the peers syncs only when WEMBLE made them, which the jobs do when the source is to be "
        "deleted):\n\n");
    std::printf(
        "| workload | WEMBLE s | of it in fsync s | component alone s | job+window per chunk µs | job+window CPU per "
        "chunk µs | UI passes | longest pass ms | gzip -6 s | pigz s | libdeflate s | igzip s | WEMBLE peak RSS MiB | "
        "peers' peak RSS MiB |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const TWorkload& w : run.workloads)
        for (const TScreen& screen : run.screens) {
            const TView v(run, w, screen);
            if (!v.Ran()) continue;
            const TSamples& wemble = v.Wemble();
            const double syncS = Seconds(Median(wemble.syncNs));
            double bareS = NAN, perChunk = NAN, cpuPerChunk = NAN;
            const double passes = static_cast<double>(Median(wemble.passes));
            if (const TSamples* bare = v.Get("bare")) {
                bareS = Seconds(Median(bare->wallNs));
                if (passes > 0) {
                    perChunk = (v.WembleS() - syncS - bareS) * 1e6 / passes;
                    cpuPerChunk =
                        static_cast<double>(Median(wemble.threadCpuNs) - Median(bare->threadCpuNs)) / 1e3 / passes;
                }
            }
            auto peerTimes = [&](const std::string& key) -> std::string {
                const TSamples* peer = v.Get(key);
                if (!peer) return "-";
                return Fixed(Seconds(Median(peer->wallNs)), 3) + " / " + Fixed(Seconds(Median(peer->fairNs)), 3);
            };
            std::string peerRss;
            for (const TPeer& p : run.peers) {
                const TSamples* peer = v.Get(p.key);
                if (!peer || peer->maxRssKb.empty()) continue;
                if (!peerRss.empty()) peerRss += ", ";
                peerRss += p.tool + " " + Fixed(static_cast<double>(Median(peer->maxRssKb)) / 1024.0, 1);
            }
            const std::string name = run.screens.size() > 1 ? w.name + ", " + screen.key : w.name;
            std::printf("| %s | %s | %s | %s | %s | %s | %.0f | %s | %s | %s | %s | %s | %s | %s |\n", name.c_str(),
                        Fixed(v.WembleS(), 3).c_str(), Fixed(syncS, 3).c_str(), Fixed(bareS, 3).c_str(),
                        Fixed(perChunk, 2).c_str(), Fixed(cpuPerChunk, 2).c_str(), passes,
                        Fixed(static_cast<double>(Median(wemble.maxPassNs)) / 1e6, 2).c_str(),
                        peerTimes("gzip -6").c_str(), peerTimes("pigz -6 -p 2").c_str(),
                        peerTimes("libdeflate-gzip -6").c_str(), peerTimes(kIgzipKey).c_str(),
                        Fixed(static_cast<double>(Median(wemble.maxRssKb)) / 1024.0, 1).c_str(),
                        peerRss.empty() ? "-" : peerRss.c_str());
        }
}

void LimitTable(const TRunRecord& run) {
    bool any = false;
    for (const TWorkload& w : run.workloads) any = any || (!w.drop && !run.skipped.count(w.name));
    if (!any) return;
    if (run.plan.pieceSize == 0) {
        std::printf("\nThe limit was not measured: the component engine planned no pieces.\n");
        return;
    }
    std::printf(
        "\nThe limit: %u threads each running libdeflate level 6 over its share of the input, in pieces of %zu KiB "
        "(the component's layout for its default budget here), the input mapped from the page cache and faulted in "
        "first; nothing else. Each figure is a speed as a share of the limit's (1 = the limit):\n\n",
        run.plan.workers, run.plan.pieceSize / 1024);
    std::printf("| workload | limit s | limit MiB/s |");
    for (const TScreen& screen : run.screens) std::printf(" whole path (%s) / limit |", screen.key.c_str());
    // The limit's pieces go through libdeflate whole, with no search for stretches to store:
    // WEMBLE's size over the limit's is what that search (and the joining) does to the size.
    std::printf(" component alone / limit | limit's size / gzip -6 | WEMBLE's size / limit's |\n|---|---:|---:|");
    for (std::size_t i = 0; i < run.screens.size(); ++i) std::printf("---:|");
    std::printf("---:|---:|---:|\n");
    for (const TWorkload& w : run.workloads) {
        if (w.drop || run.skipped.count(w.name)) continue;
        const TView first(run, w, run.screens.front());
        const TSamples* limit = first.Get("limit");
        if (!limit) {
            std::printf("| %s | failed |\n", w.name.c_str());
            continue;
        }
        const double limitS = Seconds(Median(limit->wallNs));
        std::printf("| %s | %s | %s |", w.name.c_str(), Fixed(limitS, 3).c_str(),
                    Fixed(static_cast<double>(w.inputBytes) / kMiB / limitS, 1).c_str());
        for (const TScreen& screen : run.screens)
            std::printf(" %s |", Fixed(TView(run, w, screen).OfLimit("wemble"), 3).c_str());
        std::printf(" %s | %s | %s |\n", Fixed(first.OfLimit("bare"), 3).c_str(),
                    Fixed(first.SizeRatio("limit"), 4).c_str(),
                    Fixed(first.SizeRatio() / first.SizeRatio("limit"), 4).c_str());
    }
}

void PumpAndPerFileLines(const TRunRecord& run) {
    std::printf("\n");
    for (const TScreen& screen : run.screens) {
        auto it = run.pump.find(screen.key);
        if (it == run.pump.end()) continue;
        const TPumpFigures& p = it->second;
        const std::string the = run.screens.size() > 1 ? screen.key + ": the" : "The";
        std::printf(
            "%s per-chunk calls (progress setter + ProcessMessages) with no data and no workers: %s us wall, %s us "
            "CPU per pass;\n"
            "of it QCoreApplication::processEvents() with nothing to do: %s us a call; one repaint of the window (once "
            "a frame): %s us.\n",
            the.c_str(), Fixed(p.wallUs, 2).c_str(), Fixed(p.cpuUs, 2).c_str(), Fixed(p.eventsUs, 2).c_str(),
            Fixed(p.paintUs, 1).c_str());
    }
    for (const TWorkload& w : run.workloads) {
        if (!w.drop) continue;
        for (const TScreen& screen : run.screens) {
            const TView v(run, w, screen);
            const TSamples* bare = v.Get("bare");
            if (!v.Ran() || !bare) continue;
            const TSamples& wemble = v.Wemble();
            const double files = static_cast<double>(w.files.size());
            const double perFile = static_cast<double>(Median(wemble.wallNs)) / 1e6 / files;
            const double sync = static_cast<double>(Median(wemble.syncNs)) / 1e6 / files;
            const double component = static_cast<double>(Median(bare->wallNs)) / 1e6 / files;
            const double ui = v.UiWall() * static_cast<double>(Median(wemble.passes)) / 1e3 / files;
            const double temp = static_cast<double>(Median(wemble.tempNs)) / 1e6 / files;
            std::printf(
                "%s: %s ms a file: %s fsync calls (file and folder) %s ms, creating the O_TMPFILE output %s ms, "
                "progress + ProcessMessages %s ms, component alone %s ms, the rest of the job %s ms.\n",
                Title(w, screen, run).c_str(), Fixed(perFile, 3).c_str(),
                Fixed(static_cast<double>(Median(wemble.syncCalls)) / files, 1).c_str(), Fixed(sync, 3).c_str(),
                Fixed(temp, 3).c_str(), Fixed(ui, 3).c_str(), Fixed(component, 3).c_str(),
                Fixed(perFile - sync - temp - ui - component, 3).c_str());
        }
    }
}

// The deleting drop through a FUSE mount against the same drop with the second read of each
// source left out, both on the screen the goals count on, and the peers on the same mount.
void MountLines(const TRunRecord& run) {
    const TScreen& screen = run.screens.front();
    for (const TWorkload& w : run.workloads) {
        if (w.mount.empty()) continue;
        if (run.skipped.count(w.name)) {
            std::printf("\n%s: skipped, %s.\n", w.title.c_str(), run.skipped.at(w.name).c_str());
            continue;
        }
        const TView v(run, w, screen);
        const TSamples* leftOut = v.Get(WembleKey(SecondReadLeftOut(screen)));
        const TSamples* gzip = v.Get("gzip -6");
        if (!v.Ran() || !leftOut) {
            std::printf("\n%s: WEMBLE's runs failed.\n", w.title.c_str());
            continue;
        }
        const double files = static_cast<double>(w.files.size());
        const double with = v.WembleS(), without = Seconds(Median(leftOut->wallNs));
        // The rounds pair up (each round runs both), so their spread shows how far to trust the difference.
        double least = INFINITY, most = -INFINITY;
        for (std::size_t i = 0; i < std::min(v.Wemble().wallNs.size(), leftOut->wallNs.size()); ++i) {
            const double ratio =
                static_cast<double>(v.Wemble().wallNs[i]) / static_cast<double>(leftOut->wallNs[i]) - 1.0;
            least = std::min(least, ratio);
            most = std::max(most, ratio);
        }
        const double readS = Seconds(Median(v.Wemble().secondReadNs));
        const double reads = static_cast<double>(Median(v.Wemble().secondReads));
        std::printf(
            "\n%s, %s (bindfs serves a folder of the scratch's own file system):\n"
            "  the deleting drop: %s s (%s ms a file, %s MiB/s).\n"
            "  Of it, the second read of the sources (each opened again, its cached pages dropped, read whole, its "
            "name asked with AT_STATX_FORCE_SYNC before and after; timed by the benchmark's statx tap from the first "
            "of those calls to the second): %s s for %.0f sources, %s ms a source, %s%% of the drop.\n"
            "  The same drop with the second read left out: %s s; the drop with it takes %s%% longer (rounds: %s%% to "
            "%s%%): a difference of whole drops, which the rounds' spread can hide on a shared machine.\n"
            "  Left out by the benchmark's fstatfs tap, in that run only: the jobs are told the mount is a file system "
            "whose writers they see, so they give each source the local disk's last look instead, and do all else as "
            "on FUSE.\n",
            w.title.c_str(), screen.key.c_str(), Fixed(with, 3).c_str(), Fixed(with * 1e3 / files, 3).c_str(),
            Fixed(v.MiBps(), 1).c_str(), Fixed(readS, 3).c_str(), reads,
            Fixed(reads > 0 ? readS * 1e3 / reads : NAN, 3).c_str(), Fixed(readS / with * 100.0, 1).c_str(),
            Fixed(without, 3).c_str(), Fixed((with / without - 1.0) * 100.0, 1).c_str(),
            Fixed(least * 100.0, 1).c_str(), Fixed(most * 100.0, 1).c_str());
        if (gzip)
            std::printf(
                "  On the same mount: gzip -6 %s s, gzip -6 --synchronous %s s (%s and %s against WEMBLE; above 1, "
                "WEMBLE is faster).\n",
                Fixed(Seconds(Median(gzip->wallNs)), 3).c_str(), Fixed(Seconds(Median(gzip->fairNs)), 3).c_str(),
                Fixed(v.Plain("gzip -6"), 2).c_str(), Fixed(v.Fair("gzip -6"), 2).c_str());
        for (const TWorkload& local : run.workloads)
            if (local.name == "small-delete" && TView(run, local, screen).Ran())
                std::printf("  The deleting drop on the local disk (small-delete) read %.0f sources again.\n",
                            static_cast<double>(Median(TView(run, local, screen).Wemble().secondReads)));
    }
}

std::vector<TGoal> Goals(const TRunRecord& run) {
    std::vector<TGoal> goals;
    const TScreen& screen = run.screens.front();
    bool uiAllPass = true;
    std::string uiWorst;
    double uiWorstValue = 0;
    auto sizeGoal = [&](const TWorkload& w, const TView& v, double limit, const std::string& than) {
        const double size = v.SizeRatio();
        goals.push_back({w.name + ": size <= " + than + ": " + Fixed(size, 4), size <= limit});
    };
    auto pigzGoal = [&](const TWorkload& w, const TView& v, double least) {
        const double vsPigz = v.Ratio("pigz -6 -p 2");
        goals.push_back({w.name + ": speed >= " + Fixed(least, 1) + " x pigz -6 -p 2: " + Fixed(vsPigz, 2) + " (" +
                             Fixed(v.Ratio("pigz -6 -p 2", true), 2) + " against pigz " +
                             (v.Synced() ? "without" : "with") + " an fsync of its output)",
                         vsPigz >= least});
    };
    for (const TWorkload& w : run.workloads) {
        // The drop through a FUSE mount has no goal of its own; its skip is said with its figures.
        if (!w.mount.empty() && run.skipped.count(w.name)) continue;
        if (run.skipped.count(w.name)) {
            goals.push_back({w.name + ": not run (" + run.skipped.at(w.name) + ")", false});
            continue;
        }
        const TView v(run, w, screen);
        if (!v.Ran()) {
            goals.push_back({w.name + ": WEMBLE's runs failed", false});
            continue;
        }
        const double ui = v.UiCpu();
        // A deleting run adds the read-back's own passes (one per 64 KiB read back, not per
        // chunk) and the removals' waits; its figure is printed in the table but is not the
        // per-chunk cost this goal is about.
        if (!std::isnan(ui) && !w.deletes) {
            if (ui > 3.0) uiAllPass = false;
            if (ui >= uiWorstValue) {
                uiWorstValue = ui;
                uiWorst = w.name;
            }
        }
        // Looking for stretches to store must not cost compressible data its size.
        if (w.name == "text" || w.name == "code" || w.name == "mixed" || w.name == "text2g") {
            const double overLimit = v.SizeRatio() / v.SizeRatio("limit");
            if (!std::isnan(overLimit))
                goals.push_back({w.name + ": size <= 1.001 x the same pieces without the search for stored stretches: " +
                                     Fixed(overLimit, 4),
                                 overLimit <= 1.001});
        }
        // The whole path against what two threads of libdeflate alone do on the input in memory.
        auto limitGoal = [&](double least) {
            const double share = v.OfLimit("wemble");
            goals.push_back({w.name + ": whole path >= " + Fixed(least, 2) + " of the limit: " + Fixed(share, 3),
                             share >= least});
        };
        if (w.name == "text" || w.name == "text2g") {
            limitGoal(0.9);
            sizeGoal(w, v, 1.002, "1.002 x gzip -6");
            pigzGoal(w, v, w.name == "text" ? 1.3 : 1.6);
        } else if (w.name == "code") {
            sizeGoal(w, v, 1.003, "1.003 x gzip -6");
            pigzGoal(w, v, 1.3);
        } else if (w.name == "random2g") {
            pigzGoal(w, v, 8.0);
            sizeGoal(w, v, 1.0, "gzip -6's");
        } else if (w.name == "mixed") {
            sizeGoal(w, v, 1.003, "1.003 x gzip -6");
        } else if (w.name == "small") {
            const double vsGzip = v.Ratio("gzip -6");
            goals.push_back({"small files: speed >= 1.5 x one gzip -k -6 process: " + Fixed(vsGzip, 2) +
                                 (v.Synced() ? " against gzip --synchronous (" : " (") +
                                 Fixed(v.Ratio("gzip -6", true), 2) +
                                 (v.Synced() ? " against plain gzip)" : " against gzip --synchronous)"),
                             vsGzip >= 1.5});
        } else if (w.name == "small-delete") {
            const double plain = v.Plain("gzip -6"), synchronous = v.Fair("gzip -6");
            goals.push_back(
                {"small files, deleted after: speed >= 1.2 x one gzip -6 process (no syncs): " + Fixed(plain, 2),
                 plain >= 1.2});
            goals.push_back(
                {"small files, deleted after: speed >= 3 x one gzip -6 --synchronous process: " + Fixed(synchronous, 2),
                 synchronous >= 3.0});
        }
        const double rss = v.RssMiB();
        goals.push_back({w.name + ": peak RSS <= 64 MiB above idle: " + Fixed(rss, 1) + " MiB", rss <= 64.0});
    }
    goals.push_back(
        {"UI work (CPU) per chunk <= 3 us average (worst: " + uiWorst + ", " + Fixed(uiWorstValue, 2) + " us)",
         uiAllPass && !uiWorst.empty()});
    return goals;
}

}  // namespace

std::string WembleKey(const TScreen& screen) { return "wemble " + screen.key; }

void Report(const TRunRecord& run) {
    std::printf("\nMachine: %s\n", MachineLine().c_str());
    if (run.options.workers > 0)
        std::printf("The component ran %u workers (--workers %d) in pieces of %zu KiB, and so did the limit; the peers "
                    "as always.\n",
                    run.plan.workers, run.options.workers, run.plan.pieceSize / 1024);
    if (!run.xServer.empty())
        std::printf(
            "WEMBLE ran under a real X server (Xvfb %s, 1280x1024x24) and offscreen; the goals count under X.\n",
            run.xServer.c_str());
    else
        std::printf("WEMBLE ran offscreen only (%s); the goals count offscreen.\n",
                    run.noX.empty() ? "--no-x" : run.noX.c_str());
    bool anyBig = false;
    for (const TWorkload& w : run.workloads) anyBig = anyBig || w.big;
    if (run.options.smoke)
        std::printf("Smoke run: small made-up data, one round.\n");
    else
        std::printf("Rounds: %d, medians%s.\n", run.options.rounds,
                    anyBig ? (" (the 2 GiB workloads: " + std::to_string(run.options.bigRounds) + " round" +
                              (run.options.bigRounds == 1 ? "" : "s") + ", no CPU profile run)")
                                 .c_str()
                           : "");
    for (const auto& [name, why] : run.skipped) std::printf("%s was not run: %s.\n", name.c_str(), why.c_str());
    std::printf("\n");

    MainTable(run);
    DetailsTable(run);
    LimitTable(run);
    PumpAndPerFileLines(run);
    MountLines(run);

    std::printf("\nGoals%s:\n", run.options.smoke ? " (smoke run: small made-up data, not judged)" : "");
    for (const TGoal& g : Goals(run))
        std::printf("  %s  %s\n", run.options.smoke ? "----" : (g.pass ? "PASS" : "FAIL"), g.text.c_str());
    std::printf("\nAll outputs %s gzip -t%s.\n", run.failed ? "did NOT all pass" : "passed",
                run.failed ? ", or a run failed or left a source it was to delete (see above)"
                           : ", and every deleting run removed all its sources");
    std::printf("The run took %.1f minutes.\n", static_cast<double>(NowNs() - run.startNs) / kNs / 60.0);
}

}  // namespace bench
