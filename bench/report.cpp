// The printed report: at each processor count the ratios against the peers, the drops, the limit; then the goals.
#include "report.h"

#include "affinity.h"
#include "drop_runs.h"
#include "limit.h"
#include "report_view.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace bench {
namespace {

// Reads the first two fields of /proc/loadavg, the one- and five-minute averages; if the file
// cannot be read both stay empty and the result is just " / ".
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " / " + five;
}

// The machine the numbers belong to: first line of the report.
std::string MachineLine() {
    // Takes the value of the first line that starts with `key`: the text after the first ':' or
    // '=', with leading blanks, tabs and quotes and trailing quotes and spaces cut, so `model
    // name\t: Foo CPU` gives "Foo CPU" and `PRETTY_NAME="Foo 1"` gives "Foo 1". Files or keys that
    // are not found give "unknown".
    auto field = [](const char* file, const std::string& key) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key, 0) == 0) {
                // When the line has neither ':' nor '=', find_first_of returns npos and npos + 1
                // wraps to 0, so the whole line is kept.
                std::string value = line.substr(line.find_first_of(":=") + 1);
                value.erase(0, value.find_first_not_of(" \t\""));
                while (!value.empty() && (value.back() == '"' || value.back() == ' ')) value.pop_back();
                return value;
            }
        return std::string("unknown");
    };
    char date[64] = "";
    const std::time_t now = std::time(nullptr);
    // gmtime, so the stamp is in UTC as the format says; strftime leaves the buffer empty if the
    // text would not fit in 64 bytes.
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    // The affinity can hold the run to fewer processors than are online; then both counts are
    // shown, e.g. "4 of 16 processors, by the run's affinity".
    const long online = sysconf(_SC_NPROCESSORS_ONLN), usable = UsableProcessors();
    const std::string processors = usable == online ? std::to_string(online) + " processors"
                                                    : std::to_string(usable) + " of " + std::to_string(online) +
                                                          " processors, by the run's affinity";
    // Physical pages times page size, divided by 1024 MiB, gives the memory in whole GiB, rounded
    // down by the integer division.
    return processors + " (" + field("/proc/cpuinfo", "model name") +
           "), " + std::to_string(sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGESIZE) / (1024 * kMiB)) + " GiB, " +
           field("/etc/os-release", "PRETTY_NAME") + ", " + date + ", load average " + LoadAverage() +
           " (other work on the machine moves the timings)";
}

// True when FindPeers recorded `tool` as not installed for this run.
bool Missing(const TRunRecord& run, const std::string& tool) {
    return std::find(run.missingPeers.begin(), run.missingPeers.end(), tool) != run.missingPeers.end();
}

// One row per WEMBLE row of each workload, with 13 cells to match the header; skipped workloads
// and rows with no runs get a single word and empty cells.
void MainTable(const TRunRecord& run, const TPass& pass) {
    // When pigz or igzip is not installed, PeerKey gives back the bare tool name, so the header
    // still names the column.
    const std::string pigz = PeerKey(pass.peers, "pigz"), igzip = PeerKey(pass.peers, "igzip");
    // igzip runs on the single files only, as pigz and libdeflate-gzip do; the limit likewise.
    std::printf(
        "| workload | WEMBLE s (min-max over the rounds) | MiB/s | vs gzip -6 | vs %s | vs libdeflate-gzip -6 | vs %s | size / gzip -6 | "
        "%s's size / gzip -6 | whole path / limit | size / the limit's in equal shares | peak RSS above idle | UI µs/chunk CPU (wall) |\n",
        pigz.c_str(), igzip.c_str(), igzip.c_str());
    // Thirteen alignment cells, one per header column; adding a column means adding it to the
    // header, this line and both filler rows.
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    // igzip never runs on drop workloads anyway (PeerRuns lets only gzip -6 run there), so "not
    // installed" is written only in single-file rows.
    const bool noIgzip = Missing(run, "igzip");
    for (const TWorkload& w : run.workloads) {
        if (pass.skipped.count(w.name)) {
            std::printf("| %s | skipped | | | | | | | | | | | |\n", w.title.c_str());
            continue;
        }
        for (const TRow& row : Rows(pass, w)) {
            const TView v(pass, w, row.key);
            if (!v.Ran()) {
                std::printf("| %s | failed | | | | | | | | | | | |\n", Title(w, row, pass).c_str());
                continue;
            }
            const std::string igzipSpeed = noIgzip && !w.drop ? "not installed" : Fixed(v.Ratio(igzip), 2);
            const std::string igzipSize = noIgzip && !w.drop ? "not installed" : Fixed(v.SizeRatio(igzip), 4);
            // Both size ratios are against gzip -6, so their quotient is WEMBLE's body size over
            // the equal shares' body size: 0.98 / 0.95 gives 1.0316.
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s MiB | %s (%s) |\n",
                        Title(w, row, pass).c_str(), v.WembleSpread().c_str(), Fixed(v.MiBps(), 1).c_str(),
                        Fixed(v.Ratio("gzip -6"), 2).c_str(), Fixed(v.Ratio(pigz), 2).c_str(),
                        Fixed(v.Ratio("libdeflate-gzip -6"), 2).c_str(), igzipSpeed.c_str(),
                        Fixed(v.SizeRatio(), 4).c_str(), igzipSize.c_str(), Fixed(v.OfLimit("wemble"), 2).c_str(),
                        Fixed(v.SizeRatio() / v.SizeRatio(kEqualSharesKey), 4).c_str(), Fixed(v.RssMiB(), 1).c_str(),
                        Fixed(v.UiCpu(), 2).c_str(), Fixed(v.UiWall(), 2).c_str());
        }
    }
    for (const std::string& tool : run.missingPeers) std::printf("\n%s is not installed: its columns are empty.\n", tool.c_str());
}

// The drops on the program: when the user sees the first output, and when the last change is made.
void DropTable(const TRunRecord& run, const TPass& pass) {
    // Drop rows are looked up under kDropKey; the table is printed only if at least one workload
    // has such a row that ran.
    bool any = false;
    for (const TWorkload& w : run.workloads) any = any || TView(pass, w, kDropKey).Ran();
    // Printed before the early return so the reason a workload has no drop row shows even when no
    // drop ran.
    for (const auto& [name, why] : pass.noDrop) std::printf("\n%s has no drop row: %s.\n", name.c_str(), why.c_str());
    if (!any) return;
    std::printf(
        "\nThe drops on the program (medians; each from XdndDrop, as inotify saw the names change; the program's "
        "CPU time is all its threads' over the same span):\n\n");
    std::printf(
        "| workload | first output s | last busy moment s | MiB/s | XdndFinished ms | program CPU s | peak RSS above "
        "idle MiB |\n|---|---:|---:|---:|---:|---:|---:|\n");
    for (const TWorkload& w : run.workloads) {
        const TView v(pass, w, kDropKey);
        if (!v.Ran()) continue;
        const TSamples& drop = v.Wemble();
        // All figures are medians over the rounds; finishedNs divided by 1e6 gives milliseconds,
        // as the header says.
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", w.title.c_str(),
                    Fixed(Seconds(Median(drop.firstOutputNs)), 3).c_str(), Fixed(v.WembleS(), 3).c_str(),
                    Fixed(v.MiBps(), 1).c_str(),
                    Fixed(static_cast<double>(Median(drop.finishedNs)) / 1e6, 1).c_str(),
                    Fixed(Seconds(Median(drop.programCpuNs)), 3).c_str(), Fixed(v.RssMiB(), 1).c_str());
    }
}

// One row per workload and screen that ran, breaking WEMBLE's time into fsync, the component alone
// and what the job and window add per UI pass.
void DetailsTable(const TRunRecord& run, const TPass& pass) {
    std::printf(
        "\nDetails of the call-level runs (medians; peers' times without / with syncs: an fsync of the output and its "
        "folder after a single file, gzip --synchronous for many;\n"
        "the ratios above give the peers syncs only when WEMBLE made them, which the jobs do when the source is to be "
        "deleted):\n\n");
    std::printf(
        "| workload | WEMBLE s | of it in fsync s | component alone s | job+window per chunk µs | job+window CPU per "
        "chunk µs | UI passes | longest pass ms | gzip -6 s | pigz s | libdeflate s | igzip s | WEMBLE peak RSS MiB | "
        "peers' peak RSS MiB |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const TWorkload& w : run.workloads)
        for (const TScreen& screen : pass.screens) {
            const TView v(pass, w, WembleKey(screen));
            if (!v.Ran()) continue;
            const TSamples& wemble = v.Wemble();
            const double syncS = Seconds(Median(wemble.syncNs));
            // NAN stands for "not measured": it remains when there is no bare (component alone)
            // run or no UI passes.
            double bareS = NAN, perChunk = NAN, cpuPerChunk = NAN;
            const double passes = static_cast<double>(Median(wemble.passes));
            if (const TSamples* bare = v.Get("bare")) {
                bareS = Seconds(Median(bare->wallNs));
                // The passes > 0 test keeps the per-chunk figures from dividing by zero.
                if (passes > 0) {
                    // What is left of WEMBLE's time after fsync and the bare component, spread
                    // over the passes: (2.0 s − 0.3 s − 1.5 s) × 1e6 / 1000 passes = 200 µs a
                    // chunk.
                    perChunk = (v.WembleS() - syncS - bareS) * 1e6 / passes;
                    // Thread CPU in ns, WEMBLE's median less the bare run's, divided by 1e3 for µs
                    // and then by the passes.
                    cpuPerChunk =
                        static_cast<double>(Median(wemble.threadCpuNs) - Median(bare->threadCpuNs)) / 1e3 / passes;
                }
            }
            // "plain / fair": the peer's time without and with the syncs matching WEMBLE's
            // durability, or "-" when the peer did not run on this workload.
            auto peerTimes = [&](const std::string& key) -> std::string {
                const TSamples* peer = v.Get(key);
                if (!peer) return "-";
                return Fixed(Seconds(Median(peer->wallNs)), 3) + " / " + Fixed(Seconds(Median(peer->fairNs)), 3);
            };
            std::string peerRss;
            // Lists only the peers with RSS samples, in the order of pass.peers; KiB divided by
            // 1024 gives MiB.
            for (const TPeer& p : pass.peers) {
                const TSamples* peer = v.Get(p.key);
                if (!peer || peer->maxRssKb.empty()) continue;
                if (!peerRss.empty()) peerRss += ", ";
                peerRss += p.tool + " " + Fixed(static_cast<double>(Median(peer->maxRssKb)) / 1024.0, 1);
            }
            // The screen name is added only when the pass has more than one screen, since
            // otherwise the workload name is enough.
            const std::string name = pass.screens.size() > 1 ? w.name + ", " + screen.key : w.name;
            std::printf("| %s | %s | %s | %s | %s | %s | %.0f | %s | %s | %s | %s | %s | %s | %s |\n", name.c_str(),
                        Fixed(v.WembleS(), 3).c_str(), Fixed(syncS, 3).c_str(), Fixed(bareS, 3).c_str(),
                        Fixed(perChunk, 2).c_str(), Fixed(cpuPerChunk, 2).c_str(), passes,
                        Fixed(static_cast<double>(Median(wemble.maxPassNs)) / 1e6, 2).c_str(),
                        peerTimes("gzip -6").c_str(), peerTimes(v.Peer("pigz")).c_str(),
                        peerTimes("libdeflate-gzip -6").c_str(), peerTimes(v.Peer("igzip")).c_str(),
                        Fixed(static_cast<double>(Median(wemble.maxRssKb)) / 1024.0, 1).c_str(),
                        peerRss.empty() ? "-" : peerRss.c_str());
        }
}

// Compares each single-file workload against the limit (libdeflate on ideally balanced threads)
// and against equal contiguous shares of the component's pieces.
void LimitTable(const TRunRecord& run, const TPass& pass) {
    bool any = false;
    // Drop workloads have no limit runs, so the table is left out when every single-file workload
    // was skipped.
    for (const TWorkload& w : run.workloads) any = any || (!w.drop && !pass.skipped.count(w.name));
    if (!any) return;
    // A zero piece size means the component's plan gave no pieces and so no limit runs were made.
    if (pass.plan.pieceSize == 0) {
        std::printf("\nThe limit was not measured: the component engine planned no pieces.\n");
        return;
    }
    std::printf(
        "\nThe limit: %u threads running libdeflate level 6 on 4 MiB pieces of the input taken from one shared "
        "queue, the input mapped from the page cache and faulted in first, each thread's compressor and output room "
        "made and touched before the clock; nothing else. Its time is the threads' summed busy time over their "
        "count: what perfectly balanced threads would take. Beside it the older form, each thread one equal "
        "contiguous share of the component's pieces of %zu KiB, timed to the last thread's end. Each figure is a "
        "speed as a share of the limit's (1 = the limit); the goals are judged by the balanced one:\n\n",
        pass.plan.workers, pass.plan.pieceSize / 1024);
    // The rows of the workloads that have a drop row (text) give it a column too.
    std::vector<TRow> rows;
    // Takes the longest row list of any single-file workload, so the header has one pair of
    // columns for each row any of them has.
    for (const TWorkload& w : run.workloads)
        if (!w.drop && Rows(pass, w).size() > rows.size()) rows = Rows(pass, w);
    std::printf("| workload | limit s | limit MiB/s | equal shares s | balanced / equal shares |");
    for (const TRow& row : rows) std::printf(" whole path (%s) / limit | the same / equal shares |", row.label.c_str());
    // The equal shares' pieces are the component's own, through libdeflate whole with no search
    // for stretches to store: WEMBLE's size over theirs is what that search (and the joining)
    // does to the size.
    std::printf(" component alone / limit | equal shares' size / gzip -6 | WEMBLE's size / equal shares' |\n|---|---:|---:|---:|---:|");
    // Two alignment cells per row, matching the two columns each row adds to the header.
    for (std::size_t i = 0; i < rows.size(); ++i) std::printf("---:|---:|");
    std::printf("---:|---:|---:|\n");
    for (const TWorkload& w : run.workloads) {
        if (w.drop || pass.skipped.count(w.name)) continue;
        // The limit and equal-shares samples are looked up through the first screen's WEMBLE key;
        // they do not depend on the screen.
        const TView first(pass, w, WembleKey(pass.screens.front()));
        const TSamples* limit = first.Get("limit");
        if (!limit) {
            // The rest of the row is left out when the limit failed for this workload.
            std::printf("| %s | failed |\n", w.name.c_str());
            continue;
        }
        // Medians of the limit's wall time; input bytes over kMiB over that time gives its MiB/s.
        const double limitS = Seconds(Median(limit->wallNs));
        const TSamples* equal = first.Get(kEqualSharesKey);
        // Equal shares' time over the limit's time is the balanced threads' speed as a multiple of
        // the equal shares': 1.2 s / 1.0 s gives 1.2.
        const double equalS = equal ? Seconds(Median(equal->wallNs)) : NAN;
        std::printf("| %s | %s | %s | %s | %s |", w.name.c_str(), Fixed(limitS, 3).c_str(),
                    Fixed(static_cast<double>(w.inputBytes) / kMiB / limitS, 1).c_str(), Fixed(equalS, 3).c_str(),
                    Fixed(equalS / limitS, 3).c_str());
        for (const TRow& row : rows) {
            const TView v(pass, w, row.key);
            std::printf(" %s | %s |", Fixed(v.OfLimit("wemble"), 3).c_str(),
                        Fixed(v.OfLimit("wemble", kEqualSharesKey), 3).c_str());
        }
        // The component alone against the limit, then the equal shares' size against gzip -6, then
        // WEMBLE's size over the equal shares'.
        std::printf(" %s | %s | %s |\n", Fixed(first.OfLimit("bare"), 3).c_str(),
                    Fixed(first.SizeRatio(kEqualSharesKey), 4).c_str(),
                    Fixed(first.SizeRatio() / first.SizeRatio(kEqualSharesKey), 4).c_str());
    }
}

// Prints the UI-pump costs measured per screen, then, for every drop workload, a breakdown of one
// file's share of WEMBLE's time.
void PumpAndPerFileLines(const TRunRecord& run, const TPass& pass) {
    std::printf("\n");
    for (const TScreen& screen : pass.screens) {
        // Screens with no pump measurement are passed over.
        auto it = pass.pump.find(screen.key);
        if (it == pass.pump.end()) continue;
        const TPumpFigures& p = it->second;
        // The sentence is prefixed with the screen's key only when there are several screens.
        const std::string the = pass.screens.size() > 1 ? screen.key + ": the" : "The";
        std::printf(
            "%s per-chunk calls (progress setter + ProcessMessages) with no data and no workers: %s us wall, %s us "
            "CPU per pass;\n"
            "of it QCoreApplication::processEvents() with nothing to do: %s us a call; one repaint of the window (once "
            "a frame): %s us.\n",
            the.c_str(), Fixed(p.wallUs, 2).c_str(), Fixed(p.cpuUs, 2).c_str(), Fixed(p.eventsUs, 2).c_str(),
            Fixed(p.paintUs, 1).c_str());
    }
    // Only drop workloads (many files) are broken down per file; each median is divided by the
    // file count and given in ms, e.g. 2e9 ns over 1000 files is 2 ms a file.
    for (const TWorkload& w : run.workloads) {
        if (!w.drop) continue;
        for (const TScreen& screen : pass.screens) {
            const TView v(pass, w, WembleKey(screen));
            const TSamples* bare = v.Get("bare");
            if (!v.Ran() || !bare) continue;
            const TSamples& wemble = v.Wemble();
            const double files = static_cast<double>(w.files.size());
            const double perFile = static_cast<double>(Median(wemble.wallNs)) / 1e6 / files;
            const double sync = static_cast<double>(Median(wemble.syncNs)) / 1e6 / files;
            const double component = static_cast<double>(Median(bare->wallNs)) / 1e6 / files;
            // UiWall is in µs per pass; times the median pass count, divided by 1e3, gives ms,
            // then per file.
            const double ui = v.UiWall() * static_cast<double>(Median(wemble.passes)) / 1e3 / files;
            const double temp = static_cast<double>(Median(wemble.tempNs)) / 1e6 / files;
            // "The rest of the job" is what is left after subtracting the medians of the other
            // parts; being a difference of separate medians, it can come out negative.
            std::printf(
                "%s: %s ms a file: %s fsync calls (file and folder) %s ms, creating the O_TMPFILE output %s ms, "
                "progress + ProcessMessages %s ms, component alone %s ms, the rest of the job %s ms.\n",
                (w.title + ", " + screen.key).c_str(), Fixed(perFile, 3).c_str(),
                Fixed(static_cast<double>(Median(wemble.syncCalls)) / files, 1).c_str(), Fixed(sync, 3).c_str(),
                Fixed(temp, 3).c_str(), Fixed(ui, 3).c_str(), Fixed(component, 3).c_str(),
                Fixed(perFile - sync - temp - ui - component, 3).c_str());
        }
    }
}

// The deleting drop through a FUSE mount against the same drop with the second read of each
// source left out, both on the screen the goals count on, and the peers on the same mount.
void MountLines(const TRunRecord& run, const TPass& pass) {
    // The first screen is the one the goals count on, so the mount lines use it alone.
    const TScreen& screen = pass.screens.front();
    for (const TWorkload& w : run.workloads) {
        // Only workloads given a mount point run through the FUSE mount.
        if (w.mount.empty()) continue;
        if (pass.skipped.count(w.name)) {
            std::printf("\n%s: skipped, %s.\n", w.title.c_str(), pass.skipped.at(w.name).c_str());
            continue;
        }
        const TView v(pass, w, WembleKey(screen));
        // The run with the second read left out is stored under its own screen key in the same
        // workload's samples.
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
        // Round i of each run is paired; a ratio 10.5 s / 10.0 s − 1 = 0.05 is shown as 5%. If no
        // round pairs, least and most stay at plus and minus infinity.
        for (std::size_t i = 0; i < std::min(v.Wemble().wallNs.size(), leftOut->wallNs.size()); ++i) {
            const double ratio =
                static_cast<double>(v.Wemble().wallNs[i]) / static_cast<double>(leftOut->wallNs[i]) - 1.0;
            least = std::min(least, ratio);
            most = std::max(most, ratio);
        }
        // Medians of the second read's time and of how many sources were read again.
        const double readS = Seconds(Median(v.Wemble().secondReadNs));
        // reads > 0 below guards the per-source figure from a division by zero.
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
        // The gzip line appears only when gzip -6 ran on the mount; its plain and synced times are
        // compared with WEMBLE's.
        if (gzip)
            std::printf(
                "  On the same mount: gzip -6 %s s, gzip -6 --synchronous %s s (%s and %s against WEMBLE; above 1, "
                "WEMBLE is faster).\n",
                Fixed(Seconds(Median(gzip->wallNs)), 3).c_str(), Fixed(Seconds(Median(gzip->fairNs)), 3).c_str(),
                Fixed(v.Plain("gzip -6"), 2).c_str(), Fixed(v.Fair("gzip -6"), 2).c_str());
        // For comparison, the local-disk deleting drop's count of second reads, when that workload
        // is in the run and ran.
        for (const TWorkload& local : run.workloads)
            if (local.name == "small-delete" && TView(pass, local, WembleKey(screen)).Ran())
                std::printf("  The deleting drop on the local disk (small-delete) read %.0f sources again.\n",
                            static_cast<double>(Median(TView(pass, local, WembleKey(screen)).Wemble().secondReads)));
    }
}

}  // namespace

// The sample key of WEMBLE's row on `screen`, which TView and WembleKey's other callers use to
// find it.
std::string WembleKey(const TScreen& screen) { return "wemble " + screen.key; }

// Writes the whole report to stdout: machine and run settings, then each pass's tables in a fixed
// order, then the goals and the overall check.
void Report(const TRunRecord& run) {
    std::printf("\nMachine: %s\n", MachineLine().c_str());
    // Mentioned only when --workers set a count; otherwise the planned count is printed per pass.
    if (run.options.workers > 0)
        std::printf("The component ran %d workers (--workers %d) in the call-level runs, and so did the limit; the "
                    "drops' program and the peers as always.\n",
                    run.options.workers, run.options.workers);
    // The 2 GiB workloads get their own round count, so it is shown only when one is in the run.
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
    // %s is the program the drop rows start, from run.program.
    std::printf(
        "At each processor count the benchmark held itself to the first that many processors it was started on, so "
        "WEMBLE, the peers, the limit and the X server, all started from it, ran on those alone.\n"
        "Call-level rows time the real window's calls in a child process; the drop rows start %s on the X server, "
        "drag the files onto its window with a drag source of the benchmark's own, and time from XdndDrop to the last "
        "output's name in place (for a deleting drop, the last source's name gone).\n",
        run.program.c_str());

    // Each pass is one processor count; the tables follow in the same order at every count.
    for (const TPass& pass : run.passes) {
        std::printf("\n## At %d processor%s (%s)\n\n", pass.processors, pass.processors == 1 ? "" : "s",
                    pass.cpuList.c_str());
        // An empty xServer means no X server ran in this pass: the reason kept in noX is printed,
        // or "--no-x" when none was recorded.
        if (!pass.xServer.empty())
            std::printf(
                "WEMBLE ran under a real X server (Xvfb %s, 1280x1024x24, held to processors %s) and offscreen; the "
                "goals count under X and through the drop.\n",
                pass.xServer.c_str(), pass.xServerCpus.c_str());
        else
            std::printf("WEMBLE ran offscreen only (%s), with no drop rows; the goals count offscreen.\n",
                        pass.noX.empty() ? "--no-x" : pass.noX.c_str());
        // Printed only when the worker count was the component's own choice, since a forced count
        // is already stated above.
        if (pass.plan.pieceSize > 0 && run.options.workers == 0)
            std::printf("The component planned %u workers in pieces of %zu KiB.\n", pass.plan.workers,
                        pass.plan.pieceSize / 1024);
        // Every skipped workload is named with its reason before the tables.
        for (const auto& [name, why] : pass.skipped) std::printf("%s was not run: %s.\n", name.c_str(), why.c_str());
        std::printf("\n");
        MainTable(run, pass);
        DropTable(run, pass);
        DetailsTable(run, pass);
        LimitTable(run, pass);
        PumpAndPerFileLines(run, pass);
        MountLines(run, pass);
    }

    // Appended to both goal headings in smoke runs, whose made-up data is not judged.
    const char* smoke = " (smoke run: small made-up data, not judged)";
    // Goals are marked "----" in a smoke run or when not shown; otherwise PASS or FAIL by g.pass.
    auto print = [&](const std::vector<TGoal>& goals) {
        for (const TGoal& g : goals)
            std::printf("  %s  %s\n", run.options.smoke || !g.shown ? "----" : (g.pass ? "PASS" : "FAIL"),
                        g.text.c_str());
    };
    std::printf("\nGoals of this release%s:\n", run.options.smoke ? smoke : "");
    print(ReleaseGoals(run));
    std::printf("\nEarlier goals (call-level, at the fewest processors of the run)%s:\n",
                run.options.smoke ? smoke : "");
    print(EarlierGoals(run));
    // run.failed covers a failed run, an output failing gzip -t, or a deleting run leaving a
    // source.
    std::printf("\nAll outputs %s gzip -t%s.\n", run.failed ? "did NOT all pass" : "passed",
                run.failed ? ", or a run failed or left a source it was to delete (see above)"
                           : ", and every deleting run removed all its sources");
    // Elapsed nanoseconds since the run began, over kNs and then 60, in minutes.
    std::printf("The run took %.1f minutes.\n", static_cast<double>(NowNs() - run.startNs) / kNs / 60.0);
}

}  // namespace bench
